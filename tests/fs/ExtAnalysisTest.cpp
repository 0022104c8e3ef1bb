#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "devices/Device.h"
#include "fs/EntryTree.h"
#include "fs/ExtImage.h"
#include "support/TestSupport.h"

using namespace quendra;
using namespace quendra::test;
namespace fs = std::filesystem;

namespace {

// A small tree with the shapes analysis has to handle: nesting, empty files, files that need
// indirect blocks on 1 KiB blocks, and a directory spread over many blocks.
void MakeSourceTree(const fs::path& src) {
    fs::create_directories(src / "docs" / "deep" / "deeper");
    fs::create_directories(src / "many");
    fs::create_directories(src / "empty");
    WriteRandom(src / "top.txt", 1, 1, 1600000001);
    WriteRandom(src / "empty.bin", 0, 2, 1600000002);
    WriteRandom(src / "docs" / "a.txt", 5000, 3, 1600000003);
    WriteRandom(src / "docs" / "deep" / "b.dat", 300 * 1024, 4, 1600000004);  // double indirect on 1 KiB
    WriteRandom(src / "docs" / "deep" / "deeper" / "c.dat", 70000, 5, 1600000005);
    // Sparse: 40 MiB long, one written byte near the end; it must not be taken for garbage.
    {
        std::ofstream sparse(src / "sparse.img", std::ios::binary);
        sparse.seekp(40 * 1024 * 1024 - 1);
        sparse.put('z');
    }
    SetMtime(src / "sparse.img", 1600000006);
    for (int i = 0; i < 600; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "entry-with-a-fairly-long-name-%04d.txt", i);
        WriteRandom(src / "many" / name, static_cast<size_t>(i % 7) * 100, 100 + i, 1600001000 + i);
    }
    SetMtime(src / "many", 1600000010);
    SetMtime(src / "docs" / "deep" / "deeper", 1600000011);
    SetMtime(src / "docs" / "deep", 1600000012);
    SetMtime(src / "docs", 1600000013);
    SetMtime(src / "empty", 1600000014);
}

struct Variant {
    const char* name;
    std::vector<std::string> args;
    bool indexDirs = false;  // let e2fsck -D turn large directories into hashed trees
};
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class ExtVariants : public ::testing::TestWithParam<Variant> {};

}  // namespace

// The analysed tree of a fresh file system is the source folder under "Root", with the
// paths, kinds, sizes and modification times mke2fs copied.
TEST_P(ExtVariants, ListsTheSourceTreeUnderRoot) {
    TempDir tmp;
    fs::path src = tmp / "src", img = tmp / "fs.img";
    MakeSourceTree(src);
    ASSERT_TRUE(MakeExtImage(img, src, GetParam().args, 65536));
    if (GetParam().indexDirs) {
        ASSERT_TRUE(RequireTool("e2fsck"));
        RunResult r = quendra::test::Run({"e2fsck", "-fyD", img.string()});
        ASSERT_LE(r.status, 1) << r.out << r.err;  // 1: the file system was changed
    }
    // Partition detection and the superblock agree on every field analysis uses.
    auto detected = DetectedExtRecord(img);
    ASSERT_TRUE(detected);
    PartitionRecord own = ExtRecordFromImage(img);
    own.label = detected->label;
    own.fileSystem = detected->fileSystem;
    EXPECT_EQ(*detected, own);
    auto a = AnalyseExtImage(img);
    ASSERT_TRUE(a->result);
    auto tree = ListExtTree(a->ctx);
    auto want = ListSourceTree(src);
    for (const auto& [path, listed] : want) {
        auto it = tree.find(path);
        if (it == tree.end()) {
            ADD_FAILURE() << "missing " << path;
            continue;
        }
        EXPECT_EQ(it->second, listed) << path;
    }
    // Besides the source only lost+found, the journal and the other reserved inodes appear.
    for (const auto& [path, listed] : tree) {
        if (want.count(path) || path == "Root" || path == "Extra Found Files" || path == "Root/lost+found") continue;
        EXPECT_EQ(path.rfind("Extra Found Files/", 0), 0u) << "unexpected " << path;
    }
    EXPECT_EQ(tree.at("Root").kind, "Dir");
    // Progress: one step per group of the inode-table phase, then the directory phase.
    const auto& ranges = a->log.ranges;
    const auto& positions = a->log.positions;
    ASSERT_GE(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], a->ctx.groups.size());
    EXPECT_EQ(ranges[1], (a->ctx.extTree.size() - 1) / 400);  // the inodes: every key but 0
    EXPECT_NE(std::find(positions.begin(), positions.end(), a->ctx.groups.size()), positions.end());
    EXPECT_TRUE(a->log.records.empty()) << a->log.records.front().text;
}

INSTANTIATE_TEST_SUITE_P(
    Variants, ExtVariants,
    ::testing::Values(Variant{"ext2_1k", {"-t", "ext2", "-b", "1024"}},
                      Variant{"ext3_1k", {"-t", "ext3", "-b", "1024"}},
                      Variant{"ext3_4k", {"-t", "ext3", "-b", "4096"}},
                      Variant{"ext4_4k", {"-t", "ext4", "-b", "4096"}},
                      Variant{"ext4_1k_64bit", {"-t", "ext4", "-b", "1024", "-O", "64bit"}},
                      Variant{"ext4_no_64bit_flex", {"-t", "ext4", "-b", "1024", "-O", "^64bit,^flex_bg"}},
                      Variant{"ext4_no_extent_csum", {"-t", "ext4", "-b", "4096", "-O", "^extent,^64bit,^metadata_csum"}},
                      Variant{"ext3_htree", {"-t", "ext3", "-b", "1024"}, true},
                      Variant{"ext4_htree", {"-t", "ext4", "-b", "4096"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Inode tables of an image file are read on several threads, those of other devices on one:
// both passes give the same tree and the same records, also when the image ends part way
// (the tables past its end are not read).
TEST(ExtAnalysis, TablesReadOnSeveralThreadsGiveTheOneThreadTree) {
    TempDir tmp;
    fs::path src = tmp / "src";
    fs::create_directories(src / "d");
    for (int i = 0; i < 3000; ++i) WriteRandom(src / "d" / ("f" + std::to_string(i)), static_cast<size_t>(i % 5) * 300, i);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        uint64_t cut;  // image size afterwards; 0: whole
    };
    // 1 KiB blocks and many inodes: 8 groups of several 512 KiB table pieces each.
    const std::vector<Case> cases = {
        {"flexible groups", {"-t", "ext4", "-b", "1024", "-N", "60000"}, 0},
        {"a table in every group, cut in group 5", {"-t", "ext4", "-b", "1024", "-N", "60000", "-O", "^flex_bg"}, 41u << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path image = tmp / "fs.img";
        fs::remove(image);
        ASSERT_TRUE(MakeExtImage(image, src, c.args, 65536));
        if (c.cut) fs::resize_file(image, c.cut);
        auto threaded = AnalyseExtImage(image);
        auto single = AnalyseExtImage(image, 0, [&](Analysis& a) {
            std::string bytes = ReadFileBytes(image);
            a.device = MakeMemoryDevice(std::vector<uint8_t>(bytes.begin(), bytes.end()), {}, a.device.displayName);
        });
        ASSERT_TRUE(threaded->result);
        ASSERT_TRUE(single->result);
        EXPECT_GT(threaded->ctx.extTree.size(), c.cut ? 1000u : 3000u);
        EXPECT_EQ(ListExtTree(threaded->ctx), ListExtTree(single->ctx));
        std::vector<uint64_t> keys, singleKeys;
        for (const auto& [key, e] : threaded->ctx.extTree) keys.push_back(key);
        for (const auto& [key, e] : single->ctx.extTree) singleKeys.push_back(key);
        EXPECT_EQ(keys, singleKeys);
        auto texts = [](const CapturingTarget& t) {
            std::vector<std::string> out;
            for (const LogRecord& r : t.records) out.push_back(r.title + ": " + r.text);
            return out;
        };
        EXPECT_EQ(texts(threaded->log), texts(single->log));
        EXPECT_EQ(threaded->log.positions, single->log.positions);
    }
}
