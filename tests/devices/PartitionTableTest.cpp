// Partition tables and superblocks built byte by byte (the layouts no tool here writes, and
// damaged ones), read from an in-memory device.
#include <gtest/gtest.h>

#include <set>

#include "devices/Device.h"
#include "devices/PartitionTable.h"
#include "platform/CodePage.h"
#include "support/TestSupport.h"

using namespace quendra;

namespace {

// Unit of the sector numbers in these tests; the Apple map test uses its own block size for
// positions on the device.
constexpr uint64_t kSector = 512;

// A zero-filled disk that the tests write fields into. All writers go through at(), so an offset
// beyond the image throws instead of corrupting memory.
struct Image {
    std::vector<uint8_t> bytes;
    explicit Image(uint64_t size) : bytes(size) {}
    void u8(uint64_t at, uint8_t v) { bytes.at(at) = v; }
    // Writes the low n bytes of v, lowest first: le(at, 0x1234, 2) stores 34 12. Higher bytes are
    // cut off without notice, and n may be at most 8.
    void le(uint64_t at, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
    }
    // The same with the highest byte first, for the Apple, HFS and JFS structures: be(2, 2048, 2)
    // stores 08 00.
    void be(uint64_t at, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes.at(at + i) = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
    }
    void text(uint64_t at, std::string_view s) {
        for (size_t i = 0; i < s.size(); ++i) bytes.at(at + i) = static_cast<uint8_t>(s[i]);
    }
    void bootSignature(uint64_t sector) {
        u8(sector * kSector + 510, 0x55);
        u8(sector * kSector + 511, 0xAA);
    }
    // One 16-byte MBR/EBR entry in the table of the given sector.
    void entry(uint64_t sector, int index, uint8_t type, uint32_t first, uint32_t count) {
        // index runs from 0 to 3; a fifth entry would begin at 446 + 64 = 510, on top of the
        // signature. The boot flag and the CHS fields are left as they were.
        uint64_t at = sector * kSector + 0x1BE + 16 * index;
        u8(at + 4, type);
        le(at + 8, first, 4);
        le(at + 12, count, 4);
        // Any entry makes its sector a valid table sector, so a test that wants a broken signature
        // has to damage it after its last entry() call.
        bootSignature(sector);
    }
};

struct Detected {
    bool ok = false;
    DeviceRecord device;
};

// Runs open, detect and close on a device made from the image. The image is const, so a test can
// patch it and detect again. badSectors lists the sectors whose reads fail.
Detected Detect(const Image& image, std::set<uint64_t> badSectors = {}) {
    Detected d;
    d.device = MakeMemoryDevice(image.bytes, std::move(badSectors));
    DeviceList list;
    // The handle points at d.device, so detection updates the record that is returned, and the
    // handle is closed before d leaves the function.
    DeviceHandle handle(&d.device);
    EXPECT_TRUE(OpenDevice(handle));
    d.ok = DetectPartitions(d.device, list, handle);
    CloseDevice(handle);
    return d;
}

// Converts to 512-byte sectors whatever the device's own sector size is, so that expectations can
// repeat the numbers given to entry().
std::vector<uint64_t> Starts(const DeviceRecord& d) {
    std::vector<uint64_t> out;
    for (const auto& p : d.partitions) out.push_back(p.start / kSector);
    return out;
}

// A minimal NTFS boot sector (no MFT behind it).
void PutNtfsBoot(Image& img, uint64_t at) {
    img.bytes.at(at) = 0xEB;
    img.bytes.at(at + 1) = 0x52;
    img.bytes.at(at + 2) = 0x90;
    img.text(at + 3, "NTFS    ");
    // 512 bytes per sector and 8 sectors per cluster give clusters of 4096 bytes. The volume has
    // 4095 sectors, its MFT is at cluster 4 (byte 16384) and the MFT copy at cluster 2 (byte
    // 8192).
    img.le(at + 0x0B, 512, 2);
    img.u8(at + 0x0D, 8);
    img.le(at + 0x1C, 63, 4);
    img.le(at + 0x28, 4095, 8);
    img.le(at + 0x30, 4, 8);
    img.le(at + 0x38, 2, 8);
    // A negative size byte is an exponent: 0xF6 is -10 as a signed byte, so a record has 2^10 =
    // 1024 bytes. A positive one, as in the next field, counts clusters.
    img.u8(at + 0x40, 0xF6);  // 2^10-byte records
    img.u8(at + 0x44, 1);     // one-cluster index blocks
    img.u8(at + 510, 0x55);
    img.u8(at + 511, 0xAA);
}

}  // namespace

TEST(DetectPartitions, SectorZeroDecidesBetweenTableBootSectorAndOtherLabels) {
    // An empty starts list means that nothing is listed, while {0} means one partition covering
    // the device. fileSystem is null where there is no partition to look at.
    struct Case {
        const char* what;
        void (*build)(Image&);
        std::vector<uint64_t> starts;
        const char* fileSystem;
    } cases[] = {
        {"MBR behind a boot loader's EB 63 90",
         [](Image& i) {
             // These jump bytes could also open a file system's boot sector, but the table in the
             // sector still has to be read.
             i.u8(0, 0xEB), i.u8(1, 0x63), i.u8(2, 0x90);
             i.entry(0, 0, 0x83, 2048, 2048);
         },
         {2048}, "Unknown"},
        {"NTFS boot sector on the whole device", [](Image& i) { PutNtfsBoot(i, 0); }, {0}, "NTFS"},
        {"FAT-style near jump with 512-byte sectors",
         [](Image& i) {
             // Byte 12 is the high byte of the 16-bit sector size at offset 11, so 2 there means
             // 0x0200 = 512. Together with the jump this makes the sector a boot sector.
             i.u8(0, 0xE9), i.u8(12, 2);
             i.entry(0, 0, 0x83, 2048, 2048);  // a table in this sector is ignored
         },
         {0}, "Unknown"},
        {"LVM physical volume", [](Image& i) { i.text(512, "LABELONE"); }, {}, nullptr},
        {"Sun label",
         [](Image& i) {
             // The two magic numbers of the Sun label, at offsets 508 and 188. No 55 AA signature
             // is written, so the sector holds no MBR table.
             i.le(508, 0xBEDA, 2);
             i.le(188, 0xEEDE0D60, 4);
         },
         {}, nullptr},
        {"nothing at all", [](Image&) {}, {0}, "Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Image img(4 << 20);
        c.build(img);
        Detected d = Detect(img);
        EXPECT_TRUE(d.ok);
        // The whole device as one partition means no partition table.
        const bool whole = c.starts == std::vector<uint64_t>{0};
        // The labels that list nothing still report kSchemeMbr. kSchemeNone is kept for the device
        // treated as a single partition.
        EXPECT_EQ(d.device.partitionScheme, whole ? kSchemeNone : kSchemeMbr);
        EXPECT_EQ(Starts(d.device), c.starts);
        // The null test comes first because comparing a string with a null pointer is undefined.
        if (c.fileSystem && !d.device.partitions.empty()) {
            EXPECT_EQ(d.device.partitions[0].fileSystem, c.fileSystem);
            EXPECT_EQ(d.device.partitions[0].name, "Partition0");
        }
    }
    // The NTFS fields come from its boot sector.
    Image img(4 << 20);
    PutNtfsBoot(img, 0);
    PartitionRecord ntfs = Detect(img).device.partitions.at(0);
    EXPECT_EQ(ntfs.blockSize, 4096u);
    // The size comes from the boot sector's 4095 sectors and not from the 4 MiB device.
    EXPECT_EQ(ntfs.size, 4095u * 512);
    EXPECT_EQ(ntfs.metadataSize, 1024u);
    EXPECT_EQ(ntfs.metadataCount, 4096u);
    EXPECT_EQ(ntfs.metadataPosition, 4u * 4096);
    EXPECT_EQ(ntfs.extraPosition, 2u * 4096);
    EXPECT_EQ(ntfs.label, "");  // no $Volume record behind it
}

TEST(DetectPartitions, ExtendedChainsAreWalkedDepthFirstAndLoopsEnd) {
    // Sector numbers of the two extended boot records. Links count from the first one, so the link
    // to the second holds 10240 - 2048 = 8192.
    constexpr uint32_t kExt = 2048, kEbr2 = 10240;
    Image img(12 << 20);
    img.entry(0, 0, 0x83, 20000, 100);  // a primary after the extended partition in the table
    img.entry(0, 1, 0x0F, kExt, 20000);
    img.entry(0, 0, 0x83, 20000, 100);
    // First EBR: its link comes before its own logical, so the next EBR's logical is found first.
    img.entry(kExt, 0, 0x05, kEbr2 - kExt, 4096);
    // This logical therefore starts at 2048 + 2048 = 4096, and the one in the second EBR at 10240
    // + 2048 = 12288.
    img.entry(kExt, 1, 0x83, 2048, 1000);  // logical entries count from their own EBR
    img.entry(kEbr2, 0, 0x83, 2048, 1000);
    img.entry(kEbr2, 1, 0x05, 0, 4096);      // back to the first EBR
    img.entry(kEbr2, 2, 0x05, kEbr2 - kExt, 4096);  // and to itself
    img.entry(kEbr2, 3, 0x82, 4000, 100);   // swap: not listed
    Detected d = Detect(img);
    EXPECT_TRUE(d.ok);
    // Sector 12288 comes before 4096 because the link in entry 0 is followed to its end before
    // entry 1 is looked at. Neither backward link lists anything twice.
    EXPECT_EQ(Starts(d.device), (std::vector<uint64_t>{20000, kEbr2 + 2048, kExt + 2048}));
    for (size_t i = 0; i < d.device.partitions.size(); ++i)
        EXPECT_EQ(d.device.partitions[i].name, "Partition" + std::to_string(i));
    EXPECT_EQ(d.device.partitions[1].size, 1000u * kSector);

    // An EBR without 55 AA ends its chain.
    img.u8(kEbr2 * kSector + 511, 0);
    EXPECT_EQ(Starts(Detect(img).device), (std::vector<uint64_t>{20000, kExt + 2048}));
}

TEST(DetectPartitions, GptEntriesAreBoundedByTheirHeader) {
    struct Case {
        uint32_t count, entrySize;
        size_t listed;
    } cases[] = {
        {3, 128, 2},  {3, 256, 2},          // entries at their own stride
        {129, 128, 2},                      // more than the classic table: those that fit are read
        {3, 0, 0},    {3, 64, 0}, {3, 0xFFFFFFFF, 0},  // entry sizes that cannot be right
        {0, 128, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " x " << c.entrySize);
        Image img(8 << 20);
        // The protective entry of type 0xEE sends detection on to the GPT header in sector 1.
        img.entry(0, 0, 0xEE, 1, 0xFFFFFFFF);
        img.text(512, "EFI PART");
        // The header gets its signature, entry count and entry size, and its other fields stay
        // zero. The entries themselves begin at byte 1024, in sector 2.
        img.le(512 + 0x50, c.count, 4);
        img.le(512 + 0x54, c.entrySize, 4);
        // For the impossible sizes the entries are laid out at the usual 128 bytes. Readable
        // entries are then present, and an empty listing shows that the header's size was refused.
        uint64_t stride = c.entrySize >= 128 && c.entrySize <= 4096 ? c.entrySize : 128;
        // Fills in the first and last sector at 0x20 and 0x28 and leaves the type GUID zero. With
        // a stride of 256, entry 2 has its first sector at 1024 + 512 + 32 = 1568.
        auto part = [&](int i, uint64_t first, uint64_t last) {
            img.le(1024 + i * stride + 0x20, first, 8);
            img.le(1024 + i * stride + 0x28, last, 8);
        };
        part(0, 2048, 4095);
        part(1, 6000, 6000);  // last not above first: skipped
        part(2, 8192, 9999);
        Detected d = Detect(img);
        EXPECT_EQ(d.device.partitionScheme, 2u);
        ASSERT_EQ(d.device.partitions.size(), c.listed);
        if (c.listed) {
            EXPECT_EQ(Starts(d.device), (std::vector<uint64_t>{2048, 8192}));
            // The last sector is included: 4095 - 2048 + 1 = 2048. The skipped entry takes no
            // number, so the third one is named Partition1.
            EXPECT_EQ(d.device.partitions[0].size, 2048u * kSector);
            EXPECT_EQ(d.device.partitions[1].name, "Partition1");
        }
    }
}

TEST(DetectPartitions, AppleMapSwitchesTheDeviceToItsBlockSize) {
    constexpr uint64_t kBlock = 2048;
    Image img(2 << 20);
    // The driver descriptor in block 0 gives the block size and the number of blocks, both
    // big-endian. The device size becomes 1000 * 2048 = 2048000 bytes, less than the 2 MiB image.
    img.text(0, "ER");
    img.be(2, kBlock, 2);
    img.be(4, 1000, 4);
    // Writes one map entry. The block number and the start and count fields are in units of
    // kBlock, so they would point to the wrong bytes if the device kept 512-byte sectors.
    auto entry = [&](uint64_t block, const char* type, uint32_t start, uint32_t count) {
        img.text(block * kBlock, "PM");
        img.be(block * kBlock + 4, 4, 4);  // entries in the map
        img.be(block * kBlock + 8, start, 4);
        img.be(block * kBlock + 12, count, 4);
        img.text(block * kBlock + 0x30, type);
    };
    // The map's entry for itself and the Apple_Free entry are not listed, which leaves two
    // partitions out of four.
    entry(1, "Apple_partition_map", 1, 4);
    entry(2, "Apple_HFS", 16, 300);
    entry(3, "Apple_Free", 400, 100);
    entry(4, "Apple_HFS", 500, 100);
    // HFS+ volume header at 1024 into block 16.
    uint64_t h = 16 * kBlock + 1024;
    img.text(h, "H+");
    img.be(h + 2, 4, 2);
    img.be(h + 0x0C, 7, 4);
    img.be(h + 0x28, 4096, 4);
    img.be(h + 0x2C, 150, 4);
    img.be(h + 0x30, 20, 4);
    // A plain HFS volume with a Pascal-string name at block 500.
    h = 500 * kBlock + 1024;
    img.text(h, "BD");
    img.be(h + 0x12, 90, 2);
    img.be(h + 0x14, 1024, 4);
    img.be(h + 0x1C, 5, 2);
    // Length byte of the Pascal string; it must equal the number of characters in "Mac HD".
    img.u8(h + 0x24, 6);
    img.text(h + 0x25, "Mac HD");
    Detected d = Detect(img);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.device.partitionScheme, 1u);
    EXPECT_EQ(d.device.sectorSize, kBlock);
    EXPECT_EQ(d.device.size, 1000u * kBlock);
    ASSERT_EQ(d.device.partitions.size(), 2u);
    const PartitionRecord& plus = d.device.partitions[0];
    EXPECT_EQ(plus.fileSystem, "HFS+");
    EXPECT_EQ(plus.start, 16u * kBlock);
    EXPECT_EQ(plus.sectorSize, kBlock);
    EXPECT_EQ(plus.blockSize, 4096u);
    // 150 blocks of 4096 bytes are 614400 bytes, just the map entry's 300 blocks of 2048.
    EXPECT_EQ(plus.size, 150u * 4096);
    EXPECT_EQ(plus.metadataCount, 7u);
    EXPECT_EQ(plus.metadataPosition, kUnsetPosition);
    const PartitionRecord& hfs = d.device.partitions[1];
    EXPECT_EQ(hfs.name, "Partition1");
    EXPECT_EQ(hfs.fileSystem, "HFS");
    EXPECT_EQ(hfs.start, 500u * kBlock);
    EXPECT_EQ(hfs.size, 90u * 1024);
    EXPECT_EQ(hfs.clusterBase, 5u * kBlock);
    EXPECT_EQ(hfs.label, "Mac HD");

    // A block size that is no sector size lists nothing and leaves the device as it was.
    for (uint16_t bad : {0, 1000, 65535}) {
        SCOPED_TRACE(bad);
        // Only the block size is overwritten. The map and both volumes stay in place, so the empty
        // listing is due to that field alone.
        img.be(2, bad, 2);
        Detected b = Detect(img);
        EXPECT_TRUE(b.ok);
        EXPECT_TRUE(b.device.partitions.empty());
        EXPECT_EQ(b.device.sectorSize, kSector);
        // The device keeps the full image size, not the size worked out from the descriptor's
        // block count.
        EXPECT_EQ(b.device.size, img.bytes.size());
    }
}

TEST(DetectPartitions, SystemVLabelListsTaggedSlicesAndProbesForVxfs) {
    Image img(24 << 20);
    img.entry(0, 0, 0x63, 2048, 30000);   // with a label
    img.entry(0, 1, 0x63, 32768, 4000);   // without one
    img.entry(0, 2, 0x63, 40000, 4000);   // a label whose sector size is 0
    // Writes a label into sector 29 of a partition, with both magic numbers, the sector size and
    // the base sector, and returns the byte offset of the slice table behind it. For first = 2048
    // the label is at 2077 * 512 = 1063424.
    auto label = [&](uint64_t first, uint32_t unit, uint32_t base) {
        uint64_t at = (first + 29) * kSector;
        img.le(at + 4, 0xCA5E600D, 4);
        img.le(at + 156, 0x600DDEEE, 4);
        img.le(at + 36, unit, 4);
        img.le(at + 40, base, 4);
        return at + 216;
    };
    // A slice takes 12 bytes: a 16-bit tag, then the start and size in sectors. Starts count from
    // the label's base sector, so start 100 with base 2048 is sector 2148.
    auto slot = [&](uint64_t slots, int i, uint16_t tag, uint32_t start, uint32_t size) {
        img.le(slots + 12 * i, tag, 2);
        img.le(slots + 12 * i + 4, start, 4);
        img.le(slots + 12 * i + 8, size, 4);
    };
    uint64_t slots = label(2048, 512, 2048);
    slot(slots, 0, 2, 100, 1000);    // root, holding a VxFS
    slot(slots, 1, 0, 5000, 10);     // empty slot
    slot(slots, 2, 3, 2000, 500);    // swap
    slot(slots, 3, 20, 3000, 50);    // a tag without a name
    // The VxFS superblock lies 1024 bytes into the first slice, at 2148 * 512 + 1024 = 1100800.
    uint64_t vx = (2048 + 100) * kSector + 1024;
    img.le(vx, 0xA501FCF5, 4);
    img.le(vx + 0x04, 4, 4);
    img.le(vx + 0x20, 1024, 4);
    img.le(vx + 0x24, 400, 4);
    // The three values end up in different fields: 10 blocks become extraPosition, counted from
    // the slice's start, 3 blocks become metadataCount in bytes, and 256 is taken as metadataSize
    // unchanged.
    img.le(vx + 0x170, 10, 4);
    img.le(vx + 0x178, 3, 4);
    img.le(vx + 0x184, 256, 4);
    slot(label(40000, 0, 40000), 0, 4, 8, 16);

    Detected d = Detect(img);
    // Three tagged slices from the first label, the second partition as a whole since it has no
    // label, and one slice from the third. Unlike an MBR swap partition, the swap slice is listed.
    ASSERT_EQ(d.device.partitions.size(), 5u);
    struct Want {
        const char* fileSystem;
        const char* label;
        uint64_t startSector, size;
    } want[] = {
        {"VXFS", "root", 2148, 400u * 1024},
        {"unix", "swap", 4048, 500u * kSector},
        {"unix", "tag20", 5048, 50u * kSector},
        {"unix", "", 32768, 4000u * kSector},
        {"unix", "user", 40008, 16u * kSector},  // the device's sector size stands in for 0
    };
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const PartitionRecord& p = d.device.partitions[i];
        EXPECT_EQ(p.name, "Partition" + std::to_string(i));
        EXPECT_EQ(p.fileSystem, want[i].fileSystem);
        EXPECT_EQ(p.label, want[i].label);
        EXPECT_EQ(p.start, want[i].startSector * kSector);
        // The root slice has 1000 sectors but reports the 400 blocks of its VxFS, because a
        // recognised file system's own size wins over the table's.
        EXPECT_EQ(p.size, want[i].size);
        EXPECT_EQ(p.sectorSize, kSector);
    }
    const PartitionRecord& vxfs = d.device.partitions[0];
    EXPECT_EQ(vxfs.blockSize, 1024u);
    EXPECT_EQ(vxfs.metadataSize, 256u);
    EXPECT_EQ(vxfs.metadataCount, 3u * 1024);
    EXPECT_EQ(vxfs.metadataPosition, kUnsetPosition);
    EXPECT_EQ(vxfs.extraPosition, 2148u * kSector + 10 * 1024);
}

TEST(DetectPartitions, UnreadableSectorsEndOnlyWhatTheyHold) {
    Image img(4 << 20);
    img.entry(0, 0, 0x83, 2048, 100);
    img.entry(0, 1, 0x83, 4096, 100);
    // The sector table itself is read with these first sectors, so the failure ends the whole
    // detection and returns false.
    Detected first = Detect(img, {2});  // inside the first four sectors
    EXPECT_FALSE(first.ok);
    EXPECT_TRUE(first.device.partitions.empty());
    // Sector 3548 is beyond the 100 sectors of the first partition but within the 2050 that are
    // probed from its start. It lies before sector 4096, so the second partition's probe is not
    // touched.
    Detected probe = Detect(img, {2048 + 1500});  // inside the first partition's probe only
    EXPECT_TRUE(probe.ok);
    EXPECT_EQ(Starts(probe.device), (std::vector<uint64_t>{4096}));
    // The dropped partition uses up no number.
    EXPECT_EQ(probe.device.partitions[0].name, "Partition0");
    // An unrecognised partition of size 0 is neither listed nor counted.
    img.entry(0, 0, 0x83, 2048, 0);
    img.entry(0, 2, 0x83, 6000, 1);
    // The new third entry has a single sector, which is enough to be listed; the first, now of
    // size 0, is left out although its sectors can be read.
    EXPECT_EQ(Starts(Detect(img).device), (std::vector<uint64_t>{4096, 6000}));
}

// One real Ext4 superblock, changed one field at a time, and the file systems tested before
// it laid over it.
TEST(IdentifyFileSystem, TestsRunInOrderOnPatchedSuperblocks) {
    ASSERT_TRUE(test::RequireTool("mkfs.ext4"));
    test::TempDir dir;
    // The image path is passed as $0, so it needs no quoting inside the script text.
    ASSERT_TRUE(test::MustRun({"sh", "-ec", "truncate -s 16M \"$0\" && mkfs.ext4 -q -L base \"$0\"",
                               (dir / "ext.img").string()}));
    std::string raw = test::ReadFileBytes(dir / "ext.img");
    ASSERT_EQ(raw.size(), 16u << 20);
    // The superblock offsets are constexpr because the patches are lambdas without captures, as
    // conversion to a function pointer requires.
    constexpr uint64_t kSb = 1024, kReiser = 65536;
    // The feature cases show the order of the tests: with the journal bit cleared the result is
    // Ext2 although the extents bit is still set. A shift of 7 means 1024 << 7 = 131072-byte
    // blocks, a shift of 22 would overflow 32 bits to 0, and 16384 free blocks equal the total of
    // a 16 MiB image with 1024-byte blocks.
    struct Case {
        const char* what;
        void (*patch)(Image&);
        const char* fileSystem;
    } cases[] = {
        {"as made", [](Image&) {}, "Ext4"},
        {"extents cleared", [](Image& i) { i.u8(kSb + 0x60, i.bytes[kSb + 0x60] & ~0x40); }, "Ext3"},
        {"journal cleared", [](Image& i) { i.u8(kSb + 0x5C, i.bytes[kSb + 0x5C] & ~0x04); }, "Ext2"},
        // Hurd and the BSDs write the same format; a creator code no system has is damage.
        {"creator OS Hurd", [](Image& i) { i.le(kSb + 0x48, 1, 4); }, "Ext4"},
        {"creator OS FreeBSD", [](Image& i) { i.le(kSb + 0x48, 3, 4); }, "Ext4"},
        {"creator OS unknown", [](Image& i) { i.le(kSb + 0x48, 9, 4); }, "Unknown"},
        {"block size above 64 KiB", [](Image& i) { i.le(kSb + 0x18, 7, 4); }, "Unknown"},
        {"inode size below 128", [](Image& i) { i.le(kSb + 0x58, 64, 2); }, "Unknown"},
        {"block size shift past 32 bits", [](Image& i) { i.le(kSb + 0x18, 22, 4); }, "Unknown"},
        {"free blocks not below total", [](Image& i) { i.le(kSb + 0x0C, 16384, 4); }, "Unknown"},
        {"ReiserFS 3.6 magic as well", [](Image& i) { i.text(kReiser + 0x34, "ReIsEr2Fs"); }, "ReiserFs"},
        {"HFS+ header over both",
         [](Image& i) {
             // The HFS+ fields end before offset 0x38 of the Ext superblock, where its magic
             // number is. All three signatures are therefore present, and HFS+ has to win.
             i.text(kReiser + 0x34, "ReIsErFs");
             i.text(kSb, "H+");
             i.be(kSb + 2, 4, 2);
             i.be(kSb + 0x28, 4096, 4);
             i.be(kSb + 0x2C, 100, 4);
             i.be(kSb + 0x30, 10, 4);
         },
         "HFS+"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Image img(0);
        // Starts again from the unpatched bytes, so the cases do not add up.
        img.bytes.assign(raw.begin(), raw.end());
        c.patch(img);
        Detected d = Detect(img);
        ASSERT_EQ(d.device.partitions.size(), 1u);
        EXPECT_EQ(d.device.partitions[0].fileSystem, c.fileSystem);
    }
}

TEST(IdentifyFileSystem, AnsiLabelsDecodeThroughTheCodePage) {
    // Must come before detection, since the record already holds the decoded label.
    ASSERT_TRUE(SetAnsiCodePage("CP936"));
    Image img(2 << 20);
    // A ReiserFS superblock at 64 KiB with a GBK label.
    uint64_t sb = 65536;
    img.le(sb + 0x00, 512, 4);    // blocks
    img.le(sb + 0x08, 18, 4);     // root block
    img.le(sb + 0x0C, 18, 4);     // journal start
    img.le(sb + 0x14, 8193, 4);   // journal size
    img.le(sb + 0x2C, 4096, 2);   // block size
    img.text(sb + 0x34, "ReIsEr2Fs");
    // Two characters of two bytes each in GBK; the expected UTF-8 text below has three bytes for
    // each.
    img.text(sb + 0x64, "\xC4\xE3\xBA\xC3");
    PartitionRecord p = Detect(img).device.partitions.at(0);
    EXPECT_EQ(p.fileSystem, "ReiserFs");
    EXPECT_EQ(p.label, "\xE4\xBD\xA0\xE5\xA5\xBD");  // 你好
    EXPECT_EQ(p.size, 512u * 4096);
    // Root block and journal start are both block 18, so both positions are 18 * 4096 = 73728. The
    // journal size in extraPosition stays a count of blocks.
    EXPECT_EQ(p.clusterBase, 18u * 4096);
    EXPECT_EQ(p.metadataPosition, 18u * 4096);
    EXPECT_EQ(p.extraPosition, 8193u);
}

// The display-only file systems no tool here makes, each from a minimal superblock.
TEST(IdentifyFileSystem, RecognisesTheDisplayOnlyFileSystems) {
    // size and blockSize are the values expected in the record, with 0 for a block size that is
    // not filled in.
    struct Case {
        const char* name;
        void (*build)(Image&);
        uint64_t size;
        uint32_t blockSize;
    } cases[] = {
        {"VMFS",
         [](Image& i) {
             // The VMFS structure is looked for 1 MiB into the device. Its size field is already
             // in bytes, hence the odd number that no block size would produce.
             uint64_t s = 1 << 20;
             i.le(s, 0xC001D00D, 4);
             i.le(s + 4, 5, 4);
             i.le(s + 0x274, 8, 4);
             i.le(s + 0x278, 3, 4);
             i.le(s + 0x280, 10, 4);
             i.le(s + 0x200, 123456789, 8);
             i.text(s + 0x214, "datastore1");
         },
         123456789, 0},
        {"HFSD",
         [](Image& i) {
             // An HFS volume whose field at 0x7C carries the HFS+ signature gets its own name,
             // while size and block size still come from the outer HFS header.
             i.text(1024, "BD");
             i.be(1024 + 0x12, 100, 2);
             i.be(1024 + 0x14, 4096, 4);
             i.text(1024 + 0x7C, "H+");
         },
         100u * 4096, 4096},
        {"HFSX",
         [](Image& i) {
             i.text(1024, "HX");
             // HFSX goes with version 5. The first near miss below has the same signature with
             // version 4 and is refused.
             i.be(1024 + 2, 5, 2);
             i.be(1024 + 0x28, 8192, 4);
             i.be(1024 + 0x2C, 64, 4);
             i.be(1024 + 0x30, 1, 4);
         },
         64u * 8192, 8192},
        {"EXFAT",
         [](Image& i) {
             // The literal is split because a hex escape takes in every hex digit that follows:
             // the E of EXFAT would otherwise become part of \x90.
             i.text(0, "\xEB\x76\x90" "EXFAT   ");
             i.bootSignature(0);
             i.le(0x48, 8192, 8);
             // Both values are exponents: sectors of 2^9 = 512 bytes and clusters of 2^3 = 8
             // sectors, which gives the 4096 bytes expected.
             i.u8(0x6C, 9);
             i.u8(0x6D, 3);
         },
         8192u * 512, 4096},
        {"VXFS",
         [](Image& i) {
             i.le(1024, 0xA501FCF5, 4);
             i.le(1024 + 4, 2, 4);
             i.le(1024 + 0x20, 2048, 4);
             i.le(1024 + 0x24, 300, 4);
         },
         300u * 2048, 2048},
        {"JFS",
         [](Image& i) {
             // The JFS superblock is at 32 KiB. Its size counts 512-byte units and not 4096-byte
             // blocks, and each of the two block sizes is followed by its logarithm, 12 and 9.
             uint64_t s = 32 * 1024;
             i.text(s, "J2FS");
             i.be(s + 4, 2, 4);
             i.be(s + 0x38, 20000, 8);
             i.be(s + 0x40, 4096, 4);
             i.be(s + 0x44, 12, 4);
             i.be(s + 0x48, 512, 4);
             i.be(s + 0x4C, 9, 4);
         },
         20000u * 512, 4096},
        // Near misses fall through to Unknown with the device size.
        {"Unknown", [](Image& i) { i.text(1024, "HX"), i.be(1024 + 2, 4, 2); }, 2u << 20, 0},
        {"Unknown",
         [](Image& i) {
             i.text(0, "\xEB\x76\x90" "EXFAT   ");
             i.bootSignature(0);
             i.u8(0x20, 1);  // the area FAT uses for its BPB must be zero
         },
         2u << 20, 0},
        {"Unknown",
         [](Image& i) {
             i.text(0, "XFSB");
             // The sector size field is set to 0, which is what 2^40 leaves in 32 bits. A wrapped
             // shift would make exponent and size agree.
             i.u8(0x79, 40);  // 2^40 sectors: the shift must not wrap into a match
             i.be(0x66, 0, 2);
         },
         2u << 20, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image img(2 << 20);
        c.build(img);
        Detected d = Detect(img);
        ASSERT_EQ(d.device.partitions.size(), 1u);
        const PartitionRecord& p = d.device.partitions[0];
        EXPECT_EQ(p.fileSystem, c.name);
        EXPECT_EQ(p.size, c.size);
        EXPECT_EQ(p.blockSize, c.blockSize);
        // The record has further VMFS values that the table has no columns for, so they are
        // checked here by name.
        if (std::string(c.name) == "VMFS") {
            EXPECT_EQ(p.label, "datastore1");
            EXPECT_EQ(p.metadataCount, 10u);
            EXPECT_EQ(p.extraPosition, 0u);
        }
    }
}
