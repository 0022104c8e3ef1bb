// The quick scan over disks made by the real tools with their tables wiped, and over memory
// devices holding real small file systems at chosen places (chunk edges, bad sectors).
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <functional>

#include "core/Bytes.h"
#include "devices/Device.h"
#include "devices/Discovery.h"
#include "scan/QuickScan.h"
#include "scan/QuickScanDisk.h"
#include "support/TestSupport.h"

using namespace quendra;
using namespace quendra::test;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// Takes both the log and the progress calls of a scan and keeps them in call order. onPos runs
// inside the scan, so a case can act while it is under way.
struct Recorder final : ReportTarget {
    std::vector<LogRecord> records;
    std::vector<uint32_t> ranges, positions;
    std::function<void(uint32_t)> onPos;
    void logRecord(const LogRecord& r) override { records.push_back(r); }
    void progressRange(uint32_t n) override { ranges.push_back(n); }
    void progressPos(uint32_t p) override {
        positions.push_back(p);
        if (onPos) onPos(p);
    }
    size_t count(const std::string& title) const {
        return std::count_if(records.begin(), records.end(), [&](const LogRecord& r) { return r.title == title; });
    }
};

DeviceRecord OpenImage(const fs::path& path) {
    DeviceList list;
    EXPECT_TRUE(OpenImageFile(path.string(), list)) << path;
    return list.empty() ? DeviceRecord{} : list.front();
}

// QuickScan appends to the device's own partition list, so its finds are told from the other
// records by origin code alone. The copies keep the order of the list, and the callers compare by
// index.
std::vector<PartitionRecord> Finds(const DeviceRecord& d) {
    std::vector<PartitionRecord> out;
    for (const auto& p : d.partitions)
        if (p.originCode == static_cast<uint8_t>(OriginCode::QuickScan)) out.push_back(p);
    return out;
}

// Distance from the start of an ext file system to its group descriptor table, the block after the
// one that holds the primary superblock at byte 1024. With 1 KiB blocks the superblock is block 1:
// (1 + 1) * 1024 = 2048. With 4 KiB blocks it lies inside block 0: (0 + 1) * 4096 = 4096.
uint64_t ExtTableDistance(uint64_t bs) { return (1024 / bs + 1) * bs; }

// Every placed file system is found exactly once, with the exact start and size, in disk
// order, named on from the records the device already had; nothing else is found.
void ExpectEveryFsOnce(const QuickScanDisk& disk) {
    ASSERT_FALSE(disk.wiped.empty());
    DeviceRecord d = OpenImage(disk.wiped);
    const size_t before = d.partitions.size();
    Recorder log;
    QuickScan(d, QuickScanRangeOf(d, nullptr), &log, &log);
    auto finds = Finds(d);
    // Has to stop on a wrong count, as the loop indexes both lists with i. It also rules out a
    // second record made from a backup superblock.
    ASSERT_EQ(finds.size(), disk.fs.size());
    for (size_t i = 0; i < finds.size(); ++i) {
        const PlacedFs& want = disk.fs[i];
        const PartitionRecord& got = finds[i];
        SCOPED_TRACE(want.what);
        EXPECT_EQ(got.fileSystem, want.fileSystem);
        EXPECT_EQ(got.start, want.start);
        EXPECT_EQ(got.size, want.size);
        EXPECT_EQ(got.blockSize, want.blockSize);
        EXPECT_EQ(got.name, fmt::format("Partition{}", before + i));
        EXPECT_EQ(got.devicePath, d.path);
        if (got.fileSystem.starts_with("Ext")) {
            EXPECT_EQ(got.metadataPosition, want.start + ExtTableDistance(want.blockSize));
        }
    }
    ASSERT_EQ(log.count("Scan partition"), finds.size());
    size_t k = 0;
    for (const LogRecord& r : log.records) {
        if (r.title != "Scan partition") continue;
        EXPECT_EQ(r.level, 1);
        EXPECT_EQ(r.text, "扫描分区: " + FormatSize(static_cast<int64_t>(finds[k].start)) + " " +
                              FormatSize(static_cast<int64_t>(finds[k].size)));
        ++k;
    }
    EXPECT_EQ(log.count("error"), 0u);
}

// With the table intact every file system is already listed: each find is a duplicate.
void ExpectIntactTableAddsNothing(const QuickScanDisk& disk) {
    ASSERT_FALSE(disk.intact.empty());
    DeviceRecord d = OpenImage(disk.intact);
    // The table must list each file system first, or an empty result below would say nothing about
    // duplicates.
    ASSERT_EQ(d.partitions.size(), disk.fs.size());
    QuickScan(d, QuickScanRangeOf(d, nullptr), nullptr, nullptr);
    EXPECT_TRUE(Finds(d).empty());
}

// A zeroed primary superblock: the first backup gives the file system, at the same start,
// with the table that follows the backup.
void ExpectExtFoundThroughBackup(const QuickScanDisk& disk) {
    ASSERT_FALSE(disk.wiped.empty());
    std::vector<std::pair<uint64_t, uint64_t>> zero;
    std::vector<const PlacedFs*> damaged;
    for (const PlacedFs& f : disk.fs)
        if (f.fileSystem == "Ext4") {
            // The primary superblock is 1024 bytes at byte 1024 with either block size, so this
            // clears it and leaves the descriptor table behind it alone.
            zero.emplace_back(f.start + 1024, 1024);
            damaged.push_back(&f);
        }
    ASSERT_EQ(damaged.size(), 2u);  // 1 KiB and 4 KiB blocks
    DeviceRecord d = OpenImage(DamagedCopy(disk.wiped, "ext4-primary-zeroed", zero));
    QuickScan(d, QuickScanRangeOf(d, nullptr), nullptr, nullptr);
    auto finds = Finds(d);
    ASSERT_EQ(finds.size(), disk.fs.size());
    for (const PlacedFs* f : damaged) {
        SCOPED_TRACE(f->what);
        auto it = std::find_if(finds.begin(), finds.end(), [&](const auto& p) { return p.fileSystem == "Ext4" && p.blockSize == f->blockSize; });
        ASSERT_NE(it, finds.end());
        EXPECT_EQ(it->start, f->start);
        EXPECT_EQ(it->size, f->size);
        // Group 1's copy: block 8193 with 1 KiB blocks (groups start at block 1), 32768 with 4 KiB.
        uint64_t backup = f->blockSize == 1024 ? 8193 * 1024 : 32768 * 4096;
        // A backup lies at the very start of its block, not 1024 bytes in, so the table is one
        // block on with either size: 8193 * 1024 + 1024 = 8390656, and 32768 * 4096 + 4096 =
        // 134221824.
        EXPECT_EQ(it->metadataPosition, f->start + backup + f->blockSize);
    }
}

// One test for the GPT disk, so that one process makes its eleven file systems.
TEST(QuickScanDisks, GptDisk) {
    // A fatal assertion inside a helper ends only that helper, so the later parts still run.
    const QuickScanDisk& disk = GptQuickScanDisk();
    {
        SCOPED_TRACE("table wiped: every file system once");
        ExpectEveryFsOnce(disk);
    }
    {
        SCOPED_TRACE("table intact: nothing added");
        ExpectIntactTableAddsNothing(disk);
    }
    {
        SCOPED_TRACE("ext4 primaries zeroed: found through backups");
        ExpectExtFoundThroughBackup(disk);
    }
}

TEST(QuickScanDisks, MbrDiskWithTableWipedGivesEveryFileSystemOnce) { ExpectEveryFsOnce(MbrQuickScanDisk()); }

// ---- memory devices over real small images -------------------------------------------------

struct Images {
    TempDir dir;
    std::string ext1k;        // ext2, 1 KiB blocks, 2 MiB
    std::string ext4;         // ext4, 4 KiB blocks, 8 MiB (64bit feature)
    std::string ext1kGroups;  // ext4, 1 KiB blocks, 4 groups of 1024 blocks (backups in 1 and 3)
    std::string ext2Extents;  // no journal, extents: still "Ext2"
    std::string xfs;          // XFS v5, 4 KiB blocks
    Images() {
        auto make = [&](const std::string& name, const std::string& args, const std::string& size) {
            fs::path p = dir / name;
            MustRun({"sh", "-ec", fmt::format("mke2fs -q -F {} '{}' {}", args, p.string(), size)});
            return ReadFileBytes(p);
        };
        ext1k = make("a.img", "-t ext2 -b 1024 -L small", "2M");
        ext4 = make("b.img", "-t ext4 -b 4096 -L four", "8M");
        // 4 MiB is too small for a second group of the usual 8192 blocks, so -g 1024 is what gives
        // this image any backups.
        ext1kGroups = make("c.img", "-t ext4 -b 1024 -g 1024", "4M");
        ext2Extents = make("d.img", "-t ext4 -O ^has_journal -b 1024", "8M");
        fs::path x = dir / "x.img";
        // Recent versions of mkfs.xfs refuse a file system as small as 32 MiB unless these three
        // variables are set.
        MustRun({"sh", "-ec", fmt::format("truncate -s 32M '{0}'; mkfs.xfs -q -f '{0}'", x.string())},
                {"TEST_DEV=1", "TEST_DIR=1", "QA_CHECK_FS=1"});
        xfs = ReadFileBytes(x);
    }
};

// Made on first use and kept for the process, so the tools run once and a Placement can point into
// these strings.
const Images& Small() {
    static Images images;
    return images;
}

struct Placement {
    const std::string* image;
    uint64_t offset;
};

std::vector<uint8_t> Disk(uint64_t size, const std::vector<Placement>& placed) {
    std::vector<uint8_t> bytes(size, 0);
    for (const auto& p : placed) {
        EXPECT_LE(p.offset + p.image->size(), size);
        std::copy(p.image->begin(), p.image->end(), bytes.begin() + static_cast<std::ptrdiff_t>(p.offset));
    }
    return bytes;
}

// Low byte first, as ext metadata is stored: 100000 (0x186A0) becomes A0 86 01 00.
void PutU32(std::vector<uint8_t>& b, uint64_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// One row of the table. device is called only when the row runs, so run gets a fresh device to
// alter. finds is in the order the scan adds its records. check comes last and may index the
// partitions, because the number of finds has been asserted by then.
struct EdgeCase {
    const char* name;
    std::function<DeviceRecord()> device;
    std::function<void(DeviceRecord&, Recorder&)> run;  // default: the whole device
    // (fileSystem, start, size) of each find; size 0: not checked.
    std::vector<std::tuple<std::string, uint64_t, uint64_t>> finds;
    std::function<void(const DeviceRecord&, const Recorder&)> check;
};

void RunWhole(DeviceRecord& d, Recorder& log) { QuickScan(d, QuickScanRangeOf(d, nullptr), &log, &log); }

// The lambdas are called after this function has returned. What they reach through s is the static
// Images, which is still there; a case that needs other bytes changes a copy.
std::vector<EdgeCase> EdgeCases() {
    const Images& s = Small();
    std::vector<EdgeCase> cases;
    cases.push_back({"Ext4 with 4 KiB blocks at P: table at P + 4096, named from the partition count",
                     [&] {
                         DeviceRecord d = MakeMemoryDevice(Disk(16 * kMiB, {{&s.ext4, 3 * kMiB + 4096}}));
                         d.partitions.resize(2);
                         return d;
                     },
                     nullptr,
                     {{"Ext4", 3 * kMiB + 4096, 8 * kMiB}},
                     [](const DeviceRecord& d, const Recorder&) {
                         EXPECT_EQ(d.partitions[2].name, "Partition2");
                         EXPECT_EQ(d.partitions[2].metadataPosition, 3 * kMiB + 4096 + 4096);
                         EXPECT_EQ(d.partitions[2].label, "four");
                         EXPECT_EQ(d.partitions[2].originCode, 8);
                         EXPECT_EQ(d.partitions[2].flag, 0);
                     }});
    // The start is 512 bytes off a 1 KiB boundary, so a search in steps of whole blocks would miss
    // it. The check counts from the start of the file system, hence 2048 and not 1024.
    cases.push_back({"Ext with 1 KiB blocks: the table 1024 bytes after the primary",
                     [&] { return MakeMemoryDevice(Disk(4 * kMiB, {{&s.ext1k, kMiB + 512}})); }, nullptr,
                     {{"Ext2", kMiB + 512, 2 * kMiB}},
                     [](const DeviceRecord& d, const Recorder&) {
                         EXPECT_EQ(d.partitions[0].metadataPosition, kMiB + 512 + 2048);
                     }});
    // The backups are in blocks 1025 and 3073, the starts of groups 1 and 3. Both describe the
    // same file system as the primary and lead back to start 0, so only one of the three may
    // become a record.
    cases.push_back({"primary and two backups give one record",
                     [&] { return MakeMemoryDevice(Disk(8 * kMiB, {{&s.ext1kGroups, 0}})); }, nullptr,
                     {{"Ext4", 0, 4 * kMiB}}, nullptr});
    cases.push_back({"backups alone: primary zeroed, found once at the same start",
                     [&] {
                         auto b = Disk(8 * kMiB, {{&s.ext1kGroups, 2 * kMiB - 4096}});
                         // The start now has to be worked out from a backup. Group 1's copy is
                         // 1025 * 1024 = 1049600 bytes into the file system, at byte 3142656 of
                         // the disk, and 3142656 - 1049600 = 2093056, which is 2 MiB - 4096.
                         std::fill_n(b.begin() + 2 * kMiB - 4096 + 1024, 1024, 0);
                         return MakeMemoryDevice(b);
                     },
                     nullptr,
                     {{"Ext4", 2 * kMiB - 4096, 4 * kMiB}},
                     [](const DeviceRecord& d, const Recorder&) {
                         // Group 1 starts at block 1025 (groups count from block 1).
                         EXPECT_EQ(d.partitions[0].metadataPosition, 2 * kMiB - 4096 + 1025 * 1024 + 1024);
                     }});
    cases.push_back({"primary's table points at an unreadable sector: the first backup decides",
                     [&] {
                         auto b = Disk(8 * kMiB, {{&s.ext1kGroups, 0}});
                         // Group 0's bitmap block in the primary's table only, beyond the device.
                         PutU32(b, 2048, 100000);
                         return MakeMemoryDevice(b);
                     },
                     nullptr,
                     {{"Ext4", 0, 4 * kMiB}},
                     [](const DeviceRecord& d, const Recorder& log) {
                         // The position tells which copy was taken: 1050624 is the table after
                         // group 1's backup, while the primary's would be 2048. Block 100000 is
                         // byte 102400000, and the device ends at 8388608.
                         EXPECT_EQ(d.partitions[0].metadataPosition, 1025 * 1024 + 1024);
                         EXPECT_EQ(log.count("error"), 0u);  // a rejected candidate is silent
                     }});
    // The missing journal settles the name here, not the extents; ext1kGroups, made with the
    // journal left on, is named Ext4.
    cases.push_back({"no journal but extents: Ext2",
                     [&] { return MakeMemoryDevice(Disk(8 * kMiB, {{&s.ext2Extents, 0}})); }, nullptr,
                     {{"Ext2", 0, 8 * kMiB}}, nullptr});
    cases.push_back({"a block count above 2^32 blocks (64bit) takes both halves",
                     [&] {
                         auto b = Disk(16 * kMiB, {{&s.ext4, 0}});
                         // 0x150 in the superblock is the upper half of the block count. The lower
                         // half stays 8 MiB / 4096 = 2048, and used alone it would give 8 MiB
                         // again. The resulting size is far beyond the 16 MiB device and is still
                         // reported as it stands.
                         PutU32(b, 1024 + 0x150, 1);
                         return MakeMemoryDevice(b);
                     },
                     nullptr,
                     {{"Ext4", 0, ((uint64_t{1} << 32) + 2048) * 4096}}, nullptr});
    // Chunks are 2 MiB. The superblock fills the last 1024 bytes of the first chunk, and its table
    // begins at exactly 2 MiB, so the two can only be checked together if the read goes on past
    // the chunk.
    cases.push_back({"superblock in the last sectors of a chunk: its table is in the extra sectors",
                     [&] { return MakeMemoryDevice(Disk(6 * kMiB, {{&s.ext1k, 2 * kMiB - 2048}})); }, nullptr,
                     {{"Ext2", 2 * kMiB - 2048, 2 * kMiB}}, nullptr});
    cases.push_back({"3 MiB device: one chunk and a remainder of 1 MiB, progress range 1",
                     [&] {
                         // The file system's first megabyte: its superblock lies in the remainder.
                         std::string head = s.ext1k.substr(0, kMiB);
                         return MakeMemoryDevice(Disk(3 * kMiB, {{&head, 2 * kMiB}}));
                     },
                     nullptr,
                     {{"Ext2", 2 * kMiB, 2 * kMiB}},
                     [](const DeviceRecord&, const Recorder& log) {
                         // 3 MiB holds one whole 2 MiB chunk, so the range is 1 and only position
                         // 0 is reported; the remainder is searched without a position of its own.
                         // The find keeps the 2 MiB its superblock states, although the device
                         // ends after the first of them.
                         EXPECT_EQ(log.ranges, std::vector<uint32_t>{1});
                         EXPECT_EQ(log.positions, std::vector<uint32_t>{0});
                     }});
    cases.push_back({"a partition item searches only its range; names go on from the device's count",
                     [&] {
                         DeviceRecord d =
                             MakeMemoryDevice(Disk(8 * kMiB, {{&s.ext1k, 0}, {&s.ext1k, 4 * kMiB}}));
                         PartitionRecord p;
                         p.name = "Partition0";
                         p.start = 4 * kMiB;
                         p.size = 4 * kMiB;
                         // Partition0 covers the second half of the device, so the file system at
                         // 0 is out of range. The one at 4 MiB is reported even though Partition0
                         // starts there too, as no file system is set on that record.
                         d.partitions = {p, p};
                         d.partitions[1].name = "Partition1";
                         d.partitions[1].start = 0;
                         return d;
                     },
                     [](DeviceRecord& d, Recorder& log) {
                         QuickScan(d, QuickScanRangeOf(d, &d.partitions[0]), &log, &log);
                     },
                     {{"Ext2", 4 * kMiB, 2 * kMiB}},
                     [](const DeviceRecord& d, const Recorder& log) {
                         EXPECT_EQ(d.partitions[2].name, "Partition2");
                         // Progress counts the chunks of the range, 4 MiB / 2 MiB = 2, not the
                         // four of the device.
                         EXPECT_EQ(log.ranges, std::vector<uint32_t>{2});
                     }});
    cases.push_back({"XFS with root inode 0 is not reported",
                     [&] {
                         // Only the superblock and its AG headers: no secondary copy to fall back on.
                         std::string head = s.xfs.substr(0, 1536);
                         // 0x38 is the 8-byte root inode number in an XFS superblock. The next
                         // case places the same 1536 bytes unchanged and is found, so this field
                         // alone makes the difference.
                         std::fill_n(head.begin() + 0x38, 8, '\0');
                         return MakeMemoryDevice(Disk(2 * kMiB, {{&head, kMiB}}));
                     },
                     nullptr, {}, nullptr});
    cases.push_back({"XFS superblock and its headers alone are reported",
                     [&] {
                         std::string head = s.xfs.substr(0, 1536);
                         return MakeMemoryDevice(Disk(2 * kMiB, {{&head, kMiB}}));
                     },
                     nullptr, {{"Xfs", kMiB, 32 * kMiB}}, nullptr});
    cases.push_back({"ReiserFS magic without a full bitmap decides the sector: XFS is not tried there",
                     [&] {
                         std::string head = s.xfs.substr(0, 1536);
                         // 0x34 is where a ReiserFS superblock keeps its magic. The nine
                         // characters run on to 0x3C, into the XFS root inode number, and leave it
                         // nonzero, so the zero check of the earlier case is not what turns this
                         // sector down.
                         head.replace(0x34, 9, "ReIsEr2Fs");
                         return MakeMemoryDevice(Disk(2 * kMiB, {{&head, kMiB}}));
                     },
                     nullptr, {}, nullptr});
    cases.push_back({"a chunk that cannot be read is logged and skipped",
                     [&] {
                         // The bad sector is (2097152 + 65536) / 512 = 4224, 64 KiB into the
                         // second chunk. That keeps it clear of the extra sectors read with the
                         // first chunk, whose file system is still found; the second one is lost
                         // with its chunk.
                         return MakeMemoryDevice(Disk(6 * kMiB, {{&s.ext1k, 0}, {&s.ext1k, 2 * kMiB}}),
                                                 {(2 * kMiB + 64 * 1024) / 512});
                     },
                     nullptr,
                     {{"Ext2", 0, 2 * kMiB}},
                     [](const DeviceRecord&, const Recorder& log) {
                         ASSERT_EQ(log.count("error"), 1u);
                         auto it = std::find_if(log.records.begin(), log.records.end(),
                                                [](const LogRecord& r) { return r.title == "error"; });
                         // The number is where the failed chunk starts, not the bad sector's own
                         // 2162688.
                         EXPECT_EQ(it->text, "读取设备失败: memory,2097152 (Input/output error)");
                         EXPECT_EQ(it->level, 3);
                     }});
    cases.push_back({"cancelled during the first chunk: later chunks are not searched, finds stay",
                     [&] { return MakeMemoryDevice(Disk(6 * kMiB, {{&s.ext1k, 0}, {&s.ext1k, 4 * kMiB}})); },
                     [](DeviceRecord& d, Recorder& log) {
                         // The flag goes up when position 0 is reported. The find of the first
                         // chunk must survive, and position 1 must not come, so the file system at
                         // 4 MiB, in the third chunk, stays unfound.
                         log.onPos = [](uint32_t) { g_bCancel = 1; };
                         QuickScan(d, QuickScanRangeOf(d, nullptr), &log, &log);
                         // The flag is global; left at 1 it would reach the scans of later tests
                         // in this process.
                         g_bCancel = 0;
                         EXPECT_EQ(log.positions, std::vector<uint32_t>{0});
                     },
                     {{"Ext2", 0, 2 * kMiB}}, nullptr});
    return cases;
}

TEST(QuickScanEdges, Table) {
    for (EdgeCase& c : EdgeCases()) {
        SCOPED_TRACE(c.name);
        DeviceRecord d = c.device();
        Recorder log;
        if (c.run) c.run(d, log);
        else RunWhole(d, log);
        auto finds = Finds(d);
        ASSERT_EQ(finds.size(), c.finds.size());
        for (size_t i = 0; i < finds.size(); ++i) {
            EXPECT_EQ(finds[i].fileSystem, std::get<0>(c.finds[i]));
            EXPECT_EQ(finds[i].start, std::get<1>(c.finds[i]));
            if (std::get<2>(c.finds[i])) {
                EXPECT_EQ(finds[i].size, std::get<2>(c.finds[i]));
            }
        }
        if (c.check) c.check(d, log);
    }
}

TEST(QuickScanEdges, DeviceThatCannotBeOpenedIsLogged) {
    DeviceRecord d;
    d.kind = DeviceKind::ImageFile;
    d.path = d.displayName = "/nonexistent/disk.img";
    // The size is filled in by hand, so there is a range to scan and the failure comes from
    // opening the device.
    d.size = 8 * kMiB;
    Recorder log;
    QuickScan(d, QuickScanRangeOf(d, nullptr), &log, &log);
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].title, "error");
    EXPECT_EQ(log.records[0].level, 3);
    EXPECT_EQ(log.records[0].text, "打开/创建设备失败:/nonexistent/disk.img (No such file or directory)");
    EXPECT_TRUE(log.ranges.empty());
}

TEST(QuickScanEdges, EarlierFindsAreRemovedBeforeANewScan) {
    DeviceRecord d = MakeMemoryDevice(Disk(4 * kMiB, {{&Small().ext1k, 0}}));
    PartitionRecord table;
    table.name = "Partition0";
    d.partitions.push_back(table);
    QuickScan(d, QuickScanRangeOf(d, nullptr), nullptr, nullptr);
    ASSERT_EQ(d.partitions.size(), 2u);
    // Only the find goes; the table's record stays. The second scan counts on from one record and
    // gives Partition1 again, not Partition2.
    RemoveQuickScanResults(d);
    ASSERT_EQ(d.partitions.size(), 1u);
    QuickScan(d, QuickScanRangeOf(d, nullptr), nullptr, nullptr);
    ASSERT_EQ(d.partitions.size(), 2u);
    EXPECT_EQ(d.partitions[1].name, "Partition1");
}

}  // namespace
