// Regions as the region dialog makes them: named after the partitions before them, identified
// from their first bytes, kept as "Unknown" when those cannot be read.
#include <gtest/gtest.h>

#include <algorithm>

#include "devices/Device.h"
#include "devices/DeviceView.h"
#include "devices/Region.h"
#include "fs/robust/RobustSupport.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

TEST(Region, AnExt4AtItsStartIsIdentifiedAndSizedByItself) {
    TempDir dir;
    auto files = MakeSourceTree(dir / "tree");
    // 8192 blocks of 1024 bytes make an 8 MiB file system, the size the region must take over.
    ASSERT_TRUE(MakeExtSource(dir / "fs.img", dir / "tree", 1024, 8192));
    std::string bytes(1048576, '\0');
    bytes += ReadFileBytes(dir / "fs.img");
    // The disk is 1 + 8 + 4 = 13 MiB, so the 10 MiB asked for fits and is longer than the file
    // system. Only then does a size of 8 MiB show that it came from the file system.
    bytes.resize(bytes.size() + 4 * 1048576, '\0');
    DeviceRecord disk = MakeMemoryDevice(std::vector<uint8_t>(bytes.begin(), bytes.end()), {}, "disk");
    // Two empty records are enough to make the next region number 3.
    disk.partitions.resize(2);
    LogRecorder log;
    ASSERT_TRUE(CreateRegion(&log, disk, 1048576, 10 << 20));
    ASSERT_EQ(disk.partitions.size(), 3u);
    // This reference is not valid after the next CreateRegion, which may reallocate the vector;
    // the later checks call back() again.
    const PartitionRecord& r = disk.partitions.back();
    EXPECT_EQ(r.name, "Region3 On disk");
    EXPECT_EQ(r.label, "Region");
    EXPECT_EQ(r.devicePath, "disk");
    EXPECT_EQ(r.fileSystem, "Ext4");
    EXPECT_EQ(r.start, 1048576u);
    EXPECT_EQ(r.size, 8192u * 1024);
    EXPECT_EQ(r.blockSize, 1024u);
    EXPECT_EQ(r.originCode, 0);
    EXPECT_TRUE(log.records.empty());

    // Nothing recognisable: "Unknown" with the size asked for.
    ASSERT_TRUE(CreateRegion(&log, disk, 512, 4096));
    EXPECT_EQ(disk.partitions.back().name, "Region4 On disk");
    EXPECT_EQ(disk.partitions.back().fileSystem, "Unknown");
    EXPECT_EQ(disk.partitions.back().size, 4096u);
    EXPECT_EQ(disk.partitions.back().metadataPosition, 0u);
}

TEST(Region, AFailedReadKeepsTheRegionAndAFailedOpenMakesNone) {
    // Sector 8 is the one that fails to read, and 8 * 512 = 4096 is where the region starts.
    DeviceRecord disk = MakeMemoryDevice(std::vector<uint8_t>(1 << 20, 0), {8}, "bad");
    LogRecorder log;
    ASSERT_TRUE(CreateRegion(&log, disk, 4096, 8192));
    ASSERT_EQ(disk.partitions.size(), 1u);
    EXPECT_EQ(disk.partitions[0].fileSystem, "Unknown");
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].title, "error");
    EXPECT_EQ(log.records[0].text, "读取设备失败: bad,4096");

    DeviceRecord missing;
    missing.kind = DeviceKind::ImageFile;
    missing.path = missing.displayName = "/nonexistent/quendra.img";
    // Clearing the log makes the count of 1 below belong to the failed open alone.
    log.records.clear();
    EXPECT_FALSE(CreateRegion(&log, missing, 0, 512));
    EXPECT_TRUE(missing.partitions.empty());
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].text, "打开/创建设备失败:/nonexistent/quendra.img (No such file or directory)");
}

TEST(Region, FitsOnlyNonEmptyRangesEndingBeforeTheDeviceEnd) {
    // The end must stay below the device size: 0 + 1000 is refused and 0 + 999 accepted.
    EXPECT_FALSE(RegionFits(1000, 0, 1000));
    EXPECT_TRUE(RegionFits(1000, 0, 999));
    EXPECT_FALSE(RegionFits(1000, 10, 0));
    EXPECT_FALSE(RegionFits(1000, 1000, 1));
    // 1 + UINT64_MAX wraps to 0, which a plain sum would take for a fitting end.
    EXPECT_FALSE(RegionFits(1000, 1, UINT64_MAX));
}

}  // namespace
}  // namespace quendra::test

namespace quendra::test {
namespace {

// The view's sectors are 512 bytes whatever the device's sector size; a read that fails or
// comes back short leaves zeros, not the bytes of the read before.
TEST(DeviceView, PositionsAndWhatAReadLeavesInTheBuffer) {
    PartitionRecord p;
    p.start = 1048576;
    p.sectorSize = 2048;
    // 1048576 + 2 * 512; counting in the partition's 2048-byte sectors would give 1052672.
    EXPECT_EQ(DeviceViewPosition(2, &p), 1049600u);
    EXPECT_EQ(DeviceViewPosition(1, nullptr), 512u);
    // Twice UINT64_MAX overflows, so the position is clamped instead of wrapping to a low address.
    EXPECT_EQ(DeviceViewPosition(UINT64_MAX / 256, &p), UINT64_MAX);

    std::vector<uint8_t> bytes(8192);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    DeviceRecord device = MakeMemoryDevice(bytes, {12}, "mem");
    // The 0xEE fill makes any byte the read leaves untouched visible.
    std::vector<uint8_t> buffer(4096, 0xEE);
    uint32_t got = 0;
    LogRecorder log;
    ASSERT_TRUE(ReadDeviceView(&log, device, 512, buffer, got));
    EXPECT_EQ(got, 4096u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), bytes.begin() + 512));
    // A failed read still returns true; callers must look at got. The buffer held the previous
    // read's bytes, so the zeros show it was cleared.
    ASSERT_TRUE(ReadDeviceView(&log, device, 6144, buffer, got));  // sector 12 fails: nothing read
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), 4096);
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].text, "读取设备失败: mem,6144");
    // 7680 + 512 = 8192 is the device end, so the other 3584 bytes of the buffer must be zero.
    ASSERT_TRUE(ReadDeviceView(&log, device, 7680, buffer, got));  // the device ends after 512 bytes
    EXPECT_EQ(got, 512u);
    EXPECT_EQ(std::count(buffer.begin() + 512, buffer.end(), 0), 4096 - 512);
}

}  // namespace
}  // namespace quendra::test
