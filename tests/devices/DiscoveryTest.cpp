#include <gtest/gtest.h>

#include <cerrno>

#include "devices/Discovery.h"
#include "support/TestSupport.h"

using namespace quendra;

TEST(FormatSize, PicksTheUnitByTheGigabyteValue) {
    const std::pair<int64_t, const char*> table[] = {
        {1 << 20, "1.0 MB"},          {1024, "1.0 KB"},           {2LL << 40, "2.0 TB"},
        {512LL << 20, "0.5 GB"},      {0, "0.0 KB"},              {100LL << 20, "100.0 MB"},
        {1LL << 30, "1.0 GB"},        {1LL << 40, "1024.0 GB"},   {107374, "104.9 KB"},  // G just below 0.0001
        {107375, "0.1 MB"},           {-2048, "-2.0 KB"},
    };
    for (auto [bytes, text] : table) EXPECT_EQ(FormatSize(bytes), text) << bytes;
}

TEST(FormatTimestamp, CountsCalendarDaysWithoutLeadingZeros) {
    const std::pair<int64_t, const char*> table[] = {
        {0, "1970-1-1 0:0:0"},
        {951782400, "2000-2-29 0:0:0"},
        {4107542399u, "2100-2-28 23:59:59"},  // 2100 is no leap year
        {4107542400u, "2100-3-1 0:0:0"},
        {94651509, "1972-12-31 12:5:9"},
        {1234567890, "2009-2-13 23:31:30"},
        {4294967295u, "2106-2-7 6:28:15"},
        // Linux times before 1970 and after 2106.
        {-1, "1969-12-31 23:59:59"},
        {-315619200, "1960-1-1 0:0:0"},
        {-2208988800ll, "1900-1-1 0:0:0"},
        {4294967296ll * 2, "2242-3-16 12:56:32"},
    };
    for (auto [seconds, text] : table) EXPECT_EQ(FormatTimestamp(seconds), text) << seconds;
}

TEST(DescriptorString, DecodesHexTextAndSwapsPairs) {
    struct Case {
        const char* in;
        bool swap;
        const char* out;
    };
    const Case table[] = {
        {"ATA     ", false, "ATA"},
        {"3132333435", false, "12345"},   // five bytes of hexadecimal text
        {"3132333435", true, "2143"},     // two swapped pairs, the odd fifth byte dropped
        {"4A4b", false, "JK"},            // either case
        {"2020202057442d3031", false, "WD-01"},
        {"4 41", false, "@A"},            // a blank reads as the digit 0
        {"410042", false, "A"},           // a zero byte ends the string
        {"1234", false, "1234"},          // 0x12 is not printable: the text itself
        {"WD-WCC4E1", true, "DWW-CCE4"},  // plain text is swapped too
        {"  Samsung SSD ", false, "Samsung SSD"},
        {"ab\x01", false, ""},            // not hex, and not printable either
        {"caf\xc3\xa9", false, ""},
        {"", true, ""},
    };
    for (const auto& c : table) EXPECT_EQ(DecodeDescriptorString(c.in, c.swap), c.out) << c.in;
}

namespace {
// A fake machine: image files as disks, some numbers left out.
struct Machine {
    test::TempDir dir;
    FakeDiskProvider provider;
    FakeDiskProvider::Disk& add(int number, std::size_t bytes = 4096) {
        auto& d = provider.disks[number];
        d.path = (dir / ("disk" + std::to_string(number))).string();
        test::WriteFileBytes(d.path, std::string(bytes, '\0'));
        d.size = bytes;
        d.descriptor = {"ATA     ", "Model" + std::to_string(number), "1.0", "SER" + std::to_string(number), false};
        return d;
    }
};
}  // namespace

TEST(EnumerateDisks, KeepsDriveNumbersAcrossGapsAndFailures) {
    Machine m;
    m.add(0).geometry = {1000, 255, 63};
    m.add(2).identifySerial = "  ATA-SERIAL  ";
    m.add(5).path = (m.dir / "absent").string();  // does not answer: skipped without a word
    m.add(7).descriptorError = EIO;               // answers, but cannot describe itself
    auto& d12 = m.add(12);
    d12.sizeError = ENOTTY;
    d12.geometryError = EIO;
    d12.descriptor.serial = "3132333435";  // hexadecimal text, pairs swapped
    d12.descriptor.serialPairsSwapped = true;

    DeviceList list(1);  // enumeration appends
    test::LogRecorder log;
    ASSERT_TRUE(EnumerateDisks(list, m.provider, &log));
    ASSERT_EQ(list.size(), 4u);
    const DeviceRecord &a = list[1], &b = list[2], &c = list[3];
    EXPECT_EQ(a.displayName, "ATAModel0SER01.00");
    EXPECT_EQ(b.displayName, "ATAModel2SER21.02");
    EXPECT_EQ(c.displayName, "ATAModel1221431.012");
    EXPECT_EQ(a.path, m.provider.disks[0].path);
    EXPECT_EQ(a.kind, DeviceKind::PhysicalDisk);
    EXPECT_EQ(a.vendor, "ATA");
    EXPECT_EQ(a.product, "Model0");
    EXPECT_EQ(a.revision, "1.0");
    EXPECT_EQ(a.sectorSize, 512u);
    EXPECT_EQ(a.size, 4096u);
    EXPECT_EQ(a.cylinders, 1000u);
    EXPECT_EQ(a.tracksPerCylinder, 255u);
    EXPECT_EQ(a.sectorsPerTrack, 63u);
    EXPECT_EQ(a.serial, "SER0");         // descriptor serial when identify is not permitted
    EXPECT_EQ(b.serial, "ATA-SERIAL");   // identify serial, trimmed
    EXPECT_EQ(c.serial, "1323334353");   // the raw descriptor text, its pairs put right
    EXPECT_EQ(c.size, 0u);
    EXPECT_EQ(c.cylinders, 0u);
    // Drive 7's descriptor and drive 12's size and geometry failures: one error record each.
    ASSERT_EQ(log.records.size(), 3u);
    for (const auto& r : log.records) {
        EXPECT_EQ(r.level, 3);
        EXPECT_EQ(r.title, "Error");
    }
    EXPECT_NE(log.records[0].text.find(m.provider.disks[7].path), std::string::npos);
}

// Enumeration passes over a drive it may not open; the window names it from this list.
TEST(EnumerateDisks, NamesTheDrivesRefusedForLackOfRights) {
    Machine m;
    m.add(0);
    m.add(1).openError = EACCES;
    m.add(2).openError = EPERM;
    m.add(3).openError = EIO;  // not answering is no question of rights
    DeviceList list;
    EnumerateDisks(list, m.provider, nullptr);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(DisksDeniedAccess(m.provider), (std::vector<std::string>{m.provider.disks[1].path, m.provider.disks[2].path}));
    m.provider.disks[1].openError = m.provider.disks[2].openError = 0;
    EXPECT_TRUE(DisksDeniedAccess(m.provider).empty());
}

TEST(EnumerateDisks, RunsOnThisMachine) {
    // Whatever this machine has (and whatever a normal user may open), enumeration ends and
    // every record is a numbered block device.
    DeviceList list;
    test::LogRecorder log;
    ASSERT_TRUE(EnumerateDisks(list, &log));
    for (const auto& d : list) {
        EXPECT_EQ(d.path.rfind("/dev/", 0), 0u) << d.path;
        EXPECT_EQ(d.kind, DeviceKind::PhysicalDisk);
        ASSERT_FALSE(d.displayName.empty());
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(d.displayName.back())));
    }
}

TEST(EnumerateDisks, NamesMountedPartitionsOfTheRightDrive) {
    auto disk = [](std::vector<uint64_t> starts) {
        DeviceRecord d;
        for (std::size_t i = 0; i < starts.size(); ++i) {
            PartitionRecord p;
            p.name = "Partition" + std::to_string(i);
            p.start = starts[i];
            d.partitions.push_back(p);
        }
        return d;
    };
    DeviceList list = {disk({1048576}), disk({1048576, 5 << 20}), disk({1048576, 5 << 20}), disk({0})};
    // Index 0 is an image, not a numbered disk; drives 2, 12 and 13.
    std::vector<NumberedDisk> disks = {{1, 2}, {2, 12}, {3, 13}};
    NameMountedPartitions(list, disks, {{"/mnt/data", 12, 5 << 20}, {"/", 13, 0}, {"/srv", 12, 1048576},
                                        {"/none", 4, 1048576}, {"/odd", 2, 4096}});
    EXPECT_EQ(list[0].partitions[0].name, "Partition0");
    EXPECT_EQ(list[1].partitions[0].name, "Partition0");  // drive 2 keeps its names
    EXPECT_EQ(list[1].partitions[1].name, "Partition1");
    EXPECT_EQ(list[2].partitions[0].name, "/srv");
    EXPECT_EQ(list[2].partitions[1].name, "/mnt/data");
    EXPECT_EQ(list[3].partitions[0].name, "/");
}

TEST(OpenImageFile, AppendsARawImageOrNothing) {
    test::TempDir dir;
    std::string path = (dir / "disk.vmdk").string();
    test::WriteFileBytes(path, std::string(1000, 'x'));  // shorter than any partition table read
    DeviceList list;
    EXPECT_FALSE(OpenImageFile((dir / "missing.img").string(), list));
    EXPECT_FALSE(OpenImageFile(dir.path().string(), list));  // a folder is no image
    EXPECT_TRUE(list.empty());
    ASSERT_TRUE(OpenImageFile(path, list));
    ASSERT_EQ(list.size(), 1u);
    const DeviceRecord& d = list[0];
    EXPECT_EQ(d.kind, DeviceKind::ImageFile);
    EXPECT_EQ(d.path, path);
    EXPECT_EQ(d.displayName, path);
    EXPECT_EQ(d.serial, "vmdk");
    EXPECT_EQ(d.size, 1000u);
    EXPECT_EQ(d.sectorSize, 512u);
    // No table and no file system: the whole device, one sector of it, is listed as Unknown.
    ASSERT_EQ(d.partitions.size(), 1u);
    EXPECT_EQ(d.partitions[0].fileSystem, "Unknown");
    EXPECT_EQ(d.partitions[0].size, 512u);
}

TEST(EnumerateDisks, FindsTheDriveNumberOfAPath) {
    Machine m;
    m.add(0);
    m.add(2);
    std::filesystem::create_symlink(m.provider.disks[2].path, m.dir / "by-id");
    EXPECT_EQ(DriveNumberOf(m.provider, m.provider.disks[2].path), 2);
    EXPECT_EQ(DriveNumberOf(m.provider, (m.dir / "by-id").string()), 2);
    EXPECT_EQ(DriveNumberOf(m.provider, (m.dir / "other").string()), -1);
    DeviceRecord d;
    DeviceList list;
    ASSERT_TRUE(DescribeDisk(m.provider, 2, d, list, nullptr));
    EXPECT_EQ(d.displayName, "ATAModel2SER21.02");
    EXPECT_FALSE(DescribeDisk(m.provider, 1, d, list, nullptr));
}

TEST(EnumerateDisks, NamesMountPointsOnRealTablesAndSizesWholeDisks) {
    ASSERT_TRUE(test::RequireTool("sfdisk"));
    ASSERT_TRUE(test::RequireTool("mkfs.ext4"));
    Machine m;
    // Drives 2 and 12 carry the same table: partitions at 1 MiB and 3 MiB.
    for (int n : {2, 12}) {
        auto& d = m.add(n, 8 << 20);
        ASSERT_TRUE(test::MustRun({"sh", "-ec", "printf 'label: dos\\nstart=2048,size=2048,type=83\\nstart=6144,size=4096,type=83\\n' | sfdisk -q \"$0\"", d.path}));
    }
    // Drive 3: a file system on the whole disk, no table.
    auto& whole = m.add(3, 8 << 20);
    ASSERT_TRUE(test::MustRun({"mkfs.ext4", "-q", "-F", whole.path}));
    m.add(4, 8 << 20);  // nothing on it at all
    m.provider.mounts = {{"/srv/data", 12, 1 << 20}, {"/", 3, 0}};

    DeviceList list;
    ASSERT_TRUE(EnumerateDisks(list, m.provider, nullptr));
    ASSERT_EQ(list.size(), 4u);
    const DeviceRecord &d2 = list[0], &d3 = list[1], &d4 = list[2], &d12 = list[3];
    ASSERT_EQ(d2.partitions.size(), 2u);
    ASSERT_EQ(d12.partitions.size(), 2u);
    EXPECT_EQ(d2.partitions[0].name.rfind("Partition", 0), 0u) << d2.partitions[0].name;
    EXPECT_EQ(d12.partitions[0].name, "/srv/data");
    EXPECT_EQ(d12.partitions[1].name, d2.partitions[1].name);
    ASSERT_EQ(d3.partitions.size(), 1u);
    EXPECT_EQ(d3.partitions[0].name, "/");
    EXPECT_EQ(d3.partitions[0].fileSystem, "Ext4");
    // The whole-device entry of a disk without table is as large as the disk: the size is
    // known before detection runs.
    ASSERT_EQ(d4.partitions.size(), 1u);
    EXPECT_EQ(d4.partitions[0].size, 8u << 20);
}
