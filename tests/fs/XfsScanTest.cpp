// Analysis of a scanned copy: the inode runs and directory blocks come from a sector-by-sector
// pass over a real image (what the partition scan records), then the tree is assembled.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <fstream>

#include "fs/Analysis.h"
#include "fs/XfsTestImage.h"
#include "fs/xfs/XfsRead.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fs = std::filesystem;

// Inode sectors (runs of consecutive sectors starting with an inode) and block-aligned
// directory data blocks.
void ScanImage(const fs::path& image, const PartitionRecord& p, ScanResults& scan) {
    std::string bytes = ReadFileBytes(image);
    Bytes all(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    for (uint64_t pos = 512; pos + 512 <= p.size; pos += 512) {
        if (all.matches(pos, "IN") && all.u8(pos + 4) >= 1 && all.u8(pos + 4) <= 3) {
            auto last = scan.xfsInodeRuns.empty() ? scan.xfsInodeRuns.end() : std::prev(scan.xfsInodeRuns.end());
            if (last != scan.xfsInodeRuns.end() && static_cast<uint64_t>(last->first) + last->second * 512ull == pos)
                ++last->second;
            else
                scan.xfsInodeRuns[static_cast<int64_t>(pos)] = 1;
        } else if (pos % p.blockSize == 0 && xfs::IsDirDataMagic(all.u32be(pos))) {
            scan.xfsDirBlocks[static_cast<int64_t>(pos)] = 1;
        }
    }
}

struct ScanVariant {
    const char* name;
    std::vector<std::string> mkfsArgs;
};
void PrintTo(const ScanVariant& v, std::ostream* os) { *os << v.name; }

class XfsScanTest : public ::testing::TestWithParam<ScanVariant> {
protected:
    void SetUp() override {
        if (!RequireTool("mkfs.xfs")) GTEST_SKIP();
        for (const char* n : {"a", "b"}) Add(std::string("small/") + n, std::string("small ") + n);
        for (int i = 0; i < 300; ++i) Add(fmt::format("leaf/entry_with_a_longer_name_{:03}", i), std::to_string(i));
        Add("one", "1");
        Add("top.txt", "top level");
        ASSERT_TRUE(MakeXfsImage(image(), m_tmp / "src", GetParam().mkfsArgs, 64ull << 20));
        m_partition = XfsPartitionFromImage(image());
        std::string reason;
        ASSERT_TRUE(xfs::MakeGeometry(m_partition, m_g, reason));
        XfsAnalysed normal;
        AnalyseXfsImage(normal, image());
        m_normalPaths = XfsPaths(normal.ctx);
        for (auto& [ino, e] : normal.ctx.xfsTree)
            if (&e == m_normalPaths["Root/leaf"]) m_leafIno = ino;
        ASSERT_NE(m_leafIno, 0u);
    }

    void Add(const std::string& rel, const std::string& content) {
        fs::create_directories((m_tmp / "src" / rel).parent_path());
        WriteFileBytes(m_tmp / "src" / rel, content);
        m_files[rel] = content;
    }

    fs::path image() const { return m_tmp / "img"; }

    // Clears the mode: the inode no longer is a directory, while its sector (which may hold a
    // neighbouring inode) still passes the scan's inode test.
    void WipeInode(uint64_t ino) {
        std::fstream io(image(), std::ios::binary | std::ios::in | std::ios::out);
        io.seekp(static_cast<std::streamoff>(m_g.inodePosition(ino) + 2));
        std::string zeros(2, '\0');
        io.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }

    void AnalyseScanned(XfsAnalysed& a) {
        PartitionRecord copy = m_partition;
        copy.originCode = static_cast<uint8_t>(OriginCode::ScannedCopy);
        AnalyseXfsImage(a, image(), &copy);
        ScanImage(image(), copy, a.device.scan);
        ASSERT_FALSE(a.device.scan.xfsInodeRuns.empty());
        ASSERT_FALSE(a.device.scan.xfsDirBlocks.empty());
        a.ok = AnalyseXfs(a.ctx, a.handle);  // again, now with the scan results in the device
    }

    TempDir m_tmp;
    std::map<std::string, std::string> m_files;
    PartitionRecord m_partition;
    xfs::Geometry m_g;
    std::map<std::string, const XfsEntry*> m_normalPaths;
    uint64_t m_leafIno = 0;
};

TEST_P(XfsScanTest, IntactImageGivesTheSameTreeAsTheNormalAnalysis) {
    XfsAnalysed a;
    AnalyseScanned(a);
    ASSERT_TRUE(a.ok);
    auto paths = XfsPaths(a.ctx);
    // Beyond the normal tree only the file system's own unnamed files (realtime bitmap and
    // summary) may appear, numbered under "Extra Found Files".
    std::set<std::string> got, want = {"Extra Found Files"};
    for (auto& [p, e] : paths)
        if (!p.starts_with("Extra Found Files/file")) got.insert(p);
    for (auto& [p, e] : m_normalPaths) want.insert(p);
    EXPECT_EQ(got, want);
    for (auto& [rel, content] : m_files) EXPECT_EQ(XfsFileBytes(a, *paths.at("Root/" + rel)), content) << rel;
}

TEST_P(XfsScanTest, LostRootAndDirectoryInodesStillYieldEveryFile) {
    WipeInode(m_partition.clusterBase);
    WipeInode(m_leafIno);
    XfsAnalysed a;
    AnalyseScanned(a);
    ASSERT_TRUE(a.ok);
    auto paths = XfsPaths(a.ctx);
    ASSERT_TRUE(paths.count("Root") && paths.count("Extra Found Files"));

    // Contents by the last path component; unnamed top-level files are numbered instead.
    std::multimap<std::string, std::string> byName;
    std::set<std::string> numbered;
    for (auto& [p, e] : paths) {
        if (!IsFileKind(e->kind)) continue;
        std::string content = XfsFileBytes(a, *e);
        byName.emplace(p.substr(p.rfind('/') + 1), content);
        if (p.find("/file") != std::string::npos && p.ends_with(".qx")) numbered.insert(content);
    }
    for (auto& [rel, content] : m_files) {
        std::string name = rel.substr(rel.rfind('/') + 1);
        if (rel.find('/') == std::string::npos) {
            EXPECT_TRUE(numbered.count(content)) << rel;  // only the lost root named it
            continue;
        }
        auto [first, last] = byName.equal_range(name);
        ASSERT_NE(first, last) << rel;
        EXPECT_EQ(first->second, content) << rel;
    }
    // The first leaf block names its directory by "." (placeholder under the root, its
    // parent by ".."); later blocks have no "." and share one placeholder in "Extra Found Files".
    bool underRoot = false, underExtra = false;
    for (auto& [p, e] : paths) {
        underRoot = underRoot || p.starts_with("Root/#Child1/entry_with");
        underExtra = underExtra || p.starts_with("Extra Found Files/#Child1/entry_with");
    }
    EXPECT_TRUE(underRoot);
    EXPECT_TRUE(underExtra);
}

INSTANTIATE_TEST_SUITE_P(Versions, XfsScanTest,
                         ::testing::Values(ScanVariant{"v4", {"-m", "crc=0"}}, ScanVariant{"v5", {}},
                                           ScanVariant{"v5_1k_blocks_root_64", {"-b", "size=1024"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quendra::test
