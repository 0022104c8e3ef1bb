// The one analysis call of the front ends: dispatch by file-system name, reset of one kind only,
// the open failure, and the carved pseudo partition built from the scan results.
#include <gtest/gtest.h>

#include "fs/AnalysePartition.h"
#include "support/TestSupport.h"

namespace quendra {
namespace {

bool Logged(const test::LogRecorder& log, uint8_t level, const std::string& title, const std::string& text) {
    for (const auto& r : log.records)
        if (r.level == level && r.title == title && r.text == text) return true;
    return false;
}

struct Partition {
    test::TempDir dir;
    DeviceRecord device;
    PartitionRecord partition;
    AnalysisContext ctx;
    test::LogRecorder log;
    Partition() {
        device.kind = DeviceKind::ImageFile;
        device.path = (dir / "disk.img").string();
        device.displayName = "disk.img";
        device.sectorSize = 512;
        test::WriteFileBytes(device.path, std::string(1 << 20, '\0'));
        partition.sectorSize = 512;
        partition.size = 1 << 20;
        ctx.device = &device;
        ctx.partition = &partition;
        ctx.log = &log;
    }
};

TEST(AnalysePartition, RefusesOtherFileSystemsAndReportsOpenFailures) {
    Partition s;
    s.partition.fileSystem = "NTFS";
    EXPECT_FALSE(AnalysePartition(s.ctx, FilterSettings{}, 0));
    EXPECT_TRUE(Logged(s.log, 2, "waring", "不是有效的Linux分区"));

    s.partition.fileSystem = "Ext4";
    s.device.path = (s.dir / "gone.img").string();
    EXPECT_FALSE(AnalysePartition(s.ctx, FilterSettings{}, 0));
    EXPECT_TRUE(Logged(s.log, 3, "error", "打开/创建设备失败:disk.img (No such file or directory)"));
}

TEST(AnalysePartition, ResetsOnlyTheKindItAnalyses) {
    Partition s;
    s.ctx.xfsTree.emplace(128, XfsEntry{});
    s.ctx.extTree.emplace(99, ExtEntry{});
    s.ctx.visitedBlocks.insert(4096);
    s.partition.fileSystem = "Ext2";
    s.partition.blockSize = 1024;
    AnalysePartition(s.ctx, FilterSettings{}, 0);  // an all-zero image: nothing to find
    EXPECT_EQ(s.ctx.extTree.count(99), 0u);
    EXPECT_EQ(s.ctx.xfsTree.size(), 1u);
    EXPECT_EQ(s.ctx.visitedBlocks.count(4096), 0u);
}

TEST(AnalysePartition, CarvedPseudoPartitionIsBuiltFromTheHitsAndMarked) {
    Partition s;
    s.partition.fileSystem = "FILETYPE";
    s.partition.originCode = 16;
    s.device.scan.carvingHits[4096] = {0, 100};   // JPG
    s.device.scan.carvingHits[8192] = {22, 0};    // PDF, up to the end of the partition
    FilterSettings settings;
    settings.maximumSize = 1000;
    ASSERT_TRUE(AnalysePartition(s.ctx, settings, 5));
    auto top = TopLevelEntries(s.ctx, FsKind::Carved);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(EntryName(top[0]), "Root");
    // The marking pass ran with the window's settings: of the files only the small JPG is
    // selected; folders pass on their own (no size test), so the PDF folder shows empty.
    EXPECT_EQ(Statistics(top, 5), (EntryStatistics{3, 1, 100}));
}

}  // namespace
}  // namespace quendra
