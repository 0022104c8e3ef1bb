#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <numeric>

#include "devices/Device.h"
#include "devices/DeviceSources.h"
#include "support/TestSupport.h"

namespace quendra {
namespace {

using test::TempDir;

std::vector<uint8_t> Counting(size_t n) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), uint8_t{0});
    return v;
}

// The end of a device and a failing read both come back as a short count; only the error
// tells them apart.
TEST(ByteSource, EndOfDeviceAndFailuresAreToldApartForEveryKind) {
    TempDir dir;
    std::string path = (dir / "img").string();
    test::WriteFileBytes(path, std::string(4096, 'x'));
    DeviceRecord image;
    image.kind = DeviceKind::ImageFile;
    image.path = image.displayName = path;
    DeviceHandle h(&image);
    ASSERT_TRUE(OpenDevice(h));
    std::vector<uint8_t> buf(8192);
    ReadResult tail = ReadDeviceResult(h, buf.data(), 1024, 3584);
    EXPECT_EQ(tail.bytes, 512u);
    EXPECT_FALSE(tail.failed());
    ReadResult beyond = ReadDeviceResult(h, buf.data(), 512, 8192);
    EXPECT_EQ(beyond.bytes, 0u);
    EXPECT_FALSE(beyond.failed());
    EXPECT_EQ(ReadDevice(h, buf.data(), 512, 8192), 0u);  // the old contract: 0 either way
    CloseDevice(h);
    ReadResult closed = ReadDeviceResult(h, buf.data(), 512, 0);
    EXPECT_EQ(closed.error, ReadError::NotOpen);

    // A descriptor the system refuses to read (a folder) is an I/O error with its errno.
    int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    ReadResult refused = FileSource(folder).read(buf.data(), 512, 0);
    ::close(folder);
    EXPECT_EQ(refused.error, ReadError::Io);
    EXPECT_EQ(refused.osError, EISDIR);

    DeviceRecord unknown;
    unknown.kind = static_cast<DeviceKind>(7);
    DeviceHandle u(&unknown);
    EXPECT_EQ(ReadDeviceResult(u, buf.data(), 512, 0).error, ReadError::Refused);
}

TEST(ByteSource, RegionsAndFaultsOverMemory) {
    auto bytes = std::make_shared<const std::vector<uint8_t>>(Counting(8192));
    MemorySource memory(bytes);
    RegionSource region(memory, 1024, 2048);
    std::vector<uint8_t> buf(4096, 0xEE);
    ReadResult r = region.read(buf.data(), 4096, 1536);
    EXPECT_EQ(r.bytes, 512u);  // the region ends there
    EXPECT_FALSE(r.failed());
    EXPECT_EQ(buf[0], uint8_t(2560 % 256));
    EXPECT_EQ(region.read(buf.data(), 512, 2048).bytes, 0u);

    auto faulty = std::make_shared<FaultSource>(std::make_shared<MemorySource>(bytes));
    faulty->failingSectors = {4};
    faulty->stopAt = 6000;
    struct Case {
        uint64_t position;
        uint32_t length;
        uint32_t bytes;
        bool failed;
    } cases[] = {
        {0, 2048, 2048, false},    // before the bad sector
        {1536, 1024, 0, true},     // touches sector 4: nothing comes back
        {2560, 512, 512, false},   // just after it
        {5120, 2048, 880, true},   // the bytes before the stop, then the error
        {6144, 512, 0, true},      // after the stop
    };
    DeviceRecord device = MakeSourceDevice(faulty, 8192);
    DeviceRecord copy = device;  // copies read the same source
    DeviceHandle h(&copy);
    ASSERT_TRUE(OpenDevice(h));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        ReadResult got = ReadDeviceResult(h, buf.data(), c.length, c.position);
        EXPECT_EQ(got.bytes, c.bytes);
        EXPECT_EQ(got.failed(), c.failed);
        if (c.failed) {
            EXPECT_EQ(got.osError, EIO);
        }
        if (got.bytes) {
            EXPECT_EQ(buf[0], uint8_t(c.position % 256));
        }
    }
    EXPECT_EQ(faulty->reads, std::size(cases));
    EXPECT_TRUE(CloseDevice(h));

    // The bad sectors of a memory device behave as they always did.
    DeviceRecord old = MakeMemoryDevice(Counting(4096), {2});
    DeviceHandle m(&old);
    ASSERT_TRUE(OpenDevice(m));
    EXPECT_EQ(ReadDevice(m, buf.data(), 1024, 512), 0u);
    EXPECT_EQ(ReadDeviceResult(m, buf.data(), 1024, 512).error, ReadError::Io);
    EXPECT_EQ(ReadDevice(m, buf.data(), 512, 1536), 512u);
}

// A RAID of one member and one data column: a cycle longer than 2^16 stripes has rows the
// layout's 16-bit keys cannot name. Such a position must fail; folded onto row 0 it would
// return another stripe's bytes as these.
TEST(ByteSource, RaidRowsAndColumnsBeyondWhatTheLayoutNamesFail) {
    TempDir dir;
    std::string member = (dir / "m0").string();
    constexpr uint32_t kB = 512;
    {
        // A sparse member large enough for row 65536's address.
        int fd = ::open(member.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, (70000ull + 2) * kB), 0);
        const char mark[] = "row0";
        ASSERT_EQ(::pwrite(fd, mark, 4, 0), 4);
        ::close(fd);
    }
    DeviceRecord raid;
    raid.kind = DeviceKind::VirtualRaid;
    raid.displayName = "Virtual Raid0";
    raid.blockSize = kB;
    raid.stripeBytes = kB;
    raid.cycleBytes = 70000u * kB;
    raid.size = raid.cycleBytes;
    RaidRow row;
    RaidCell cell;
    cell.memberPath = member;
    row.cells.emplace(0, cell);
    raid.layout.emplace(0, row);
    DeviceHandle h(&raid);
    ASSERT_TRUE(OpenDevice(h));
    std::vector<uint8_t> buf(kB);
    ReadResult first = ReadDeviceResult(h, buf.data(), kB, 0);
    EXPECT_EQ(first.bytes, kB);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 4), "row0");
    ReadResult last = ReadDeviceResult(h, buf.data(), kB, 65535ull * kB);  // no row 65535: fails too
    EXPECT_EQ(last.bytes, 0u);
    ReadResult beyond = ReadDeviceResult(h, buf.data(), kB, 65536ull * kB);
    EXPECT_EQ(beyond.bytes, 0u);
    EXPECT_EQ(beyond.error, ReadError::BeyondLayout);
    CloseDevice(h);

    // Columns: a stripe of more than 2^16 blocks.
    raid.stripeBytes = raid.cycleBytes;
    ASSERT_TRUE(OpenDevice(h));
    ReadResult wide = ReadDeviceResult(h, buf.data(), kB, 0);
    EXPECT_EQ(wide.bytes, 0u);
    EXPECT_EQ(wide.error, ReadError::BeyondLayout);
    CloseDevice(h);
}

}  // namespace
}  // namespace quendra
