// Partition tables and file systems made by the real tools, checked against what the tools
// themselves (blkid, dumpe2fs) say about the same bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "devices/Device.h"
#include "devices/Discovery.h"
#include "devices/PartitionTable.h"
#include "support/TestSupport.h"

using namespace quendra;
using quendra::test::MustRun;
using quendra::test::RequireTool;
using quendra::test::TempDir;

namespace {

// mkfs.xfs refuses small file systems unless it believes it runs under its own test suite.
const std::vector<std::string> kXfsEnv = {"TEST_DEV=1", "TEST_DIR=1", "QA_CHECK_FS=1"};

// The -e flag makes the shell stop at the first failing command, and the callers wrap the result
// in ASSERT_TRUE, so a test does not go on with a half-built image. The env entries are needed by
// the scripts that call mkfs.xfs.
bool Sh(const std::string& script, const std::vector<std::string>& env = {}) {
    return MustRun({"sh", "-ec", script}, env);
}

// EXPECT_TRUE is used because the ASSERT macros can only return from void functions. When no
// device was opened, a default record is returned instead of calling front() on an empty list, and
// the caller's check of the partition count then stops the test.
DeviceRecord Detect(const std::filesystem::path& image) {
    DeviceList list;
    EXPECT_TRUE(OpenImageFile(image.string(), list)) << image;
    return list.empty() ? DeviceRecord{} : list.front();
}

// "name SEP value" lines of a tool's output.
std::map<std::string, std::string> KeyValues(const std::string& text, const std::string& separator) {
    // Splits at the first separator, so a value may contain it again. Keys are kept exactly as
    // printed, lines without a separator are dropped, and a repeated key keeps its last value.
    // "Block size:     1024" with ":" gives the key "Block size" and the value "1024".
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (auto at = line.find(separator); at != std::string::npos) {
            // The search finds nothing when the line ends at the separator or only blanks follow.
            // The key is then stored with an empty value.
            auto v = line.find_first_not_of(" \t", at + separator.size());
            out[line.substr(0, at)] = v == std::string::npos ? "" : line.substr(v);
        }
    return out;
}

// With sh -c, the first argument after the script becomes $0 and the next $1, so the image path
// reaches the tool as a quoted parameter and is not spliced into the script text. Only standard
// output is returned and the exit status is dropped: a tool that fails without printing shows up
// as an empty map in the callers.
std::string ToolOutput(const std::string& script, const std::filesystem::path& image, const std::string& arg = "") {
    return test::Run({"sh", "-c", "PATH=$PATH:/usr/sbin:/sbin; " + script, image.string(), arg}).out;
}

// The -p option probes the bytes directly and -O takes a byte offset. PartitionRecord::start can
// therefore be passed unchanged, without dividing by the sector size.
std::map<std::string, std::string> Blkid(const std::filesystem::path& image, uint64_t offset) {
    return KeyValues(ToolOutput("blkid -p -o export -O \"$1\" \"$0\"", image, std::to_string(offset)), "=");
}

// The -h option limits the output to the superblock fields. The tool prints its version banner on
// standard error, which is discarded here.
std::map<std::string, std::string> Dumpe2fs(const std::filesystem::path& image) {
    return KeyValues(ToolOutput("dumpe2fs -h \"$0\" 2>/dev/null", image), ":");
}

// Opens the image read-only, selects the superblock of allocation group 0 and prints the chosen
// fields as "rootino = 128" lines. The blanks belong to the separator, since otherwise they would
// stay at the end of the key.
std::map<std::string, std::string> XfsDb(const std::filesystem::path& image) {
    return KeyValues(ToolOutput("xfs_db -r -c 'sb 0' -c 'p rootino agblocks agblklog inopblog' \"$0\"", image), " = ");
}

// Only trailing spaces go. FAT labels are stored padded with spaces to 11 bytes, while the
// expected labels carry no padding.
std::string Trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Our name for the TYPE blkid reports.
const std::map<std::string, std::string> kBlkidTypes = {
    {"ext2", "Ext2"}, {"ext3", "Ext3"}, {"ext4", "Ext4"}, {"xfs", "Xfs"},
    {"vfat", "FAT32"}, {"ntfs", "NTFS"}, {"exfat", "EXFAT"}};

// Compares type and label with blkid's answer for the same offset. The ASSERT leaves only this
// helper, so the calling test goes on after a mismatch. A key that blkid did not print reads as an
// empty string through operator[]: without a TYPE the assertion fails, and without a LABEL the
// record's label has to be empty.
void ExpectMatchesBlkid(const std::filesystem::path& image, const PartitionRecord& p, const std::string& fatType = "") {
    auto id = Blkid(image, p.start);
    ASSERT_TRUE(kBlkidTypes.count(id["TYPE"])) << "blkid type " << id["TYPE"] << " at " << p.start;
    std::string expected = kBlkidTypes.at(id["TYPE"]);
    // blkid reports vfat for FAT12, FAT16 and FAT32 alike, so the caller supplies the width it
    // asked mkfs for. For the other types fatType is ignored.
    if (id["TYPE"] == "vfat") expected = fatType;
    EXPECT_EQ(p.fileSystem, expected) << p.name;
    EXPECT_EQ(Trimmed(p.label), id["LABEL"]) << p.name;
}

}  // namespace

// Primary Ext4, an extended partition with an XFS and a swap logical, FAT32 and NTFS primaries.
TEST(PartitionImages, MbrWithExtendedPartitionAndFourFileSystems) {
    for (const char* tool : {"sfdisk", "mkfs.ext4", "mkfs.xfs", "mkswap", "mkfs.vfat", "mkntfs", "blkid", "dumpe2fs", "xfs_db"})
        ASSERT_TRUE(RequireTool(tool));
    TempDir dir;
    // Each file system is made in its own file and copied to its partition's first sector;
    // conv=notrunc keeps the rest of the disk. The image sizes equal the table's sizes: 32768
    // sectors are 16 MiB, 40960 are 20 MiB and 81920 are 40 MiB. The extended partition covers
    // sectors 34816 to 100351, so the last two sfdisk lines, at 36864 and 79872, become logicals
    // inside it. "set -- $p" splits a pair such as "ext 2048" into $1 and $2.
    ASSERT_TRUE(Sh("cd '" + dir.path().string() + R"('
        PATH=$PATH:/usr/sbin:/sbin
        truncate -s 120M disk.img
        printf 'label: dos\nstart=2048,size=32768,type=83\nstart=34816,size=65536,type=5\nstart=100352,size=81920,type=c\nstart=182272,size=20480,type=7\nstart=36864,size=40960,type=83\nstart=79872,size=8192,type=82\n' | sfdisk -q disk.img
        truncate -s 16M ext.img && mkfs.ext4 -q -L extlab ext.img
        truncate -s 20M xfs.img && mkfs.xfs -q -L xfslab xfs.img
        truncate -s 4M swap.img && mkswap -q swap.img
        truncate -s 40M fat.img && mkfs.vfat -F 32 -n FATLAB fat.img >/dev/null
        truncate -s 10M ntfs.img && mkntfs -q -F -Q -L ntfslab -p 182272 ntfs.img >/dev/null 2>&1
        for p in "ext 2048" "xfs 36864" "swap 79872" "fat 100352" "ntfs 182272"; do
          set -- $p; dd if=$1.img of=disk.img bs=512 seek=$2 conv=notrunc status=none
        done)",
                   kXfsEnv));
    DeviceRecord d = Detect(dir / "disk.img");
    EXPECT_EQ(d.partitionScheme, 0u);
    ASSERT_EQ(d.partitions.size(), 4u);  // the swap logical and the extended entry are not listed
    // Start sectors in listing order. The XFS logical appears where the extended entry stands in
    // the table, between the first primary and the FAT32 one.
    const uint64_t starts[] = {2048, 36864, 100352, 182272};
    const char* names[] = {"Ext4", "Xfs", "FAT32", "NTFS"};
    for (size_t i = 0; i < 4; ++i) {
        const PartitionRecord& p = d.partitions[i];
        // Numbers count the listed partitions, so the swap logical leaves no gap between
        // Partition1 and Partition2.
        EXPECT_EQ(p.name, "Partition" + std::to_string(i));
        EXPECT_EQ(p.fileSystem, names[i]);
        EXPECT_EQ(p.start, starts[i] * 512);
        EXPECT_EQ(p.devicePath, (dir / "disk.img").string());
        EXPECT_EQ(p.originCode, 0);
        ExpectMatchesBlkid(dir / "disk.img", p, "FAT32");
    }
    // Sizes are the file systems' own.
    EXPECT_EQ(d.partitions[0].size, 16u << 20);
    // The NTFS size is checked in the whole-device test, where it is one sector less than its
    // image.
    EXPECT_EQ(d.partitions[1].size, 20u << 20);
    EXPECT_EQ(d.partitions[2].size, 40u << 20);

    // The Ext geometry agrees with dumpe2fs.
    auto e = Dumpe2fs(dir / "ext.img");
    // PartitionRecord has one set of fields for all file systems, and their meaning depends on
    // fileSystem. For Ext, metadataSize is the inode size, metadataCount the journal inode,
    // clusterBase the bytes in a block group and extraPosition the bytes of one group's inode
    // table.
    const PartitionRecord& ext = d.partitions[0];
    // If dumpe2fs printed no such line, the map yields an empty string and std::stoul throws,
    // which gtest reports as a failure of this test.
    EXPECT_EQ(ext.blockSize, std::stoul(e["Block size"]));
    EXPECT_EQ(ext.metadataSize, std::stoul(e["Inode size"]));
    EXPECT_EQ(ext.extraValue, std::stoul(e["Inode count"]));
    EXPECT_EQ(ext.metadataCount, std::stoul(e["Journal inode"]));
    EXPECT_EQ(ext.clusterBase, std::stoull(e["Blocks per group"]) * ext.blockSize);
    EXPECT_EQ(ext.extraPosition, std::stoull(e["Inodes per group"]) * ext.metadataSize);
    // The group descriptors start in the block after the one holding the superblock. With
    // 1024-byte blocks this is 1024 / 1024 + 1 = 2 blocks, 2048 bytes into the partition; with
    // 4096-byte blocks the division gives 0 and the result is one block, 4096 bytes.
    EXPECT_EQ(ext.metadataPosition, ext.start + (1024 / ext.blockSize + 1) * ext.blockSize);

    const PartitionRecord& xfs = d.partitions[1];
    EXPECT_EQ(xfs.blockSize, 4096u);
    EXPECT_EQ(xfs.sectorSize, 512u);
    EXPECT_EQ(xfs.metadataSize, 512u);  // v5 inodes
    EXPECT_EQ(xfs.metadataCount, 4096u);
    // Read from the separate xfs.img. These superblock values do not depend on where the partition
    // lies, so they match the copy on the disk.
    auto x = XfsDb(dir / "xfs.img");
    // For Xfs these fields carry raw superblock numbers, not byte positions. metadataPosition, for
    // instance, is the base-2 logarithm of the inodes per block: 4096 / 512 = 8 inodes, so 3.
    EXPECT_EQ(xfs.clusterBase, std::stoull(x["rootino"]));
    EXPECT_EQ(xfs.extraPosition, std::stoull(x["agblocks"]));
    EXPECT_EQ(xfs.extraValue, std::stoul(x["agblklog"]));
    EXPECT_EQ(xfs.metadataPosition, std::stoull(x["inopblog"]));

    const PartitionRecord& fat = d.partitions[2];
    EXPECT_EQ(fat.sectorSize, 512u);
    EXPECT_EQ(fat.metadataCount, 2u);
    EXPECT_EQ(fat.extraValue, 2u);  // root directory cluster
    // metadataPosition and metadataSize describe the first FAT in bytes, and extraPosition is
    // where the second one begins.
    EXPECT_EQ(fat.extraPosition, fat.metadataPosition + fat.metadataSize);
    // Cluster 2 (the root directory) sits right after the two FATs.
    EXPECT_EQ(fat.clusterBase + 2ull * fat.blockSize, fat.metadataPosition + 2ull * fat.metadataSize);

    const PartitionRecord& ntfs = d.partitions[3];
    EXPECT_EQ(ntfs.metadataSize, 1024u);  // MFT record
    EXPECT_EQ(ntfs.metadataCount, 4096u);  // index block
    EXPECT_EQ(ntfs.sectorSize, 512u);
    // The MFT position is absolute on the device, not relative to the partition, hence both bounds
    // include ntfs.start.
    EXPECT_GT(ntfs.metadataPosition, ntfs.start);
    EXPECT_LT(ntfs.metadataPosition, ntfs.start + ntfs.size);

    // Hand-patch sfdisk's second EBR to link back to the first: the walk ends and lists the same.
    {
        // Opening with in and out together keeps the existing contents. The enclosing block closes
        // the stream, so the patched bytes are flushed before Detect reads the image again.
        std::fstream f(dir / "disk.img", std::ios::in | std::ios::out | std::ios::binary);
        // Byte offset of entry i in the table of sector ebr: the table begins at 0x1BE (446) and
        // an entry takes 16 bytes. Entry 1 of the EBR at sector 34816 is at 17825792 + 446 + 16 =
        // 17826254.
        auto entryAt = [](uint64_t ebr, int i) { return ebr * 512 + 0x1BE + 16 * i; };
        uint8_t link[16];
        f.seekg(static_cast<std::streamoff>(entryAt(34816, 1)));
        f.read(reinterpret_cast<char*>(link), 16);
        ASSERT_EQ(link[4], 0x05);
        // Bytes 8 to 11 hold the first sector in little-endian order, and a link counts from the
        // start of the extended partition, here 34816. The top byte is widened to uint32_t because
        // shifting an int by 24 could reach its sign bit.
        uint64_t second = 34816 + (link[8] | link[9] << 8 | link[10] << 16 | uint32_t{link[11]} << 24);
        const char back[16] = {0, 0, 0, 0, 0x05, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};  // first sector 0: the first EBR
        // The second EBR ends the chain, so its entry 1 is free. Writing there leaves its swap
        // logical in entry 0 untouched.
        f.seekp(static_cast<std::streamoff>(entryAt(second, 1)));
        f.write(back, 16);
    }
    DeviceRecord looped = Detect(dir / "disk.img");
    ASSERT_EQ(looped.partitions.size(), 4u);
    // Whole records are compared, so the loop may neither add a second Xfs entry nor change a
    // field of the existing ones.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(looped.partitions[i], d.partitions[i]);
}

// GPT behind the protective entry: Ext2, Ext3 and exFAT as mkfs makes them, and an empty
// partition that is listed as Unknown with its table size.
TEST(PartitionImages, GptDiskWithExtVersionsAndExfat) {
    for (const char* tool : {"sgdisk", "mkfs.ext2", "mkfs.ext3", "mkfs.exfat", "blkid"}) ASSERT_TRUE(RequireTool(tool));
    TempDir dir;
    // sgdisk ranges include both ends: 4096 to 28671 is 24576 sectors, exactly the 12 MiB of
    // a.img. Partition 4 lies first on the disk although it has the highest number.
    ASSERT_TRUE(Sh("cd '" + dir.path().string() + R"('
        PATH=$PATH:/usr/sbin:/sbin
        truncate -s 64M disk.img
        sgdisk -n 1:4096:28671 -n 2:28672:53247 -n 3:53248:69631 -n 4:2048:4095 disk.img >/dev/null
        truncate -s 12M a.img && mkfs.ext2 -q -L two a.img
        truncate -s 12M b.img && mkfs.ext3 -q -L three b.img
        truncate -s 8M c.img && mkfs.exfat -L exlab c.img >/dev/null
        dd if=a.img of=disk.img bs=512 seek=4096 conv=notrunc status=none
        dd if=b.img of=disk.img bs=512 seek=28672 conv=notrunc status=none
        dd if=c.img of=disk.img bs=512 seek=53248 conv=notrunc status=none)"));
    DeviceRecord d = Detect(dir / "disk.img");
    EXPECT_EQ(d.partitionScheme, 2u);
    ASSERT_EQ(d.partitions.size(), 4u);
    // The listing follows the entry numbers and not the disk positions, so the partition at sector
    // 2048 comes last, at index 3.
    const uint64_t starts[] = {4096, 28672, 53248};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(d.partitions[i].start, starts[i] * 512);
        ExpectMatchesBlkid(dir / "disk.img", d.partitions[i]);
    }
    EXPECT_EQ(d.partitions[0].fileSystem, "Ext2");
    EXPECT_EQ(d.partitions[1].fileSystem, "Ext3");
    EXPECT_EQ(d.partitions[2].fileSystem, "EXFAT");
    EXPECT_EQ(d.partitions[2].label, "exlab");
    EXPECT_EQ(d.partitions[2].size, 8u << 20);
    // Sectors 2048..4095 hold nothing known: listed with the table's 2048 sectors.
    EXPECT_EQ(d.partitions[3].fileSystem, "Unknown");
    EXPECT_EQ(d.partitions[3].start, 2048u * 512);
    EXPECT_EQ(d.partitions[3].size, 2048u * 512);
    // An unrecognised partition has no metadata area, and kUnsetPosition tells that apart from a
    // real position 0.
    EXPECT_EQ(d.partitions[3].metadataPosition, kUnsetPosition);
    EXPECT_EQ(d.partitions[3].name, "Partition3");
}

// File systems on the whole device, with no table: one partition at 0 with the file
// system's own size; a 4 KiB-block Ext4 smaller than one block group, a FAT16, an image
// shorter than the 2050-sector probe and an XFS made with 4 KiB sectors.
TEST(PartitionImages, WholeDeviceFileSystemsWithoutTable) {
    for (const char* tool : {"mkfs.ext4", "mkfs.ext2", "mkfs.vfat", "mkntfs", "mkfs.xfs", "blkid"})
        ASSERT_TRUE(RequireTool(tool));
    TempDir dir;
    // The ext4 image has 24 MiB / 4096 = 6144 blocks, while a group of that block size holds
    // 32768. The short image has 1000 KiB / 512 = 2000 sectors.
    ASSERT_TRUE(Sh("cd '" + dir.path().string() + R"('
        PATH=$PATH:/usr/sbin:/sbin
        truncate -s 24M ext4.img && mkfs.ext4 -q -b 4096 -L whole ext4.img
        truncate -s 16M fat16.img && mkfs.vfat -F 16 -n F16LAB fat16.img >/dev/null
        truncate -s 1000K short.img && mkfs.ext2 -q -L short short.img
        truncate -s 8M ntfs.img && mkntfs -q -F -Q -L nt -p 63 ntfs.img >/dev/null 2>&1
        truncate -s 24M xfs4k.img && mkfs.xfs -q -s size=4096 -L x4k xfs4k.img)",
                   kXfsEnv));
    struct Case {
        const char* image;
        const char* fileSystem;
        const char* label;
        uint64_t size;
    } cases[] = {
        {"ext4.img", "Ext4", "whole", 24u << 20},
        {"fat16.img", "FAT16", "F16LAB", 16u << 20},
        {"short.img", "Ext2", "short", 1000u << 10},
        {"ntfs.img", "NTFS", "nt", (8u << 20) - 512},  // mkntfs keeps the last sector for the backup boot sector
        {"xfs4k.img", "Xfs", "x4k", 24u << 20},        // AG headers at 4096 and 8192
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        // The image file itself is the device, so the offset handed to blkid later in the loop is
        // 0.
        DeviceRecord d = Detect(dir / c.image);
        ASSERT_EQ(d.partitions.size(), 1u);
        const PartitionRecord& p = d.partitions[0];
        EXPECT_EQ(p.name, "Partition0");
        EXPECT_EQ(p.fileSystem, c.fileSystem);
        EXPECT_EQ(Trimmed(p.label), c.label);
        EXPECT_EQ(p.start, 0u);
        EXPECT_EQ(p.size, c.size);
        ExpectMatchesBlkid(dir / c.image, p, "FAT16");
    }
}

TEST(PartitionImages, PartitionsCommandPrintsTheDetectedTable) {
    ASSERT_TRUE(RequireTool("sfdisk"));
    ASSERT_TRUE(RequireTool("mkfs.ext4"));
    TempDir dir;
    ASSERT_TRUE(Sh("cd '" + dir.path().string() + R"('
        PATH=$PATH:/usr/sbin:/sbin
        truncate -s 20M disk.img
        printf 'label: dos\nstart=2048,size=32768,type=83\n' | sfdisk -q disk.img
        truncate -s 16M ext.img && mkfs.ext4 -q -L lab ext.img
        dd if=ext.img of=disk.img bs=512 seek=2048 conv=notrunc status=none)"));
    // The path is pasted into the expected JSON below as it is, which works as long as the
    // temporary directory's name needs no JSON escaping.
    std::string image = (dir / "disk.img").string();
    test::RunResult r = test::Run({test::QuendraCli(), "partitions", "--json", image});
    EXPECT_EQ(r.status, 0) << r.err;
    // rfind with position 0 can match only at the start, so this is a prefix test and the fields
    // after blockSize are left open. The numbers follow from the script: 20 MiB is 20971520,
    // sector 2048 is byte 1048576 and 16 MiB is 16777216.
    EXPECT_EQ(r.out.rfind(R"({"devices":[{"path":")" + image + R"(","displayName":")" + image +
                              R"(","serial":"vmdk","kind":"ImageFile","size":20971520,"sectorSize":512,"partitionScheme":0,)"
                              R"("partitions":[{"index":0,"name":"Partition0","label":"lab","fileSystem":"Ext4",)"
                              R"("originCode":0,"start":1048576,"size":16777216,"blockSize":1024,)",
                          0),
              0u)
        << r.out;
    r = test::Run({test::QuendraCli(), "partitions", image});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Partition0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Ext4"), std::string::npos) << r.out;
    // A logical volume over the partition's bytes holds the file system at its start; the
    // same image twice is listed once.
    r = test::Run({test::QuendraCli(), "partitions", "--json", "--volume", image + ":1048576:16777216", image, image});
    // The volume argument is path:offset:length in bytes, taken from the partition found above.
    // Naming the image twice gives a warning on standard error, but the command still exits with
    // 0.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: This file is already opened"), std::string::npos) << r.err;
    // The volume is listed before the image. Its partition starts at 0 because positions count
    // from the volume's own beginning, and scheme 3 stands for a device without a table.
    EXPECT_EQ(r.out.rfind(R"({"devices":[{"path":"Logic Volume0","displayName":"Logic Volume0","serial":"0",)"
                          R"("kind":"LogicalVolume","size":16777216,"sectorSize":512,"partitionScheme":3,)"
                          R"("partitions":[{"index":0,"name":"Partition0","label":"lab","fileSystem":"Ext4",)"
                          R"("originCode":0,"start":0,)",
                          0),
              0u)
        << r.out;
}

// The $Volume record is used only when its update sequence checks out.
TEST(PartitionImages, NtfsLabelNeedsAnIntactUpdateSequence) {
    ASSERT_TRUE(RequireTool("mkntfs"));
    TempDir dir;
    ASSERT_TRUE(Sh("cd '" + dir.path().string() + "' && truncate -s 8M n.img && "
                   "PATH=$PATH:/usr/sbin:/sbin mkntfs -q -F -Q -L Ünïcode -p 2048 n.img >/dev/null 2>&1"));
    std::string raw = test::ReadFileBytes(dir / "n.img");
    // Runs detection on bytes in memory, so damaged copies need no file. The handle has to be
    // opened before DetectPartitions and refers to the local d, and at(0) throws if nothing was
    // listed.
    auto detect = [](const std::string& bytes) {
        DeviceRecord d = MakeMemoryDevice(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        DeviceList list;
        DeviceHandle h(&d);
        EXPECT_TRUE(OpenDevice(h));
        DetectPartitions(d, list, h);
        CloseDevice(h);
        return d.partitions.at(0);
    };
    PartitionRecord p = detect(raw);
    EXPECT_EQ(p.fileSystem, "NTFS");
    EXPECT_EQ(p.label, "Ünïcode");
    for (uint64_t tail : {510, 1022}) {
        std::string broken = raw;
        // $Volume is MFT record 3, so it starts 3 * 1024 bytes into the MFT. Offsets 510 and 1022
        // fall in the last two bytes of its two 512-byte sectors, where NTFS keeps the update
        // sequence number. XOR with a non-zero value always changes the byte, and damage to either
        // sector alone must drop the label.
        broken.at(p.metadataPosition + 3 * 1024 + tail) ^= 0x5A;
        EXPECT_EQ(detect(broken).label, "") << tail;
    }
}
