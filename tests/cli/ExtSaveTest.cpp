// quendra ls and save end to end on real Ext images made with mke2fs -d: every live file and a
// file deleted with debugfs come back byte for byte, sparse files with their holes in place.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "fs/ExtImage.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fsys = std::filesystem;

std::string RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string data(size, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    return data;
}

void Write(const fsys::path& path, const std::string& bytes, uint32_t mtime) {
    WriteFileBytes(path, bytes);
    struct timeval tv[2] = {{mtime, 0}, {mtime, 0}};
    ::utimes(path.c_str(), tv);
}

// Eight 80 KiB islands every 128 KiB: a block map with holes, and more extents than the inode
// holds (an index node on disk). Mostly data, because inode acceptance compares the allocated
// blocks with the size.
constexpr size_t kIslands = 8, kIslandStep = 128 << 10, kIsland = 80 << 10;
std::string SparseBytes() {
    std::string data(kIslands * kIslandStep - 1000, '\0');
    for (size_t i = 0; i < kIslands; ++i)
        data.replace(i * kIslandStep, std::min(kIsland, data.size() - i * kIslandStep),
                     RandomBytes(kIsland, 50 + static_cast<uint32_t>(i)), 0, std::min(kIsland, data.size() - i * kIslandStep));
    return data;
}

const std::string kDeleted = RandomBytes(200 * 1024 + 17, 9);

void MakeSource(const fsys::path& src) {
    fsys::create_directories(src / "docs" / "deep");
    Write(src / "top.txt", "x", 1600000001);
    Write(src / "empty.bin", "", 1600000002);
    Write(src / "docs" / "a.txt", RandomBytes(5000, 3), 1600000003);
    Write(src / "docs" / "deep" / "b.dat", RandomBytes(300 * 1024, 4), 1600000004);
    Write(src / "big.bin", RandomBytes(5 << 20, 5), 1600000005);
    Write(src / "docs" / "相册.txt", "utf-8 name", 1600000006);
    Write(src / "docs" / "gone.dat", kDeleted, 1600000007);
    // The sparse file is made the usual way: a length, then data written at offsets.
    std::string sparse = SparseBytes();
    {
        FILE* f = std::fopen((src / "sparse.bin").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (size_t i = 0; i < kIslands; ++i) {
            std::fseek(f, static_cast<long>(i * kIslandStep), SEEK_SET);
            std::fwrite(sparse.data() + i * kIslandStep, 1, std::min(kIsland, sparse.size() - i * kIslandStep), f);
        }
        std::fclose(f);
        ASSERT_EQ(::truncate((src / "sparse.bin").c_str(), static_cast<off_t>(sparse.size())), 0);
    }
}

struct Variant {
    const char* name;
    std::vector<std::string> args;
};
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class ExtSave : public ::testing::TestWithParam<Variant> {};

TEST_P(ExtSave, LsAndSaveGiveBackEveryFileAndTheDeletedOne) {
    TempDir tmp;
    fsys::path src = tmp / "src", img = tmp / "fs.img", out = tmp / "out";
    MakeSource(src);
    ASSERT_TRUE(MakeExtImage(img, src, GetParam().args, 65536));
    ASSERT_TRUE(DebugfsWrite(img, {"rm /docs/gone.dat"}));

    RunResult ls = test::Run({QuendraCli(), "ls", "--json", "--utf8", img.string(), "-p", "0"});
    ASSERT_EQ(ls.status, 0) << ls.err;
    auto doc = nlohmann::json::parse(ls.out);
    std::map<std::string, nlohmann::json> listed;
    for (const auto& e : doc["entries"]) listed[e["path"].get<std::string>()] = e;
    auto want = ListSourceTree(src);
    want.erase("Root/docs/gone.dat");
    for (const auto& [path, w] : want) {
        ASSERT_TRUE(listed.count(path)) << path;
        EXPECT_EQ(listed[path]["kind"], w.kind) << path;
        EXPECT_EQ(listed[path]["mtime"], w.mtime) << path;
        if (w.kind != "Dir") {
            EXPECT_EQ(listed[path]["size"], w.size) << path;
        }
    }
    std::string deletedPath;
    for (const auto& [path, e] : listed)
        if (e["kind"] == "DeletedFile" && e["size"] == kDeleted.size()) deletedPath = path;
    ASSERT_FALSE(deletedPath.empty()) << "the deleted file is not listed";
    // debugfs leaves the inode's size and blocks: the deleted entry came from its inode.
    EXPECT_EQ(listed[deletedPath]["source"], "inode");
    EXPECT_FALSE(listed["Root/top.txt"].contains("source"));

    RunResult save = test::Run({QuendraCli(), "save", "--utf8", img.string(), "-p", "0", "--out", out.string()});
    ASSERT_EQ(save.status, 0) << save.err;
    for (const auto& [path, w] : want) {
        if (w.kind != "File") continue;
        fsys::path rel = fsys::path(path).lexically_relative("Root");
        ASSERT_TRUE(fsys::exists(out / path)) << path;
        EXPECT_EQ(ReadFileBytes(out / path), ReadFileBytes(src / rel)) << path;
        struct stat st {};
        ASSERT_EQ(::stat((out / path).c_str(), &st), 0);
        EXPECT_EQ(static_cast<uint32_t>(st.st_mtime), w.mtime) << path;
    }
    EXPECT_EQ(ReadFileBytes(out / deletedPath), kDeleted) << deletedPath;

    // Only the deleted file, through the filter: the folders on its way and nothing else.
    fsys::path only = tmp / "only";
    RunResult del = test::Run({QuendraCli(), "save", img.string(), "-p", "0", "--deleted", "--out", only.string()});
    ASSERT_EQ(del.status, 0) << del.err;
    size_t files = 0;
    for (const auto& e : fsys::recursive_directory_iterator(only)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(ReadFileBytes(only / deletedPath), kDeleted);

    // With its source turned off the deleted file is not offered; the live files still are.
    RunResult off = test::Run({QuendraCli(), "ls", "--json", "--utf8", img.string(), "-p", "0", "--no-source", "inode,slack"});
    ASSERT_EQ(off.status, 0) << off.err;
    std::set<std::string> offPaths;
    const auto offDoc = nlohmann::json::parse(off.out);
    for (const auto& e : offDoc["entries"]) {
        EXPECT_NE(e["kind"], "DeletedFile") << e.dump();
        offPaths.insert(e["path"].get<std::string>());
    }
    for (const auto& [path, w] : want) EXPECT_TRUE(offPaths.count(path)) << path;
    // Other sources off: it is back.
    RunResult on = test::Run({QuendraCli(), "ls", "--json", "--utf8", img.string(), "-p", "0", "--no-source", "journal",
                              "--no-source", "leftover-extents,slack"});
    ASSERT_EQ(on.status, 0) << on.err;
    EXPECT_NE(on.out.find("\"source\":\"inode\""), std::string::npos);
}

TEST(DeletedSources, UnknownSourceIsAUsageError) {
    TempDir tmp;
    fsys::path src = tmp / "src", img = tmp / "fs.img";
    fsys::create_directories(src);
    Write(src / "a.txt", "a", 1600000001);
    ASSERT_TRUE(MakeExtImage(img, src, {"-t", "ext4"}, 4096));
    for (const char* list : {"bogus", "inode,", "inode,,slack", ""}) {
        RunResult r = test::Run({QuendraCli(), "ls", img.string(), "-p", "0", "--no-source", list});
        EXPECT_EQ(r.status, 2) << list;
        EXPECT_NE(r.err.find("--no-source"), std::string::npos) << list << r.err;
    }
}

// Names as Linux keeps them: any byte but "/" and NUL. UTF-8 names stay UTF-8, others come
// through the code page, and bytes neither decodes are escaped; names too long to create
// once converted are shortened keeping their extension.
TEST(ExtSaveNames, LinuxNamesSaveAsTheyAreAndCodePagesDecide) {
    TempDir tmp;
    fsys::path src = tmp / "src", img = tmp / "fs.img";
    fsys::create_directories(src);
    Write(src / "back\\slash.txt", "b", 1600000001);
    Write(src / "x:y*?<>|", "c", 1600000002);
    Write(src / "\xcf\xe0\xb2\xe1.txt", "gbk", 1600000003);  // "相册" in CP936
    Write(src / "\xff\xff.bin", "raw", 1600000004);            // neither UTF-8 nor CP936
    std::string gbkLong;
    for (int i = 0; i < 126; ++i) gbkLong += "\xce\xc4";  // "文" in CP936: 252 bytes, 378 in UTF-8
    Write(src / (gbkLong + ".tx"), "long", 1600000005);
    ASSERT_TRUE(MakeExtImage(img, src, {"-t", "ext4"}, 8192));

    fsys::path kept = tmp / "kept";
    RunResult keep = test::Run({QuendraCli(), "save", img.string(), "-p", "0", "--out", kept.string()});
    EXPECT_EQ(keep.status, 0) << keep.err;
    EXPECT_EQ(ReadFileBytes(kept / "Root/back\\slash.txt"), "b");
    EXPECT_EQ(ReadFileBytes(kept / "Root/x:y*?<>|"), "c");
    EXPECT_EQ(ReadFileBytes(kept / "Root/相册.txt"), "gbk");  // CP936 is the default code page
    EXPECT_EQ(ReadFileBytes(kept / "Root/\uf7ff\uf7ff.bin"), "raw");
    std::string shortened;
    for (int i = 0; i < 84; ++i) shortened += "文";  // 252 bytes, then the extension
    EXPECT_EQ(ReadFileBytes(kept / ("Root/" + shortened + ".tx")), "long");
    EXPECT_NE(keep.err.find("Name too long, saved as: " + kept.string() + "/Root/" + shortened + ".tx"), std::string::npos)
        << keep.err;

    // Repair asked for gives names a Windows-family volume can take, also on a Linux destination.
    fsys::path repaired = tmp / "repaired";
    RunResult repair =
        test::Run({QuendraCli(), "save", img.string(), "-p", "0", "--repair-names", "--out", repaired.string()});
    EXPECT_EQ(repair.status, 0) << repair.err;
    EXPECT_EQ(ReadFileBytes(repaired / "Root/back#slash.txt"), "b");
    EXPECT_EQ(ReadFileBytes(repaired / "Root/x#y#####"), "c");
    EXPECT_NE(repair.err.find("Name repaired, saved as: " + repaired.string() + "/Root/x#y##### (x:y*?<>|)"),
              std::string::npos)
        << repair.err;

    RunResult latin = test::Run({QuendraCli(), "ls", img.string(), "-p", "0", "--ansi-codepage", "CP1252"});
    EXPECT_NE(latin.out.find("Root/\u00cf\u00e0\u00b2\u00e1.txt"), std::string::npos) << latin.out;
    RunResult utf8 = test::Run({QuendraCli(), "ls", img.string(), "-p", "0", "--utf8"});
    EXPECT_EQ(utf8.out.find("相册"), std::string::npos) << utf8.out;
    EXPECT_NE(utf8.out.find("Root/\uf7cf\uf7e0\uf7b2\uf7e1.txt"), std::string::npos) << utf8.out;
    RunResult bad = test::Run({QuendraCli(), "ls", img.string(), "-p", "0", "--ansi-codepage", "NO-SUCH-PAGE"});
    EXPECT_EQ(bad.status, 2);
}

INSTANTIATE_TEST_SUITE_P(Variants, ExtSave,
                         ::testing::Values(Variant{"ext2_1k", {"-t", "ext2", "-b", "1024"}},
                                           Variant{"ext3_4k", {"-t", "ext3", "-b", "4096"}},
                                           Variant{"ext4_4k", {"-t", "ext4", "-b", "4096"}},
                                           Variant{"ext4_1k_no_64bit_flex",
                                                   {"-t", "ext4", "-b", "1024", "-O", "^64bit,^flex_bg"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quendra::test
