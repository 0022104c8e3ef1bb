// The superblock tests the scans share, on copies that real tools wrote: every Ext group's
// backup and every XFS AG's header lead back to the file system's start.
#include <gtest/gtest.h>

#include "core/Bytes.h"
#include "formats/ExtFormat.h"
#include "formats/ReiserFormat.h"
#include "formats/XfsFormat.h"
#include "support/TestSupport.h"
#include "fs/reiser/ReiserFixture.h"

namespace quendra {
namespace {

// Position and length are bytes counted from the start of the image. The cast is needed because
// the image is held as char while Bytes takes uint8_t.
Bytes At(const std::string& raw, uint64_t position, uint64_t length) {
    return Bytes(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()).sub(position, length);
}

// Each case makes a fresh image, parses the primary superblock, then uses its fields to work out
// where group 1 begins and parses the copy there. Both must lead back to offset 0 of the image.
TEST(SuperblockTests, ExtBackupsNameTheirGroupAndLeadToTheStart) {
    ASSERT_TRUE(test::RequireTool("mke2fs"));
    test::TempDir dir;
    // args and size go to mke2fs; name, blockSize and blocksPerGroup are what the parsed primary
    // superblock must then report.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        uint64_t blockSize, blocksPerGroup;
        const char* name;
        const char* size;
    } cases[] = {
        {"ext4, 1 KiB blocks", {"-t", "ext4", "-b", "1024"}, 1024, 8192, "Ext4", "64M"},
        {"ext2, 4 KiB blocks, no sparse_super",
         {"-t", "ext2", "-b", "4096", "-O", "^sparse_super,^resize_inode", "-g", "1024"}, 4096, 1024, "Ext2", "64M"},
        // Groups count clusters: 8192 clusters of 16 blocks.
        {"bigalloc", {"-t", "ext4", "-b", "1024", "-O", "bigalloc", "-C", "16384"}, 1024, 8192 * 16, "Ext4", "300M"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string image = (dir / "e.img").string();
        std::vector<std::string> argv = {"mke2fs", "-q", "-F"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.insert(argv.end(), {image, c.size});
        // All cases write to the same path, so the old image goes first; otherwise bytes of the
        // previous layout could survive where mke2fs writes nothing.
        std::filesystem::remove(image);
        ASSERT_TRUE(test::MustRun(argv));
        std::string raw = test::ReadFileBytes(image);
        ext::Superblock primary;
        ASSERT_TRUE(ext::ParseSuperblock(At(raw, 1024, 1024), primary));
        EXPECT_STREQ(primary.name, c.name);
        EXPECT_EQ(primary.blockSize, c.blockSize);
        EXPECT_EQ(primary.blocksPerGroup, c.blocksPerGroup);
        EXPECT_EQ(primary.groupNumber, 0);
        // The primary lies 1024 bytes into its file system, so one met at 1024 + 3584 means a
        // start at 3584.
        EXPECT_EQ(primary.fileSystemStart(1024 + 7 * 512), 7u * 512);
        // Group 1 always carries a backup.
        uint64_t backup = (uint64_t{primary.firstDataBlock} + primary.blocksPerGroup) * primary.blockSize;
        // With 4 KiB blocks and 1024 blocks per group, first data block 0, the copy is read at
        // 1024 * 4096 = 4194304.
        ext::Superblock copy;
        ASSERT_TRUE(ext::ParseSuperblock(At(raw, backup, 1024), copy));
        EXPECT_EQ(copy.groupNumber, 1);
        EXPECT_EQ(copy.fileSystemStart(backup), 0u);
        // Moving the place where the copy is found by 1 MiB moves the start by the same 1 MiB.
        EXPECT_EQ(copy.fileSystemStart(backup + (1 << 20)), 1u << 20);
        // A group 1 copy cannot lie at offset 0, as its file system would begin before the device;
        // UINT64_MAX stands for no valid start.
        EXPECT_EQ(copy.fileSystemStart(0), UINT64_MAX);
        // A block of the file system that is no superblock.
        EXPECT_FALSE(ext::IsSuperblock(At(raw, backup + primary.blockSize, 1024)));
    }
}

TEST(SuperblockTests, XfsAgHeadersGiveTheirNumber) {
    ASSERT_TRUE(test::RequireTool("mkfs.xfs"));
    test::TempDir dir;
    std::string image = (dir / "x.img").string();
    // No size is passed to mkfs.xfs, so it takes the 64 MiB from the length of this file.
    ASSERT_TRUE(test::MustRun({"truncate", "-s", "64M", image}));
    // mkfs.xfs may refuse a file system this small unless these three test variables are set.
    ASSERT_TRUE(test::MustRun({"mkfs.xfs", "-q", "-f", "-d", "agcount=4", "-s", "size=4096", image},
                              {"TEST_DEV=1", "TEST_DIR=1", "QA_CHECK_FS=1"}));
    std::string raw = test::ReadFileBytes(image);
    xfs::Superblock primary;
    ASSERT_TRUE(xfs::ParseSuperblock(At(raw, 0, 3 * 4096), primary));
    EXPECT_EQ(primary.agNumber, 0u);
    EXPECT_EQ(primary.agCount, 4u);
    EXPECT_EQ(primary.sectorSize, 4096);
    // Four equal groups on 64 MiB put the headers at multiples of 16 MiB.
    uint64_t agBytes = uint64_t{primary.agBlocks} * primary.blockSize;
    for (uint32_t ag = 1; ag < 4; ++ag) {
        xfs::Superblock copy;
        ASSERT_TRUE(xfs::ParseSuperblock(At(raw, ag * agBytes, 3 * 4096), copy)) << ag;
        EXPECT_EQ(copy.agNumber, ag);
        EXPECT_EQ(copy.fileSystemStart(ag * agBytes + 4096), 4096u);
    }
    // The AG headers need the sectors after the superblock.
    EXPECT_FALSE(xfs::IsSuperblock(At(raw, 0, 4096)));
    // Starting one sector late puts another AG header where the superblock magic is expected.
    EXPECT_FALSE(xfs::IsSuperblock(At(raw, 4096, 3 * 4096)));
}

TEST(SuperblockTests, ReiserMagicAndFields) {
    test::TempDir dir;
    std::filesystem::path image = test::UnpackReiserImage(dir);
    ASSERT_FALSE(image.empty());
    std::string raw = test::ReadFileBytes(image);
    reiser::Superblock sb;
    ASSERT_TRUE(reiser::ParseSuperblock(At(raw, reiser::kSuperblockOffset, 4096), sb));
    EXPECT_EQ(sb.blockSize, 4096);
    // The blocks must cover the image exactly, which checks the count and the block size together.
    EXPECT_EQ(uint64_t{sb.blockCount} * sb.blockSize, raw.size());
    EXPECT_FALSE(reiser::IsSuperblock(At(raw, 0, 4096)));
}

}  // namespace
}  // namespace quendra
