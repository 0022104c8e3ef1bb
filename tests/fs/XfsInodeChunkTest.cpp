// The inodes of an XFS file system are read chunk by chunk, as the inode B+trees list them,
// before the walk gives them their names. What the B+trees miss or a failed read leaves out
// must still come from the walk, and a freed inode a folder still names must keep both of
// its entries.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <map>
#include <memory>

#include "core/Bytes.h"
#include "devices/ByteSource.h"
#include "fs/Analysis.h"
#include "fs/EntryRef.h"
#include "fs/XfsTestImage.h"
#include "fs/xfs/XfsRead.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fs = std::filesystem;

uint64_t GetBe(const std::string& b, uint64_t at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
    return v;
}
void PutBe(std::string& b, uint64_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
}

struct Shown {
    uint8_t kind;
    uint64_t size;
    int64_t mtime;
    uint64_t id;
    bool operator==(const Shown&) const = default;
};

// Every entry below the two top-level entries as a listing shows it, kind 0 included.
std::map<std::string, Shown> Listing(AnalysisContext& ctx) {
    std::map<std::string, Shown> out;
    const EntryKeyIndex keys = EntryKeys(ctx, FsKind::Xfs);
    for (const EntryRef& top : TopLevelEntries(ctx, FsKind::Xfs)) {
        XfsEntry* root = std::get<XfsEntry*>(top);
        std::vector<std::string> path;
        WalkTree(
            *root,
            [&](XfsEntry& e, XfsEntry*, size_t depth) {
                path.resize(depth);
                path.push_back(e.name);
                std::string joined;
                for (const auto& p : path) joined += (joined.empty() ? "" : "/") + p;
                EXPECT_TRUE(out.emplace(joined, Shown{e.kind, e.size, e.mtime, keys.keyOf(&e).value_or(~0ull)}).second)
                    << joined;
                return IsDirKind(e.kind);
            },
            [](XfsEntry&, XfsEntry*) {});
    }
    return out;
}

class XfsInodeChunkTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!RequireTool("mkfs.xfs")) GTEST_SKIP();
        for (const char* dir : {"a", "b"})
            for (int i = 0; i < 150; ++i) Add(fmt::format("{}/f{:03}", dir, i), fmt::format("{} {}", dir, i));
        for (int i = 0; i < 20; ++i) Add(fmt::format("c/d/g{:02}", i), std::string(5000 + i, 'g'));
        std::vector<std::string> args = {"-b", "size=4096"};
        if (!GetParam()) args.insert(args.end(), {"-m", "crc=0"});
        ASSERT_TRUE(MakeXfsImage(image(), m_tmp / "src", args, 64ull << 20));
        m_clean = ReadFileBytes(image());
        m_partition = XfsPartitionFromSuperblock(image());
        std::string reason;
        ASSERT_TRUE(xfs::MakeGeometry(m_partition, m_g, reason)) << reason;
        XfsAnalysed a;
        AnalyseXfsImage(a, image());
        ASSERT_TRUE(a.ok);
        m_expected = Listing(a.ctx);
        ASSERT_EQ(m_expected.size(), 5u + m_files);  // Root, a, b, c, c/d and the files
    }

    void Add(const std::string& rel, const std::string& content) {
        fs::create_directories((m_tmp / "src" / rel).parent_path());
        WriteFileBytes(m_tmp / "src" / rel, content);
        ++m_files;
    }
    fs::path image() const { return m_tmp / "img"; }
    uint64_t agStart(uint64_t ag) const { return ag * m_g.agBlocks * m_g.blockSize; }
    uint64_t sectorSize() const { return m_g.sectorSize; }
    // The inode B+tree root block of an AG, from its AGI.
    uint64_t inodeTreeRoot(const std::string& b, uint64_t ag) const {
        return agStart(ag) + GetBe(b, agStart(ag) + 2 * sectorSize() + xfs::kAgiRoot, 4) * m_g.blockSize;
    }

    TempDir m_tmp;
    size_t m_files = 0;
    std::string m_clean;
    PartitionRecord m_partition;
    xfs::Geometry m_g;
    std::map<std::string, Shown> m_expected;
};

TEST_P(XfsInodeChunkTest, InodesTheInodeTreesMissOrThatFailToReadComeFromTheWalk) {
    // Without their inode B+trees every inode is read when its name is met: the same tree.
    {
        std::string b = m_clean;
        for (uint64_t ag = 0; ag < GetBe(b, xfs::kSbAgCount, 4); ++ag) PutBe(b, inodeTreeRoot(b, ag), 0, 4);
        WriteFileBytes(image(), b);
        RecordingTarget log;
        XfsAnalysed a;
        AnalyseXfsImage(a, image(), &m_partition, kUtf8Names, &log);
        ASSERT_TRUE(a.ok);
        EXPECT_TRUE(log.records.empty()) << log.records.front().text;
        EXPECT_EQ(Listing(a.ctx), m_expected);
        WriteFileBytes(image(), m_clean);
    }
    // A failing sector among the inodes: only the inodes in it are lost (kept as entries of
    // kind 0 under their names), each failure reported; the rest of the chunk comes back.
    {
        XfsAnalysed probe;
        AnalyseXfsImage(probe, image());
        const XfsEntry* victim = nullptr;
        for (auto& [ino, e] : probe.ctx.xfsTree)
            if (e.name == "f075" && e.kind == static_cast<uint8_t>(EntryKind::File)) victim = &e;
        ASSERT_TRUE(victim);
        const uint64_t badSector = victim->inodePosition / 512;

        auto data = std::make_shared<std::vector<uint8_t>>(m_clean.begin(), m_clean.end());
        auto faulty = std::make_shared<FaultSource>(std::make_shared<MemorySource>(data));
        faulty->failingSectors = {badSector};
        RecordingTarget log;
        XfsAnalysed a;
        a.device = MakeSourceDevice(faulty, data->size(), "faulty");
        a.device.partitions = {m_partition};
        a.handle = DeviceHandle(&a.device);
        ASSERT_TRUE(OpenDevice(a.handle));
        a.ctx.device = &a.device;
        a.ctx.partition = &a.device.partitions.front();
        a.ctx.options = kUtf8Names;
        a.ctx.log = &log;
        ASSERT_TRUE(AnalyseXfs(a.ctx, a.handle));

        XfsAnalysed clean;
        AnalyseXfsImage(clean, image());
        std::map<uint64_t, uint64_t> positionOf;  // id -> inode position, from the clean tree
        for (auto& [ino, e] : clean.ctx.xfsTree) positionOf[ino] = e.inodePosition;
        auto listed = Listing(a.ctx);
        size_t lost = 0;
        for (const auto& [path, want] : m_expected) {
            auto it = listed.find(path);
            ASSERT_NE(it, listed.end()) << path;
            const bool inBadSector = IsFileKind(want.kind) && positionOf[want.id] / 512 == badSector;
            if (!inBadSector) {
                EXPECT_EQ(it->second, want) << path;
                continue;
            }
            ++lost;
            EXPECT_EQ(it->second.kind, 0) << path;
            EXPECT_EQ(it->second.id, want.id) << path;
        }
        EXPECT_GE(lost, 1u);
        size_t errors = 0;
        for (const LogRecord& r : log.records) errors += r.level == 3;
        EXPECT_GE(errors, lost);
    }
}

// A file freed while its folder's block still names it (a crash, or a copy made while
// mounted): the name shows an entry of kind 0, and the recovered file its own, under the same
// number.
TEST_P(XfsInodeChunkTest, AFreedInodeAFolderStillNamesKeepsBothEntriesUnderItsNumber) {
    const Shown live = m_expected.at("Root/b/f010");
    const uint64_t ino = live.id;
    std::string b = m_clean;
    const uint64_t position = m_g.inodePosition(ino);
    PutBe(b, position + 2, 0, 2);  // di_mode: freed
    // Its bit in the free mask of the chunk's inode B+tree record (a one-level tree).
    const uint64_t ag = ino >> (m_g.agBlockLog + m_g.inopbLog);
    const uint64_t agino = ino & ((uint64_t{1} << (m_g.agBlockLog + m_g.inopbLog)) - 1);
    const uint64_t root = inodeTreeRoot(b, ag);
    const uint64_t header = GetParam() ? xfs::kShortBlockHeaderV5 : xfs::kShortBlockHeader;
    ASSERT_EQ(GetBe(b, root + xfs::kBtLevel, 2), 0u);
    bool marked = false;
    for (uint64_t i = 0; i < GetBe(b, root + xfs::kBtRecords, 2); ++i) {
        const uint64_t rec = root + header + i * xfs::kInodeRecordBytes;
        const uint64_t first = GetBe(b, rec, 4);
        if (agino < first || agino >= first + xfs::kInodesPerChunk) continue;
        PutBe(b, rec + 8, GetBe(b, rec + 8, 8) | uint64_t{1} << (agino - first), 8);
        marked = true;
    }
    ASSERT_TRUE(marked);
    WriteFileBytes(image(), b);

    XfsAnalysed a;
    AnalyseXfsImage(a, image(), &m_partition);
    ASSERT_TRUE(a.ok);
    auto listed = Listing(a.ctx);
    ASSERT_TRUE(listed.count("Root/b/f010"));
    EXPECT_EQ(listed["Root/b/f010"].kind, 0);
    EXPECT_EQ(listed["Root/b/f010"].id, ino);
    size_t recovered = 0;
    for (const auto& [path, shown] : listed) {
        if (shown.kind == static_cast<uint8_t>(EntryKind::DeletedFile)) {
            ++recovered;
            EXPECT_EQ(path.rfind("Extra Found Files/", 0), 0u) << path;
            EXPECT_EQ(shown.id, ino) << path;
        }
        if (path != "Root/b/f010" && !IsDeletedKind(shown.kind) && path.rfind("Extra Found Files", 0) != 0) {
            EXPECT_EQ(shown, m_expected.at(path)) << path;
        }
    }
    EXPECT_EQ(recovered, 1u);
    EXPECT_EQ(listed.size(), m_expected.size() + 2);  // "Extra Found Files" and the recovered file
}

INSTANTIATE_TEST_SUITE_P(Versions, XfsInodeChunkTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("v5") : std::string("v4"); });

}  // namespace
}  // namespace quendra::test
