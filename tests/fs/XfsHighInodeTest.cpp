// XFS whose inode numbers pass 2^32: a sparse image of 4 TiB made by mkfs.xfs from a proto
// file. Each new folder goes to the next of the four AGs, and an inode number carries its AG
// number above the AG-relative part (31 bits here), so the folders of AGs 2 and 3 and the
// files made in them are numbered above 2^32. Only the AG headers, the log and the few files
// take room on disk.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <random>

#include "fs/Analysis.h"
#include "fs/XfsTestImage.h"
#include "fs/xfs/XfsRead.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kImageBytes = 4ull << 40;
constexpr uint64_t kHighNumbers = 1ull << 32;

std::string RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string data(size, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    return data;
}

// What a sector-by-sector scan records (inode sectors, block-aligned directory data blocks),
// read only where the sparse image holds data.
void ScanDataRegions(const fs::path& image, const PartitionRecord& p, ScanResults& scan) {
    int fd = ::open(image.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string buffer;
    for (off_t at = ::lseek(fd, 0, SEEK_DATA); at >= 0 && static_cast<uint64_t>(at) < p.size;) {
        off_t end = ::lseek(fd, at, SEEK_HOLE);
        ASSERT_GT(end, at);
        buffer.resize(static_cast<size_t>(end - at));
        ASSERT_EQ(::pread(fd, buffer.data(), buffer.size(), at), static_cast<ssize_t>(buffer.size()));
        Bytes all(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size());
        for (uint64_t o = 0; o + 512 <= buffer.size(); o += 512) {
            const uint64_t pos = static_cast<uint64_t>(at) + o;
            if (pos == 0) continue;
            if (all.matches(o, "IN") && all.u8(o + 4) >= 1 && all.u8(o + 4) <= 3) {
                auto last = scan.xfsInodeRuns.empty() ? scan.xfsInodeRuns.end() : std::prev(scan.xfsInodeRuns.end());
                if (last != scan.xfsInodeRuns.end() && static_cast<uint64_t>(last->first) + last->second * 512ull == pos)
                    ++last->second;
                else
                    scan.xfsInodeRuns[static_cast<int64_t>(pos)] = 1;
            } else if (pos % p.blockSize == 0 && xfs::IsDirDataMagic(all.u32be(o))) {
                scan.xfsDirBlocks[static_cast<int64_t>(pos)] = 1;
            }
        }
        at = ::lseek(fd, end, SEEK_DATA);
    }
    ::close(fd);
}

class XfsHighInodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!RequireTool("mkfs.xfs")) GTEST_SKIP();
        // In every top folder: a file, a short-form folder and a folder of one directory block
        // holding another.
        for (int t = 0; t < 4; ++t) {
            const std::string top = fmt::format("top{}", t);
            Add(top + "/data.bin", RandomBytes(100000 + 4099 * t, t));
            for (const char* n : {"a", "b"}) Add(fmt::format("{}/short/{}", top, n), fmt::format("{} {}", top, n));
            for (int i = 0; i < 30; ++i) {
                Add(fmt::format("{}/block/entry_with_a_name_{:02}", top, i), fmt::format("{} entry {}", top, i));
                Add(fmt::format("{}/block/inner/inner_entry_{:02}", top, i), fmt::format("{} inner {}", top, i));
            }
        }
        // A 64 MiB log: the default one for 4 TiB would take 2 GiB on disk.
        ASSERT_TRUE(MakeXfsImage(image(), m_tmp / "src", {"-l", "size=64m"}, kImageBytes));
        m_partition = XfsPartitionFromImage(image());
        std::string reason;
        ASSERT_TRUE(xfs::MakeGeometry(m_partition, m_g, reason)) << reason;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove(image(), ec);
    }

    void Add(const std::string& rel, const std::string& content) {
        fs::create_directories((m_tmp / "src" / rel).parent_path());
        WriteFileBytes(m_tmp / "src" / rel, content);
        m_files[rel] = content;
    }
    fs::path image() const { return m_tmp / "big.img"; }

    // Key of every entry in the tree.
    static std::map<const XfsEntry*, uint64_t> Keys(const AnalysisContext& ctx) {
        std::map<const XfsEntry*, uint64_t> keys;
        for (const auto& [key, e] : ctx.xfsTree) keys[&e] = key;
        return keys;
    }

    void WipeMode(uint64_t ino) {
        std::fstream io(image(), std::ios::binary | std::ios::in | std::ios::out);
        io.seekp(static_cast<std::streamoff>(m_g.inodePosition(ino) + 2));
        io.write("\0\0", 2);
    }

    // Zeros the first directory block of a folder in extent form.
    void ZeroDirBlock(uint64_t ino) {
        std::fstream io(image(), std::ios::binary | std::ios::in | std::ios::out);
        std::vector<uint8_t> raw(m_g.inodeSize);
        io.seekg(static_cast<std::streamoff>(m_g.inodePosition(ino)));
        io.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
        xfs::Inode inode;
        ASSERT_TRUE(xfs::ParseInode(Bytes(raw.data(), raw.size()), m_g, inode));
        ASSERT_EQ(inode.format, xfs::kFormatExtents);
        std::vector<xfs::Extent> extents;
        xfs::CollectForkExtents(inode.fork, inode.extentCount, extents);
        ASSERT_FALSE(extents.empty());
        const uint64_t at = m_g.blockPosition(extents.front().block);
        ASSERT_NE(at, xfs::kBadPosition);
        io.seekp(static_cast<std::streamoff>(at));
        const std::string zeros(m_g.blockSize, '\0');
        io.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }

    TempDir m_tmp;
    std::map<std::string, std::string> m_files;
    PartitionRecord m_partition;
    xfs::Geometry m_g;
};

TEST_F(XfsHighInodeTest, NumbersAndParentsAbove2To32StayWhole) {
    XfsAnalysed a;
    AnalyseXfsImage(a, image(), &m_partition);
    ASSERT_TRUE(a.ok);
    auto paths = XfsPaths(a.ctx);
    auto keys = Keys(a.ctx);
    size_t highDirs = 0, highFiles = 0;
    for (const auto& [path, e] : paths) {
        if (path == "Root" || path == "Extra Found Files") continue;
        const uint64_t key = keys.at(e);
        const std::string parentPath = path.substr(0, path.rfind('/'));
        ASSERT_TRUE(paths.count(parentPath)) << path;
        EXPECT_EQ(e->parentNumber, keys.at(paths.at(parentPath))) << path;
        if (key >= kHighNumbers) ++(IsDirKind(e->kind) ? highDirs : highFiles);
        // The number and the inode's place agree both ways (AG number, AG block, slot).
        if (IsFileKind(e->kind)) {
            EXPECT_EQ(m_g.inodeNumber(e->inodePosition), key) << path;
        }
    }
    std::cout << "above 2^32: " << highDirs << " folders, " << highFiles << " files\n";
    EXPECT_GE(highDirs, 2u);
    EXPECT_GE(highFiles, 30u);
    for (const auto& [rel, content] : m_files) {
        ASSERT_TRUE(paths.count("Root/" + rel)) << rel;
        EXPECT_EQ(XfsFileBytes(a, *paths.at("Root/" + rel)), content) << rel;
    }
}

// A scanned copy with folder inodes lost in the upper AGs: each folder's directory block still
// names it ("."), its parent ("..") and its files, all numbered above 2^32.
TEST_F(XfsHighInodeTest, ScannedCopyPlacesLostFoldersUnderTheirHighParents) {
    // Folders are made in turn in the next AG: each top folder's "block" lies in AG 2 and
    // its "inner" in AG 3.
    const std::vector<std::string> high = {"top0", "top1"};
    {
        XfsAnalysed normal;
        AnalyseXfsImage(normal, image(), &m_partition);
        auto paths = XfsPaths(normal.ctx);
        auto keys = Keys(normal.ctx);
        for (const std::string& top : high)
            for (const char* folder : {"/block", "/block/inner"})
                ASSERT_GE(keys.at(paths.at("Root/" + top + folder)), kHighNumbers) << top << folder;
        // In the first: only the inner folder's inode is lost; its parent still names it.
        WipeMode(keys.at(paths.at("Root/" + high[0] + "/block/inner")));
        // In the second the parent's directory block is gone too: nothing names the inner
        // folder, its block's ".." alone says where it belongs.
        WipeMode(keys.at(paths.at("Root/" + high[1] + "/block/inner")));
        ZeroDirBlock(keys.at(paths.at("Root/" + high[1] + "/block")));
    }

    PartitionRecord copy = m_partition;
    copy.originCode = static_cast<uint8_t>(OriginCode::ScannedCopy);
    XfsAnalysed a;
    AnalyseXfsImage(a, image(), &copy);
    ScanDataRegions(image(), copy, a.device.scan);
    a.ok = AnalyseXfs(a.ctx, a.handle);
    ASSERT_TRUE(a.ok);
    auto paths = XfsPaths(a.ctx);
    for (const auto& [folder, shownAs] : {std::pair{high[0], "/block/inner/"}, std::pair{high[1], "/block/#Child1/"}})
        for (int i = 0; i < 30; ++i) {
            const std::string name = fmt::format("inner_entry_{:02}", i);
            const std::string path = "Root/" + folder + shownAs + name;
            ASSERT_TRUE(paths.count(path)) << path;
            EXPECT_EQ(XfsFileBytes(a, *paths.at(path)), m_files.at(folder + "/block/inner/" + name)) << path;
        }
}

}  // namespace
}  // namespace quendra::test
