// XFS content and B+tree forks over real images whose inodes are then rewritten in place:
// mkfs.xfs lays files out densely, so the extent layouts that matter (holes, out of order,
// unwritten, B+tree of two and three levels, damaged trees) are built on top of real data.
#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>

#include "fs/XfsTestImage.h"
#include "fs/xfs/XfsRead.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fs = std::filesystem;

std::string ReadAt(const fs::path& image, uint64_t offset, size_t length) {
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string out(length, '\0');
    in.read(out.data(), static_cast<std::streamsize>(length));
    return out;
}

void WriteAt(const fs::path& image, uint64_t offset, const std::string& bytes) {
    std::fstream io(image, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(static_cast<std::streamoff>(offset));
    io.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void PutBe(std::string& s, size_t at, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) s[at + static_cast<size_t>(i)] = static_cast<char>(v & 0xFF);
}

std::string ExtentRecord(uint64_t logical, uint64_t block, uint32_t count, bool unwritten = false) {
    std::string r(16, '\0');
    uint64_t hi = (unwritten ? 1ull << 63 : 0) | (logical << 9) | (block >> 43);
    uint64_t lo = (block << 21) | count;
    PutBe(r, 0, hi, 8);
    PutBe(r, 8, lo, 8);
    return r;
}

struct Layout {
    xfs::Geometry g;
    uint64_t inodeDevice = 0;  // device offset of the inode being rewritten
    uint32_t core = 0;         // inode core size (data fork offset)
    uint64_t spare = 0;        // first of 8 file-system blocks free for B+tree nodes
};

// An image with "frag" (16 blocks, block i filled with 'A' + i), "spare" (8 blocks whose data
// area takes the crafted tree nodes) and a block-form directory "dir".
class XfsCraftedTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!RequireTool("mkfs.xfs")) GTEST_SKIP();
        fs::create_directories(m_tmp / "src/dir");
        std::string frag;
        for (int i = 0; i < 16; ++i) frag += std::string(4096, static_cast<char>('A' + i));
        WriteFileBytes(m_tmp / "src/frag", frag);
        WriteFileBytes(m_tmp / "src/spare", std::string(8 * 4096, 's'));
        for (int i = 0; i < 30; ++i) WriteFileBytes(m_tmp / "src/dir" / ("entry" + std::to_string(i)), "x");
        std::vector<std::string> args = {"-b", "size=4096"};
        if (!GetParam()) args.insert(args.end(), {"-m", "crc=0"});
        ASSERT_TRUE(MakeXfsImage(image(), m_tmp / "src", args, 64ull << 20));
        XfsAnalysed a;
        AnalyseXfsImage(a, image());
        auto paths = XfsPaths(a.ctx);
        ASSERT_TRUE(paths.count("Root/frag") && paths.count("Root/spare") && paths.count("Root/dir"));
        std::string reason;
        ASSERT_TRUE(xfs::MakeGeometry(*a.ctx.partition, m_layout.g, reason));
        m_frag = ForkExtent(paths["Root/frag"]->inodePosition);
        m_layout.spare = ForkExtent(paths["Root/spare"]->inodePosition).block;
        m_fragInode = paths["Root/frag"]->inodePosition;
        for (auto& [ino, e] : a.ctx.xfsTree)
            if (&e == paths["Root/dir"]) m_dirIno = ino;
    }

    fs::path image() const { return m_tmp / "img"; }
    uint32_t coreSize() const { return GetParam() ? 176 : 100; }

    xfs::Extent ForkExtent(uint64_t inodePosition) {
        std::string raw = ReadAt(image(), m_layout.g.start + inodePosition, m_layout.g.inodeSize);
        return xfs::DecodeExtent(Bytes(reinterpret_cast<const uint8_t*>(raw.data()) + coreSize(), 16));
    }

    // Rewrites the data fork of the inode at a file-system position.
    void RewriteFork(uint64_t inodePosition, uint8_t format, uint32_t nextents, const std::string& fork,
                     uint64_t size) {
        const auto& g = m_layout.g;
        std::string raw = ReadAt(image(), g.start + inodePosition, g.inodeSize);
        raw[5] = static_cast<char>(format);
        PutBe(raw, 56, size, 8);
        PutBe(raw, 76, nextents, 4);
        raw[82] = 0;  // no attribute fork: the pointers are found from the inode size
        std::string area(g.inodeSize - coreSize(), '\0');
        area.replace(0, fork.size(), fork);
        raw.replace(coreSize(), area.size(), area);
        WriteAt(image(), g.start + inodePosition, raw);
    }

    // A B+tree root in the inode: level, one pointer per child block.
    std::string Root(uint16_t level, const std::vector<uint64_t>& children, uint16_t numrecs = 0) {
        uint32_t forkSize = m_layout.g.inodeSize - coreSize();
        uint32_t maxRecs = (forkSize - 4) / 16;
        std::string f(forkSize, '\0');
        PutBe(f, 0, level, 2);
        PutBe(f, 2, numrecs ? numrecs : children.size(), 2);
        for (size_t i = 0; i < children.size(); ++i) PutBe(f, 4 + maxRecs * 8 + i * 8, children[i], 8);
        return f;
    }

    // A bmap block at a spare block: level 0 with extent records, or a node with pointers.
    void Node(uint64_t block, uint16_t level, const std::vector<std::string>& records,
              const std::vector<uint64_t>& children) {
        const auto& g = m_layout.g;
        uint32_t header = GetParam() ? 72 : 24;
        std::string b(g.blockSize, '\0');
        b.replace(0, 4, GetParam() ? "BMA3" : "BMAP");
        PutBe(b, 4, level, 2);
        PutBe(b, 6, level == 0 ? records.size() : children.size(), 2);
        for (size_t i = 0; i < records.size(); ++i) b.replace(header + i * 16, 16, records[i]);
        uint32_t maxRecs = (g.blockSize - header) / 16;
        for (size_t i = 0; i < children.size(); ++i) PutBe(b, header + maxRecs * 8 + i * 8, children[i], 8);
        WriteAt(image(), g.start + g.blockPosition(block), b);
    }

    std::string FragBlock(int i) const { return std::string(4096, static_cast<char>('A' + i)); }

    TempDir m_tmp;
    Layout m_layout;
    xfs::Extent m_frag;
    uint64_t m_fragInode = 0;
    uint64_t m_dirIno = 0;
};

// Out of order, with holes, an unwritten extent and a tail past the last extent.
std::vector<std::string> ScatteredRecords(uint64_t s) {
    return {ExtentRecord(0, s + 15, 1), ExtentRecord(3, s + 1, 2), ExtentRecord(8, s + 4, 2, true),
            ExtentRecord(12, s + 0, 1)};
}

TEST_P(XfsCraftedTest, ExtentsLandAtTheirLogicalOffsetsThroughEveryForkForm) {
    const uint64_t size = 13 * 4096 + 100;
    std::string expected(size, '\0');
    expected.replace(0, 4096, FragBlock(15));
    expected.replace(3 * 4096, 8192, FragBlock(1) + FragBlock(2));
    expected.replace(12 * 4096, 4096, FragBlock(0));
    const uint64_t s = m_frag.block, sp = m_layout.spare;
    auto records = ScatteredRecords(s);
    std::string inFork;
    for (auto& r : records) inFork += r;

    struct Case {
        const char* name;
        std::function<void()> craft;
        bool readable;
    } cases[] = {
        {"extents in the inode", [&] { RewriteFork(m_fragInode, 2, 4, inFork, size); }, true},
        {"B+tree of two levels",
         [&] {
             Node(sp, 0, records, {});
             RewriteFork(m_fragInode, 3, 4, Root(1, {sp}), size);
         },
         true},
        {"B+tree of three levels, two records in the upper node",
         [&] {
             Node(sp, 0, {records[0], records[1]}, {});
             Node(sp + 2, 0, {records[2], records[3]}, {});
             Node(sp + 1, 1, {}, {sp, sp + 2});
             RewriteFork(m_fragInode, 3, 4, Root(2, {sp + 1}), size);
         },
         true},
        {"a node pointing at itself is not followed",
         [&] {
             Node(sp + 1, 1, {}, {sp + 1});
             RewriteFork(m_fragInode, 3, 4, Root(2, {sp + 1}), size);
         },
         false},
        {"a root claiming more records than its fork holds",
         [&] {
             Node(sp, 0, records, {});
             RewriteFork(m_fragInode, 3, 4, Root(1, {sp}, 200), size);
         },
         false},
        {"a pointer outside the file system",
         [&] { RewriteFork(m_fragInode, 3, 4, Root(1, {~0ull >> 8}), size); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.craft();
        RecordingTarget log;
        XfsAnalysed a;
        AnalyseXfsImage(a, image(), nullptr, kUtf8Names, &log);
        auto paths = XfsPaths(a.ctx);
        ASSERT_TRUE(paths.count("Root/frag"));
        ASSERT_EQ(paths["Root/frag"]->size, size);
        std::string got = XfsFileBytes(a, *paths["Root/frag"]);
        if (c.readable)
            EXPECT_TRUE(got == expected);
        else
            EXPECT_EQ(got, std::string(size, '\0'));
        EXPECT_TRUE(log.told.empty());
    }
}

TEST_P(XfsCraftedTest, LevelTwoDirectoryNodeIsLoggedOnceAndItsEntriesRead) {
    // The directory's one block, moved under a four-level tree whose level-2 node has two
    // records (both lead to the same level-1 node, which is read once).
    const uint64_t sp = m_layout.spare;
    XfsAnalysed before;
    AnalyseXfsImage(before, image());
    const XfsEntry& dirEntry = before.ctx.xfsTree.find(m_dirIno)->second;
    uint64_t dirInodePos = m_layout.g.inodePosition(m_dirIno);
    xfs::Extent dirBlock = ForkExtent(dirInodePos);
    ASSERT_EQ(dirEntry.children.size(), 30u);

    Node(sp, 0, {ExtentRecord(0, dirBlock.block, dirBlock.count)}, {});
    Node(sp + 1, 1, {}, {sp});
    Node(sp + 2, 2, {}, {sp + 1, sp + 1});
    RewriteFork(dirInodePos, 3, 1, Root(3, {sp + 2}), dirEntry.size);
    RecordingTarget log;
    XfsAnalysed a;
    AnalyseXfsImage(a, image(), nullptr, kUtf8Names, &log);
    EXPECT_TRUE(log.told.empty());  // no box for the operator to click away per record
    const std::string once = "directory inode " + std::to_string(m_dirIno) +
                             ": its block tree has more than two levels; its entries are read";
    EXPECT_EQ(std::count_if(log.records.begin(), log.records.end(), [&](const LogRecord& r) { return r.text == once; }), 1);
    auto paths = XfsPaths(a.ctx);
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(paths.count("Root/dir/entry" + std::to_string(i))) << i;
}

TEST_P(XfsCraftedTest, FreedEntriesInsideABlockHideOnlyThoseEntries) {
    // Removing a name turns its entry into a free region in place; the walk must step over it.
    const auto& g = m_layout.g;
    xfs::Extent dirBlock = ForkExtent(g.inodePosition(m_dirIno));
    uint64_t at = g.start + g.blockPosition(dirBlock.block);
    std::string block = ReadAt(image(), at, g.blockSize);
    // Two neighbouring names freed: their free regions merge into one, the names stay behind.
    size_t entry = block.find("entry7") - 9;  // inumber (8) and namelen (1) come first
    size_t next = block.find("entry9") - 9;
    ASSERT_LT(entry, next);
    PutBe(block, entry, 0xFFFF, 2);
    PutBe(block, entry + 2, next - entry, 2);
    PutBe(block, next - 2, entry, 2);
    WriteAt(image(), at, block);

    XfsAnalysed a;
    AnalyseXfsImage(a, image());
    auto paths = XfsPaths(a.ctx);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(paths.count("Root/dir/entry" + std::to_string(i)), i == 7 || i == 8 ? 0u : 1u) << i;
}

INSTANTIATE_TEST_SUITE_P(Versions, XfsCraftedTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("v5") : std::string("v4"); });

}  // namespace
}  // namespace quendra::test
