// Ext analysis of damaged and deleted content: each test changes one thing on a real image.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <fstream>
#include <random>

#include "devices/Device.h"
#include "fs/Analysis.h"
#include "fs/EntryTree.h"
#include "fs/ExtImage.h"
#include "platform/CodePage.h"
#include "support/TestSupport.h"

using namespace quendra;
using namespace quendra::test;
namespace fs = std::filesystem;

namespace {

std::vector<const ExtEntry*> OfKind(const AnalysisContext& ctx, EntryKind kind) {
    std::vector<const ExtEntry*> out;
    for (const auto& [key, e] : ctx.extTree)
        if (e.kind == static_cast<uint8_t>(kind)) out.push_back(&e);
    return out;
}

std::string DebugfsOut(const fs::path& image, const std::string& request) {
    return quendra::test::Run({"debugfs", "-R", request, image.string()}).out;
}

// Block numbers debugfs lists for a path ("blocks /dir").
std::vector<uint64_t> BlocksOf(const fs::path& image, const std::string& path) {
    std::vector<uint64_t> out;
    std::istringstream in(DebugfsOut(image, "blocks " + path));
    for (uint64_t b; in >> b;) out.push_back(b);
    return out;
}

void ZeroBytes(const fs::path& image, uint64_t offset, uint64_t length) {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    std::string zeros(length, '\0');
    f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
}

}  // namespace

// Files removed with debugfs keep size and blocks: they show as DeletedFile with their size and
// time, a removed directory as DeletedDir; what was not removed is unchanged.
TEST(ExtRecovery, DeletedFilesAndDirectoriesKeepSizeAndKind) {
    for (const char* blocks : {"1024", "4096"}) {
        SCOPED_TRACE(blocks);
        TempDir tmp;
        fs::path src = tmp / "src", img = tmp / "fs.img";
        fs::create_directories(src / "keep");
        fs::create_directories(src / "gone");
        WriteRandom(src / "keep" / "k.txt", 3000, 1, 1600000100);
        WriteRandom(src / "del.bin", 20000, 2, 1600000200);
        WriteRandom(src / "gone" / "x", 7000, 3, 1600000300);
        WriteRandom(src / "gone" / "y", 150000, 4, 1600000400);
        ASSERT_TRUE(MakeExtImage(img, src, {"-t", "ext4", "-b", blocks}, 16384));
        ASSERT_TRUE(DebugfsWrite(img, {"rm /del.bin", "rm /gone/x", "rm /gone/y", "rmdir /gone"}));
        auto a = AnalyseExtImage(img);
        auto tree = ListExtTree(a->ctx);
        EXPECT_EQ(tree.at("Root/keep/k.txt"), (Listed{"File", 3000, 1600000100}));
        std::multiset<std::pair<uint64_t, uint32_t>> deleted;
        for (const ExtEntry* e : OfKind(a->ctx, EntryKind::DeletedFile)) deleted.emplace(e->size, e->mtime);
        EXPECT_EQ(deleted, (std::multiset<std::pair<uint64_t, uint32_t>>{
                               {20000, 1600000200}, {7000, 1600000300}, {150000, 1600000400}}));
        EXPECT_EQ(OfKind(a->ctx, EntryKind::DeletedDir).size(), 1u);
        // debugfs merges each removed record into the one before it: the names stay in that
        // record's slack and bring the entries back where they were.
        EXPECT_EQ(tree.at("Root/del.bin"), (Listed{"DeletedFile", 20000, 1600000200}));
        EXPECT_EQ(tree.at("Root/gone/x"), (Listed{"DeletedFile", 7000, 1600000300}));
        EXPECT_EQ(tree.at("Root/gone/y"), (Listed{"DeletedFile", 150000, 1600000400}));
        EXPECT_EQ(tree.at("Root/gone").kind, "DeletedDir");
        for (const ExtEntry* e : OfKind(a->ctx, EntryKind::DeletedFile))
            EXPECT_EQ(e->source, static_cast<uint8_t>(DeletedSource::Inode)) << e->name;

        // Without the slack the names went with the directory records: the entries are
        // gathered and numbered.
        auto off = AnalyseExtImage(img, kNoSlackSource);
        size_t shown = 0;
        for (const auto& [path, listed] : ListExtTree(off->ctx))
            if (listed.kind == "DeletedFile") {
                EXPECT_EQ(path.rfind("Extra Found Files/file", 0), 0u) << path;
                ++shown;
            }
        EXPECT_EQ(shown, 3u);
    }
}

// A name left in slack whose inode was wiped: the entry is the name and its place, marked as
// having no content.
TEST(ExtRecovery, SlackNameOfAWipedInodeIsANameOnlyEntry) {
    TempDir tmp;
    fs::path src = tmp / "src", img = tmp / "fs.img";
    fs::create_directories(src / "docs");
    WriteRandom(src / "docs" / "a.txt", 3000, 1);
    WriteRandom(src / "docs" / "lost.txt", 9000, 2);
    ASSERT_TRUE(MakeExtImage(img, src, {"-t", "ext4", "-b", "4096"}, 8192));
    ASSERT_TRUE(DebugfsWrite(img, {"rm /docs/lost.txt"}));
    auto before = AnalyseExtImage(img);
    ASSERT_TRUE(ListExtTree(before->ctx).count("Root/docs/lost.txt"));
    uint64_t number = 0;
    for (const auto& [key, e] : before->ctx.extTree)
        if (e.name == "lost.txt") number = key;
    ASSERT_NE(number, 0u);
    ASSERT_TRUE(DebugfsWrite(img, {"clri <" + std::to_string(number) + ">"}));
    auto a = AnalyseExtImage(img);
    auto tree = ListExtTree(a->ctx);
    ASSERT_EQ(tree.at("Root/docs/lost.txt"), (Listed{"DeletedFile", 0, 0}));
    const ExtEntry& e = a->ctx.extTree.at(number);
    EXPECT_EQ(e.source, static_cast<uint8_t>(DeletedSource::Slack));
    EXPECT_EQ(e.recoveryNotes, kNoteNameOnly);
    EXPECT_FALSE(ListExtTree(AnalyseExtImage(img, kNoSlackSource)->ctx).count("Root/docs/lost.txt"));
}

// Without inode 2 the tree still has a "Root"; directories that name it as ".." hang there,
// under made-up names since the root's blocks that named them are no longer reached
// (lost+found, inode 11, takes ChildDir0).
TEST(ExtRecovery, ZeroedRootInodeStillGivesRoot) {
    TempDir tmp;
    fs::path src = tmp / "src", img = tmp / "fs.img";
    fs::create_directories(src / "docs");
    WriteRandom(src / "docs" / "a.txt", 5000, 1, 1600000500);
    WriteRandom(src / "top.txt", 10, 2);
    ASSERT_TRUE(MakeExtImage(img, src, {"-t", "ext4", "-b", "4096"}, 16384));
    ASSERT_TRUE(DebugfsWrite(img, {"clri <2>"}));
    auto a = AnalyseExtImage(img);
    auto tree = ListExtTree(a->ctx);
    EXPECT_EQ(tree.at("Root").kind, "Dir");
    EXPECT_EQ(tree.at("Root/ChildDir1/a.txt"), (Listed{"File", 5000, 1600000500}));
    EXPECT_EQ(a->ctx.extTree.at(2).children.size(), 1u);
    // top.txt lost its name with the root's blocks but is still there.
    bool found = false;
    for (const auto& [path, listed] : tree) found |= listed.kind == "File" && listed.size == 10;
    EXPECT_TRUE(found);
}

// The journal inode is called "Journal" unless some directory gives it a name.
TEST(ExtRecovery, JournalIsNamedOnlyWhenNoDirectoryNamesIt) {
    TempDir tmp;
    fs::path src = tmp / "src", img = tmp / "fs.img";
    fs::create_directories(src);
    ASSERT_TRUE(MakeExtImage(img, src, {"-t", "ext4", "-b", "1024"}, 16384));
    auto a = AnalyseExtImage(img);
    auto tree = ListExtTree(a->ctx);
    ASSERT_TRUE(tree.count("Extra Found Files/Journal"));
    EXPECT_EQ(tree.at("Extra Found Files/Journal").size, a->ctx.extTree.at(8).size);
    EXPECT_GT(a->ctx.extTree.at(8).size, 0u);

    ASSERT_TRUE(DebugfsWrite(img, {"ln <8> /jlink"}));
    auto b = AnalyseExtImage(img);
    auto linked = ListExtTree(b->ctx);
    EXPECT_TRUE(linked.count("Root/jlink"));
    EXPECT_FALSE(linked.count("Extra Found Files/Journal"));
}

// Names are decoded by the option: UTF-8 only with Utf8Names (other bytes escaped); without it
// UTF-8 when valid, the ANSI code page (GBK) else.
TEST(ExtRecovery, NamesFollowTheEncodingOption) {
    ASSERT_TRUE(SetAnsiCodePage("CP936"));
    TempDir tmp;
    fs::path src = tmp / "src", img = tmp / "fs.img";
    const std::string utf8Dir = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
    const std::string gbkFile = "\xC4\xE3\xBA\xC3.txt";     // 你好.txt in GBK
    fs::create_directories(src / utf8Dir);
    WriteRandom(src / utf8Dir / "a.txt", 100, 1);
    WriteRandom(src / gbkFile, 200, 2);
    ASSERT_TRUE(MakeExtImage(img, src, {"-t", "ext4"}, 8192));

    auto u = ListExtTree(AnalyseExtImage(img, kUtf8Names)->ctx);
    EXPECT_TRUE(u.count("Root/" + utf8Dir + "/a.txt"));
    EXPECT_TRUE(u.count("Root/\uF7C4\uF7E3\uF7BA\uF7C3.txt"));

    auto g = ListExtTree(AnalyseExtImage(img, 0)->ctx);
    EXPECT_TRUE(g.count("Root/\xE4\xBD\xA0\xE5\xA5\xBD.txt"));  // 你好.txt
    EXPECT_TRUE(g.count("Root/" + utf8Dir + "/a.txt"));
    for (const auto& [path, listed] : g) EXPECT_TRUE(IsValidUtf8(path)) << path;
}

// With RepairParse the group list is computed, and on a file system without flexible groups it
// matches the descriptors; so zeroed descriptors lose nothing.
TEST(ExtRecovery, RepairParseRecoversFromZeroedDescriptors) {
    for (const char* type : {"ext2", "ext3"}) {
        SCOPED_TRACE(type);
        TempDir tmp;
        fs::path src = tmp / "src", img = tmp / "fs.img";
        fs::create_directories(src / "d");
        for (int i = 0; i < 300; ++i) WriteRandom(src / "d" / ("f" + std::to_string(i)), 100 + i, i);
        // 4 groups of 128 inodes: the files spread over several inode tables.
        ASSERT_TRUE(MakeExtImage(img, src, {"-t", type, "-b", "1024", "-N", "512"}, 32768));
        auto intact = AnalyseExtImage(img);
        const auto want = ListExtTree(intact->ctx);
        ASSERT_TRUE(want.count("Root/d/f299"));

        auto computed = AnalyseExtImage(img, kRepairParse);
        ASSERT_EQ(computed->ctx.groups.size(), intact->ctx.groups.size());
        for (size_t g = 0; g < intact->ctx.groups.size(); ++g)
            EXPECT_EQ(computed->ctx.groups[g].inodeTable, intact->ctx.groups[g].inodeTable) << g;

        ZeroBytes(img, 2048, 1024);  // the descriptor table (block 2)
        auto zeroed = AnalyseExtImage(img);
        EXPECT_EQ(ListExtTree(zeroed->ctx).size(), 2u);  // only the two top-level entries
        EXPECT_EQ(ListExtTree(AnalyseExtImage(img, kRepairParse)->ctx), want);
    }
}

// Without a superblock to read, the computed list is the plain layout: 1 table block, backups
// in groups 1, 3, 5, 7, 9.
TEST(ExtRecovery, ComputedGroupListWithoutSuperblock) {
    TempDir tmp;
    fs::path img = tmp / "blank.img";
    fs::resize_file((WriteFileBytes(img, ""), img), 10ull * 8192 * 1024);
    auto a = AnalyseExtImage(img, kRepairParse, [](Analysis& x) {
        x.partition = PartitionRecord{};
        x.partition.blockSize = 1024;
        x.partition.metadataSize = 128;
        x.partition.sectorSize = 512;
        x.partition.clusterBase = 8192 * 1024;
        x.partition.size = 10ull * 8192 * 1024;
        x.partition.extraValue = 20480;
        x.partition.extraPosition = 2048 * 128;
        x.partition.metadataPosition = 2048;
    });
    ASSERT_TRUE(a->result);
    ASSERT_EQ(a->ctx.groups.size(), 10u);
    const uint64_t first[] = {3, 8194, 16384, 24578, 32768};
    for (size_t g = 0; g < 5; ++g) {
        EXPECT_EQ(a->ctx.groups[g].blockBitmap, first[g]) << g;
        EXPECT_EQ(a->ctx.groups[g].inodeTable, first[g] + 2) << g;
    }
}

// A directory and a file written into a fragmented file system need more than the four extents
// an inode holds: both get an extent index, and the directory is still read through it.
TEST(ExtRecovery, DirectoryAndFileBehindAnExtentIndex) {
    TempDir tmp;
    fs::path src = tmp / "src", img = tmp / "fs.img", big = tmp / "big.bin";
    fs::create_directories(src / "fill");
    for (int i = 0; i < 400; ++i) WriteRandom(src / "fill" / std::to_string(i), 4096, 1000 + i);
    ASSERT_TRUE(MakeExtImage(img, src, {"-t", "ext4", "-b", "4096"}, 32768));
    WriteRandom(big, 100 * 4096, 7, 1600000600);
    std::vector<std::string> requests;
    for (int i = 0; i < 400; i += 2) requests.push_back("rm /fill/" + std::to_string(i));
    requests.push_back("mkdir /big");
    for (int i = 0; i < 1500; ++i) requests.push_back("write /dev/null /big/name-" + std::to_string(i));
    requests.push_back("write " + big.string() + " /bigfile");
    ASSERT_TRUE(DebugfsWrite(img, requests));

    auto a = AnalyseExtImage(img);
    auto tree = ListExtTree(a->ctx);
    size_t names = 0;
    for (const auto& [path, listed] : tree) names += path.rfind("Root/big/name-", 0) == 0;
    EXPECT_EQ(names, 1500u);
    const ExtEntry* dir = nullptr;
    const ExtEntry* file = nullptr;
    for (const auto& [key, e] : a->ctx.extTree) {
        if (e.name == "big") dir = &e;
        if (e.name == "bigfile") file = &e;
    }
    ASSERT_TRUE(dir && file);
    EXPECT_EQ(dir->extentForm, kExtentIndexForm);
    EXPECT_EQ(file->extentForm, kExtentIndexForm);
    EXPECT_EQ(file->size, 100u * 4096);
    EXPECT_EQ(tree.at("Root/bigfile").kind, "File");
    // The 200 files left in /fill are all there too.
    size_t fill = 0;
    for (const auto& [path, listed] : tree) fill += path.rfind("Root/fill/", 0) == 0;
    EXPECT_EQ(fill, 200u);
}

// One field of a real inode changed at a time: the slot tests keep or drop it.
TEST(ExtRecovery, InodeSlotAcceptance) {
    TempDir tmp;
    fs::path src = tmp / "src", img = tmp / "fs.img";
    fs::create_directories(src);
    const char* names[] = {"size5000", "blocks0", "over2tib", "exactly2tib", "over16tib", "five-extents", "big", "slack"};
    for (const char* n : names) WriteRandom(src / n, 100, 1);
    ASSERT_TRUE(MakeExtImage(img, src, {"-t", "ext4", "-b", "4096"}, 8192));
    ASSERT_TRUE(DebugfsWrite(img, {
                                      "sif /size5000 size 5000", "sif /size5000 blocks 16",
                                      "sif /blocks0 size 5000", "sif /blocks0 blocks 0",
                                      "sif /over2tib size 0x20000000001", "sif /over2tib blocks 0xFFFFFFFF",
                                      "sif /exactly2tib size 0x20000000000", "sif /exactly2tib blocks 0x40000000",
                                      // beyond what 2^32 blocks of 4 KiB can hold
                                      "sif /over16tib size 0x100000000001", "sif /over16tib blocks 0",
                                      "sif /five-extents block[0] 0x0005F30A",
                                      // 600 MiB with the blocks it really needs (512-byte units)
                                      "sif /big size 629145600", "sif /big blocks 1228808",
                                      // more than 1 GiB allocated beyond the size
                                      "sif /slack size 0", "sif /slack blocks 2097160",
                                  }));
    auto tree = ListExtTree(AnalyseExtImage(img)->ctx);
    EXPECT_TRUE(tree.count("Root/size5000"));
    // A directory names them: files whatever they allocate, up to the file system's own limit.
    EXPECT_EQ(tree.at("Root/blocks0").size, 5000u);
    EXPECT_EQ(tree.at("Root/over2tib").size, 0x20000000001ull);
    EXPECT_FALSE(tree.count("Root/over16tib"));
    EXPECT_EQ(tree.at("Root/exactly2tib").size, 0x20000000000ull);
    EXPECT_FALSE(tree.count("Root/five-extents"));
    EXPECT_EQ(tree.at("Root/big").size, 629145600u);
    EXPECT_FALSE(tree.count("Root/slack"));
}

// A scanned copy (origin 1) adds the directory blocks the partition scan found: a directory
// whose inode is gone still names its files and keeps them together.
TEST(ExtRecovery, ScannedDirectoryBlocksNameWhatTheirInodeLost) {
    TempDir tmp;
    fs::path src = tmp / "src", img = tmp / "fs.img";
    fs::create_directories(src / "lostdir");
    WriteRandom(src / "lostdir" / "a.txt", 1234, 1);
    WriteRandom(src / "lostdir" / "b.txt", 4321, 2);
    ASSERT_TRUE(MakeExtImage(img, src, {"-t", "ext4", "-b", "4096"}, 8192));
    auto blocks = BlocksOf(img, "/lostdir");
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_TRUE(DebugfsWrite(img, {"clri /lostdir"}));

    auto plain = ListExtTree(AnalyseExtImage(img)->ctx);
    EXPECT_FALSE(plain.count("Root/#Child1/a.txt"));

    auto a = AnalyseExtImage(img, 0, [&](Analysis& x) {
        x.partition.originCode = static_cast<uint8_t>(OriginCode::ScannedCopy);
        x.device.scan.extDirBlocks[static_cast<int64_t>(blocks[0] * 4096)] = 1;
        x.device.scan.extDirBlocks[0] = 1;                      // the partition start: not inside
        x.device.scan.extDirBlocks[int64_t{1} << 40] = 1;        // beyond its end
    });
    auto tree = ListExtTree(a->ctx);
    EXPECT_EQ(tree.at("Root/#Child1/a.txt"), (Listed{"File", 1234, 1600000000}));
    EXPECT_EQ(tree.at("Root/#Child1/b.txt"), (Listed{"File", 4321, 1600000000}));
    EXPECT_EQ(tree.at("Root/#Child1").kind, "Dir");
}

// Failures end a unit of work, never the analysis; each is logged with the texts of the house.
TEST(ExtRecovery, FailuresAreLoggedAndTheRestStillShows) {
    TempDir tmp;
    fs::path src = tmp / "src", img = tmp / "fs.img";
    fs::create_directories(src / "d1");
    fs::create_directories(src / "d2");
    WriteRandom(src / "d1" / "one", 10, 1);
    WriteRandom(src / "d2" / "two", 20, 2);
    ASSERT_TRUE(MakeExtImage(img, src, {"-t", "ext4", "-b", "4096"}, 8192));
    const uint64_t d1Block = BlocksOf(img, "/d1").at(0);

    // An unusable record: warning, nothing analysed.
    auto bad = AnalyseExtImage(img, 0, [](Analysis& x) { x.partition.blockSize = 0; });
    EXPECT_FALSE(bad->result);
    EXPECT_TRUE(bad->log.has(2, "waring", "不是有效的Linux分区"));
    EXPECT_TRUE(bad->ctx.extTree.empty());

    // An unreadable directory block: its names are lost, the rest is read.
    std::string bytes = ReadFileBytes(img);
    std::set<uint64_t> badSectors;
    for (uint64_t s = 0; s < 8; ++s) badSectors.insert(d1Block * 8 + s);
    DeviceRecord mem = MakeMemoryDevice(std::vector<uint8_t>(bytes.begin(), bytes.end()), badSectors);
    DeviceHandle handle(&mem);
    ASSERT_TRUE(OpenDevice(handle));
    PartitionRecord part = ExtRecordFromImage(img);
    AnalysisContext ctx;
    CapturingTarget log;
    ctx.log = &log;
    ctx.device = &mem;
    ctx.partition = &part;
    EXPECT_TRUE(AnalyseExt(ctx, handle));
    CloseDevice(handle);
    EXPECT_TRUE(log.has(3, "error", "读取设备失败: memory," + std::to_string(d1Block * 4096)));
    auto tree = ListExtTree(ctx);
    EXPECT_TRUE(tree.count("Root/d2/two"));
    EXPECT_TRUE(tree.count("Root/d1"));
    EXPECT_FALSE(tree.count("Root/d1/one"));

    // A truncated image: what lies in the part still there is found.
    fs::resize_file(img, 1024 * 1024);
    auto cut = AnalyseExtImage(img);
    EXPECT_TRUE(cut->result);
    EXPECT_TRUE(ListExtTree(cut->ctx).count("Root"));

    // Cancelled before it starts: still assembled.
    g_bCancel = 1;
    auto cancelled = AnalyseExtImage(img);
    g_bCancel = 0;
    EXPECT_TRUE(cancelled->result);
    EXPECT_EQ(ListExtTree(cancelled->ctx).size(), 2u);
}

// Inside a partition table the file system starts 1 MiB in: every block position is taken from
// the partition start.
TEST(ExtRecovery, FileSystemInsideAPartition) {
    ASSERT_TRUE(RequireTool("sfdisk"));
    TempDir tmp;
    fs::path src = tmp / "src", img = tmp / "disk.img";
    fs::create_directories(src / "d");
    WriteRandom(src / "d" / "inside.bin", 70000, 9, 1600000700);
    WriteFileBytes(img, "");
    fs::resize_file(img, 40ull << 20);
    RunResult part = quendra::test::Run({"sh", "-c", "printf 'label: dos\\nstart=2048, size=65536, type=83\\n' | sfdisk -q " + img.string()});
    ASSERT_EQ(part.status, 0) << part.err;
    ASSERT_TRUE(MustRun({"mke2fs", "-q", "-F", "-t", "ext4", "-b", "1024", "-E", "offset=1048576", "-d", src.string(),
                         img.string(), "32768k"}));
    auto detected = DetectedExtRecord(img);
    ASSERT_TRUE(detected);
    EXPECT_EQ(detected->start, 1u << 20);
    auto tree = ListExtTree(AnalyseExtImage(img)->ctx);
    EXPECT_EQ(tree.at("Root/d/inside.bin"), (Listed{"File", 70000, 1600000700}));
}

// A directory block that a deleted directory inode still points at is parsed once, for the
// lower inode number: its entries hang under the deleted directory, the live one stays empty.
TEST(ExtRecovery, SharedDirectoryBlockGoesToTheLowerInode) {
    TempDir tmp;
    fs::path src = tmp / "src", img = tmp / "fs.img", file = tmp / "f";
    fs::create_directories(src / "dead");  // inode 12, the first after lost+found
    WriteRandom(file, 300, 3);
    ASSERT_TRUE(MakeExtImage(img, src, {"-t", "ext2", "-b", "1024"}, 4096));
    ASSERT_TRUE(DebugfsWrite(img, {"mkdir /live", "write " + file.string() + " /live/f", "rmdir /dead"}));
    auto blocks = BlocksOf(img, "/live");
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_TRUE(DebugfsWrite(img, {"sif <12> block[0] " + std::to_string(blocks[0])}));
    auto a = AnalyseExtImage(img);
    auto tree = ListExtTree(a->ctx);
    // "dead" keeps its name in the slack of the root's record before it.
    ASSERT_TRUE(tree.count("Root/dead/f"));
    EXPECT_EQ(tree.at("Root/dead").kind, "DeletedDir");
    EXPECT_TRUE(tree.count("Root/live"));
    EXPECT_TRUE(a->ctx.extTree.at(13).children.empty());
}
