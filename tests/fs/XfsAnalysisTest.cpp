/*
 * Builds XFS images with mkfs.xfs from a source tree and checks that the engine gives that tree
 * back, once for each mkfs variant. The test compares two ways of filling the partition record,
 * then analyses the image and checks paths, times, kinds, sizes and content. DirFormats reads the
 * directory inodes again through that analysis, to prove that the tree reached the directory
 * layouts it is meant to cover. Last, a second context runs the partition analysis and its entries
 * are saved to a folder, which is compared with the source.
 */
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <ctime>
#include <filesystem>
#include <random>
#include <set>

#include "fs/AnalysePartition.h"
#include "fs/Save.h"
#include "fs/XfsTestImage.h"
#include "fs/xfs/XfsRead.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fs = std::filesystem;

// One way of calling mkfs.xfs. The name also becomes the suffix of the test's name, so it may hold
// only letters, digits and underscores.
struct Variant {
    const char* name;
    std::vector<std::string> mkfsArgs;
    bool btreeDir;  // the node directory ends up in B+tree format
};

// GoogleTest finds this by argument-dependent lookup and prints the variant's name in failures
// instead of its raw bytes.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class XfsImageTest : public ::testing::TestWithParam<Variant> {};

// The formats of the directories in the tree, read back from their inodes.
std::set<uint8_t> DirFormats(XfsAnalysed& a) {
    // The geometry comes from the analysed partition record, so the analysis has to have run
    // before this.
    xfs::Geometry g;
    std::string reason;
    EXPECT_TRUE(xfs::MakeGeometry(*a.ctx.partition, g, reason));
    xfs::Reader reader(a.handle, nullptr);
    std::set<uint8_t> formats;
    for (auto& [ino, e] : a.ctx.xfsTree) {
        // Inode number 0 would lie in the block of the superblock, so there is no inode to read
        // back for it.
        if (!IsDirKind(e.kind) || ino == 0) continue;
        std::vector<uint8_t> raw;
        xfs::Inode inode;
        // A directory whose inode cannot be read or parsed adds no format.
        if (reader.readInode(g, g.inodePosition(ino), raw) && xfs::ParseInode(Bytes(raw.data(), raw.size()), g, inode))
            formats.insert(inode.format);
    }
    return formats;
}

TEST_P(XfsImageTest, ListsAndReadsBackTheWholeSourceTree) {
    if (!RequireTool("mkfs.xfs")) return;
    TempDir tmp;
    XfsSourceTree src;
    BuildXfsSourceTree(src, tmp / "src");
    // The clock is read on both sides of mkfs, so every inode time must fall between the two, give
    // or take two seconds.
    uint32_t before = static_cast<uint32_t>(std::time(nullptr));
    ASSERT_TRUE(MakeXfsImage(tmp / "img", src.root, GetParam().mkfsArgs));
    uint32_t after = static_cast<uint32_t>(std::time(nullptr));

    // Partition detection fills the record the engine needs.
    PartitionRecord detected = XfsPartitionFromImage(tmp / "img"), sb = XfsPartitionFromSuperblock(tmp / "img");
    EXPECT_EQ(detected.fileSystem, "Xfs");
    // Each pair holds the detected value and the one taken straight from the superblock, widened
    // to 64 bits so that one loop can compare them all.
    for (auto [d, s] : {std::pair<uint64_t, uint64_t>{detected.blockSize, sb.blockSize}, {detected.size, sb.size},
                        {detected.sectorSize, sb.sectorSize}, {detected.metadataSize, sb.metadataSize},
                        {detected.metadataCount, sb.metadataCount}, {detected.extraValue, sb.extraValue},
                        {detected.clusterBase, sb.clusterBase}, {detected.metadataPosition, sb.metadataPosition},
                        {detected.extraPosition, sb.extraPosition}})
        EXPECT_EQ(d, s);

    RecordingTarget log;
    XfsAnalysed a;
    AnalyseXfsImage(a, tmp / "img", nullptr, kUtf8Names, &log);
    ASSERT_TRUE(a.ok);
    // The message is built only when the check fails, so front() is not called on an empty list.
    // The same holds for missing and extra below.
    EXPECT_TRUE(log.records.empty()) << log.records.front().text;

    auto paths = XfsPaths(a.ctx);
    // Both sides are std::set because set_difference needs sorted ranges.
    std::set<std::string> expected = {"Root"}, got;
    for (auto& d : src.dirs) expected.insert("Root/" + d);
    for (auto& [f, content] : src.files) expected.insert("Root/" + f);
    for (auto& [p, e] : paths) got.insert(p);
    std::vector<std::string> missing, extra;
    std::set_difference(expected.begin(), expected.end(), got.begin(), got.end(), std::back_inserter(missing));
    std::set_difference(got.begin(), got.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    EXPECT_TRUE(missing.empty()) << missing.size() << " missing, first " << missing.front();
    EXPECT_TRUE(extra.empty()) << extra.size() << " extra, first " << extra.front();

    for (auto& [p, e] : paths) {
        // The proto file stamps every inode with the time of mkfs.
        EXPECT_GE(e->mtime + 2, before) << p;
        EXPECT_LE(e->mtime, after + 2) << p;
        EXPECT_GE(e->ctime + 2, before) << p;
        // substr(5) drops "Root/", so "Root/a/b" is looked up as "a/b". "Root" itself has four
        // characters and substr(5) would throw, hence the test before it.
        auto it = p == "Root" ? src.files.end() : src.files.find(p.substr(5));
        if (it == src.files.end()) {
            EXPECT_EQ(e->kind, static_cast<uint8_t>(EntryKind::Dir)) << p;
            continue;
        }
        ASSERT_EQ(e->kind, static_cast<uint8_t>(EntryKind::File)) << p;
        ASSERT_EQ(e->size, it->second.size()) << p;
        ASSERT_EQ(XfsFileBytes(a, *e), it->second) << p;
    }

    std::set<uint8_t> formats = DirFormats(a);
    EXPECT_TRUE(formats.count(xfs::kFormatLocal) && formats.count(xfs::kFormatExtents));
    // The B+tree format must appear exactly when the variant expects it; with 16 KiB directory
    // blocks it must be absent.
    EXPECT_EQ(formats.count(xfs::kFormatBtree) == 1, GetParam().btreeDir);

    // End to end as a save of both top-level entries: the folder holds the source tree again.
    AnalysisContext ctx;
    ctx.device = &a.device;
    ctx.partition = a.ctx.partition;
    ctx.options = kUtf8Names;
    ctx.log = &log;
    FilterSettings everything;
    // All bits set is the largest date the field can hold, so the upper limit shuts no file out.
    everything.dateTo = ~uint64_t{0};
    ASSERT_TRUE(AnalysePartition(ctx, everything, 1));
    fs::path out = tmp / "out";
    fs::create_directory(out);
    SaveRequest request;
    request.device = &a.handle;
    request.analysis = &ctx;
    request.destination = out.string();
    request.generation = 1;
    for (const EntryRef& e : TopLevelEntries(ctx, FsKind::Xfs)) SaveEntry(request, e);
    // The second analysis writes to the same log as the first, so this covers both.
    EXPECT_TRUE(log.records.empty()) << log.records.front().text;
    size_t saved = 0;
    // Adds 1 for each regular file and 0 for a directory. The total catches files too many,
    // anywhere under the output folder; the loop below catches missing or changed ones.
    for (auto& f : fs::recursive_directory_iterator(out)) saved += f.is_regular_file();
    EXPECT_EQ(saved, src.files.size());
    for (auto& [rel, content] : src.files) ASSERT_EQ(ReadFileBytes(out / "Root" / rel), content) << rel;
}

// Each variant runs as its own test, named by the lambda at the end.
INSTANTIATE_TEST_SUITE_P(
    Variants, XfsImageTest,
    ::testing::Values(Variant{"v4", {"-m", "crc=0"}, true}, Variant{"v5", {}, true},
                      Variant{"v4_1k_blocks_no_ftype", {"-m", "crc=0", "-n", "ftype=0", "-b", "size=1024"}, true},
                      Variant{"v5_16k_dir_blocks", {"-n", "size=16384"}, false},
                      // Root inode 64, inode 128 an ordinary entry.
                      Variant{"v5_1k_blocks", {"-b", "size=1024"}, true},
                      Variant{"v5_4k_sectors", {"-s", "size=4096"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quendra::test
