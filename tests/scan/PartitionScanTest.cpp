// The partition scan over memory devices with hand-placed structures (the rules of the tests,
// runs and reports) and over real images made by mke2fs (threads, cancel).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "devices/Device.h"
#include "fs/FileTypes.h"
#include "scan/PartitionScan.h"
#include "scan/PartitionScanJob.h"
#include "fs/SectorTests.h"
#include "support/TestSupport.h"

namespace quendra {
namespace {

constexpr uint64_t kMiB = 1 << 20;

struct MapTarget final : ReportTarget {
    std::vector<LogRecord> records;
    std::vector<std::pair<uint32_t, uint64_t>> reports;
    std::vector<std::string> told;
    std::function<void()> onReport;
    void logRecord(const LogRecord& r) override { records.push_back(r); }
    void progressRange(uint32_t) override {}
    void progressPos(uint32_t) override {}
    void scanMap(uint32_t kind, uint64_t value) override {
        reports.emplace_back(kind, value);
        if (onReport) onReport();
    }
    void tellOperator(std::string_view, std::string_view text) override { told.emplace_back(text); }
    bool logged(const std::string& start) const {
        for (const auto& r : records)
            if (r.text.rfind(start, 0) == 0) return true;
        return false;
    }
};

PartitionRecord Record(const std::string& fs, uint64_t start, uint64_t size, uint32_t block, uint32_t inode) {
    PartitionRecord p;
    p.name = "Partition0";
    p.fileSystem = fs;
    p.start = start;
    p.size = size;
    p.blockSize = block;
    p.sectorSize = 512;
    p.metadataSize = inode;
    p.extraValue = 100000;  // Ext inode count
    return p;
}

void Put16le(std::vector<uint8_t>& b, uint64_t at, uint16_t v) { b[at] = v & 0xFF, b[at + 1] = v >> 8; }
void Put32le(std::vector<uint8_t>& b, uint64_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16be(std::vector<uint8_t>& b, uint64_t at, uint16_t v) { b[at] = v >> 8, b[at + 1] = v & 0xFF; }
void Put32be(std::vector<uint8_t>& b, uint64_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// One Ext inode (a regular file with one block) in the first slot of the sector at at.
void PutExtInode(std::vector<uint8_t>& b, uint64_t at) {
    Put16le(b, at + 0, 0x81A4);
    Put32le(b, at + 4, 100);
    Put32le(b, at + 8, 1600000000);
    Put32le(b, at + 40, 100);
}

// "." and ".." of an Ext directory block; dotInode goes into the first record.
void PutExtDirBlock(std::vector<uint8_t>& b, uint64_t at, uint32_t block, uint32_t dotInode = 2) {
    Put32le(b, at, dotInode);
    Put16le(b, at + 4, 12);
    b[at + 6] = 1, b[at + 7] = 2, b[at + 8] = '.';
    Put32le(b, at + 12, 2);
    Put16le(b, at + 16, static_cast<uint16_t>(block - 12));
    b[at + 18] = 2, b[at + 19] = 2, b[at + 20] = '.', b[at + 21] = '.';
}

void PutReiserLeaf(std::vector<uint8_t>& b, uint64_t at, uint32_t block) {
    Put16le(b, at + 0, 1);
    Put16le(b, at + 2, 1);
    Put16le(b, at + 4, static_cast<uint16_t>(block - 24 - 24 - 100));
    Put16le(b, at + 24 + 18, 100);
    Put16le(b, at + 24 + 20, static_cast<uint16_t>(block - 100));
}

// The five maps the scan fills.
bool SameMaps(const ScanResults& a, const ScanResults& b) {
    return a.extInodeRuns == b.extInodeRuns && a.extDirBlocks == b.extDirBlocks &&
           a.reiserLeafBlocks == b.reiserLeafBlocks && a.xfsInodeRuns == b.xfsInodeRuns &&
           a.xfsDirBlocks == b.xfsDirBlocks;
}

struct Scanned {
    DeviceRecord device;
    MapTarget target;
    bool ok = false;
};

std::unique_ptr<Scanned> Scan(std::vector<uint8_t> bytes, PartitionRecord p, ScanParameters params = {},
                              std::set<uint64_t> bad = {}, unsigned threads = 1) {
    auto s = std::make_unique<Scanned>();
    s->device = MakeMemoryDevice(std::move(bytes), std::move(bad));
    s->device.partitions.push_back(p);
    AnalysisContext ctx;
    ctx.device = &s->device;
    ctx.partition = &s->device.partitions[0];
    ctx.log = &s->target;
    ctx.progress = &s->target;
    s->ok = PartitionScan(ctx, params, threads);
    return s;
}

TEST(PartitionScan, ReportsAndChunksFollowThePartitionSize) {
    struct Case {
        uint64_t size;
        std::vector<std::pair<uint32_t, uint64_t>> reports;
    };
    const uint64_t start = 1 * kMiB;
    const Case cases[] = {
        // Two full chunks and a remainder: expected 0 cells, a report before chunk 0 and one after the rest.
        {5 * kMiB, {{1, 0}, {0, start}, {0, start}}},
        // A multiple of 2 MiB: no remainder chunk; the span since the last report is still shown.
        {4 * kMiB, {{1, 0}, {0, start}, {0, start}}},
        // Below one chunk: only the remainder.
        {kMiB / 2, {{1, 0}, {0, start}}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(start + c.size + kMiB);
        // An inode sector in the last sector of the partition: found in the remainder or the last chunk.
        PutExtInode(bytes, start + c.size - 512);
        auto s = Scan(bytes, Record("Ext4", start, c.size, 4096, 256));
        ASSERT_TRUE(s->ok);
        EXPECT_EQ(s->target.reports, c.reports) << c.size;
        EXPECT_EQ(s->device.scan.extInodeRuns, (std::map<int64_t, uint32_t>{{start + c.size - 512, 1}})) << c.size;
        ASSERT_EQ(s->device.partitions.size(), 2u);
        EXPECT_EQ(s->device.partitions[1].originCode, 1);
        EXPECT_EQ(s->device.partitions[1].name, "Partition1");
        EXPECT_TRUE(s->target.logged("正在解析扫描结果,请等待..."));
    }
}

TEST(PartitionScan, RunsAlignmentAndKindsFollowTheRules) {
    const uint32_t block = 4096;
    std::vector<uint8_t> bytes(8 * kMiB);
    const uint64_t p = 3 * kMiB + 512;
    // Three consecutive inode sectors, a gap, one more; the first one is the last sector of chunk 0.
    const uint64_t edge = 2 * kMiB - 512;
    for (uint64_t at : {edge, edge + 512, edge + 1024, edge + 2048}) PutExtInode(bytes, at);
    for (uint64_t at : {p, p + 512, p + 1024}) PutExtInode(bytes, at);
    // A directory block at an aligned offset whose first sector would also pass the inode test.
    const uint64_t dir = 5 * kMiB;
    PutExtDirBlock(bytes, dir, block, 0x41ED);  // "." names inode 16877, which reads as a folder's mode
    Put32le(bytes, dir + 40, 7);                 // i_block[0] of the slot the records also make
    std::string reason;
    auto geometry = MakeScanGeometry(Record("Ext4", 0, 8 * kMiB, block, 256), reason);
    ASSERT_TRUE(geometry);
    ASSERT_TRUE(IsExtInodeSector(Bytes(bytes.data() + dir, 512), *geometry));
    // The same block one sector off the block grid is no directory block.
    PutExtDirBlock(bytes, 6 * kMiB + 512, block);

    auto s = Scan(bytes, Record("Ext4", 0, 8 * kMiB, block, 256));
    EXPECT_EQ(s->device.scan.extInodeRuns,
              (std::map<int64_t, uint32_t>{{edge, 3}, {edge + 2048, 1}, {p, 3}}));
    EXPECT_EQ(s->device.scan.extDirBlocks, (std::map<int64_t, uint32_t>{{dir, 1}}));

    // A rescan of the same partition keeps what the first found, without overlapping runs.
    AnalysisContext ctx;
    ctx.device = &s->device;
    ctx.partition = &s->device.partitions[0];
    ScanResults first = s->device.scan;
    ASSERT_TRUE(PartitionScan(ctx, {}, 1));
    EXPECT_TRUE(SameMaps(s->device.scan, first));
    EXPECT_EQ(s->device.partitions.size(), 3u);

    // ReiserFS leaves count only on the block grid, and only in their own map.
    std::vector<uint8_t> r(4 * kMiB);
    PutReiserLeaf(r, 3 * block, block);
    PutReiserLeaf(r, 5 * block + 512, block);
    auto reiser = Scan(r, Record("ReiserFs", 0, 4 * kMiB, block, 0));
    EXPECT_EQ(reiser->device.scan.reiserLeafBlocks, (std::map<int64_t, uint32_t>{{3 * block, 1}}));
    EXPECT_TRUE(reiser->device.scan.extInodeRuns.empty());
}

TEST(PartitionScan, XfsVersionFiveStructuresMustNameTheirOwnPlace) {
    const uint32_t block = 4096;
    PartitionRecord rec = Record("Xfs", 0, 8 * kMiB, block, 512);
    rec.extraPosition = 1024;  // AG blocks
    rec.extraValue = 10;       // AG block log
    rec.metadataPosition = 3;  // inodes per block log
    rec.clusterBase = 128;
    std::vector<uint8_t> bytes(8 * kMiB);
    auto inode = [&](uint64_t at, uint8_t version, uint64_t ino) {
        bytes[at] = 'I', bytes[at + 1] = 'N';
        Put16be(bytes, at + 2, 0x81A4);
        bytes[at + 4] = version;
        Put32be(bytes, at + 40, 1600000000);
        Put32be(bytes, at + 152, static_cast<uint32_t>(ino >> 32));
        Put32be(bytes, at + 156, static_cast<uint32_t>(ino));
    };
    inode(1 * kMiB, 2, 0);                                 // version 2: accepted as it is
    inode(2 * kMiB, 3, (2 * kMiB / block) << 3);           // version 3 at its own number
    inode(3 * kMiB, 3, 12345);                             // version 3 elsewhere: a copy, refused
    inode(3 * kMiB + 4096, 4, 0);                          // no such version
    auto dir = [&](uint64_t at, const char* magic, uint64_t blkno) {
        std::memcpy(&bytes[at], magic, 4);
        Put32be(bytes, at + 8, static_cast<uint32_t>(blkno >> 32));
        Put32be(bytes, at + 12, static_cast<uint32_t>(blkno));
        Put16be(bytes, at + 48, 64);
        Put16be(bytes, at + 50, 100);
    };
    dir(4 * kMiB, "XDB3", 4 * kMiB / 512);
    dir(4 * kMiB + block, "XDD3", 4 * kMiB / 512);  // names another block: refused
    dir(4 * kMiB + 2 * block, "XD2D", 0);
    Put16be(bytes, 4 * kMiB + 2 * block + 4, 16);
    dir(5 * kMiB, "BMAP", 0);
    dir(5 * kMiB + block, "BMAP", 0);
    dir(5 * kMiB + 2 * block, "BMA3", 0);                   // blkno at 24 is 0: not its place
    auto s = Scan(bytes, rec);
    EXPECT_EQ(s->device.scan.xfsInodeRuns, (std::map<int64_t, uint32_t>{{1 * kMiB, 1}, {2 * kMiB, 1}}));
    EXPECT_EQ(s->device.scan.xfsDirBlocks,
              (std::map<int64_t, uint32_t>{{4 * kMiB, 1}, {4 * kMiB + 2 * block, 1}, {5 * kMiB, 1}, {5 * kMiB + block, 1}}));
    // Two B+tree blocks, one notice.
    EXPECT_EQ(s->target.told.size(), 1u);
    EXPECT_TRUE(s->target.logged("Xfs: 2 B+tree block(s)"));
}

TEST(PartitionScan, UnusableRecordsAndDevicesAreRefusedWithALogRecord) {
    struct Case {
        const char* what;
        PartitionRecord record;
        const char* text;
    };
    PartitionRecord noBlock = Record("Ext4", 0, 4 * kMiB, 0, 256);
    PartitionRecord noSector = Record("Xfs", 0, 4 * kMiB, 4096, 512);
    noSector.sectorSize = 0;
    PartitionRecord noInode = Record("Xfs", 0, 4 * kMiB, 4096, 0);
    PartitionRecord fat = Record("FAT32", 0, 4 * kMiB, 4096, 0);
    const Case cases[] = {{"block", noBlock, "block size is 0"},
                          {"sector", noSector, "sector size is 0"},
                          {"inode", noInode, "inode size is 0"},
                          {"not linux", fat, ""}};
    for (const Case& c : cases) {
        auto s = Scan(std::vector<uint8_t>(4 * kMiB), c.record);
        EXPECT_FALSE(s->ok) << c.what;
        EXPECT_EQ(s->device.partitions.size(), 1u) << c.what;
        ASSERT_FALSE(s->target.records.empty()) << c.what;
        EXPECT_NE(s->target.records.back().text.find(c.text), std::string::npos) << s->target.records.back().text;
    }
    // A device that cannot be opened: the open failure, nothing appended.
    DeviceRecord missing;
    missing.kind = DeviceKind::ImageFile;
    missing.path = missing.displayName = "/nonexistent/image";
    missing.sectorSize = 512;
    missing.partitions.push_back(Record("Ext4", 0, 4 * kMiB, 4096, 256));
    MapTarget t;
    AnalysisContext ctx;
    ctx.device = &missing;
    ctx.partition = &missing.partitions[0];
    ctx.log = &t;
    EXPECT_FALSE(PartitionScan(ctx, {}));
    EXPECT_TRUE(t.logged("打开/创建设备失败:/nonexistent/image"));
    EXPECT_EQ(missing.partitions.size(), 1u);
}

TEST(PartitionScan, UnreadableSectorsCostOnlyThemselves) {
    std::vector<uint8_t> bytes(6 * kMiB);
    PutExtInode(bytes, 2 * kMiB + 4096);
    PutExtInode(bytes, 4 * kMiB + 8192);
    // A bad sector in chunk 1 and the first sector of chunk 2 (read with chunk 1's extra sectors).
    auto s = Scan(bytes, Record("Ext4", 0, 6 * kMiB, 4096, 256), {}, {(3 * kMiB) / 512, (4 * kMiB) / 512});
    ASSERT_TRUE(s->ok);
    EXPECT_EQ(s->device.scan.extInodeRuns, (std::map<int64_t, uint32_t>{{2 * kMiB + 4096, 1}, {4 * kMiB + 8192, 1}}));
    EXPECT_TRUE(s->target.logged("读取设备失败: memory," + std::to_string(2 * kMiB)));
    EXPECT_TRUE(s->target.logged("读取设备失败: memory," + std::to_string(4 * kMiB)));
    EXPECT_TRUE(s->target.logged("2 unreadable sector(s)"));
}

TEST(PartitionScan, ThreadsGiveTheMapsOfOnePassAndCancelKeepsTheCopy) {
    test::TempDir dir;
    test::TempDir src;
    ASSERT_TRUE(test::RequireTool("mke2fs"));
    for (int i = 0; i < 40; ++i) {
        std::filesystem::create_directories(src / ("d" + std::to_string(i % 7)));
        test::WriteFileBytes(src / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i)), std::string(5000 + i * 977, 'x'));
    }
    const auto image = dir / "e.img";
    ASSERT_TRUE(test::MustRun({"mke2fs", "-q", "-F", "-t", "ext4", "-b", "1024", "-d", src.path().string(), image.string(), "65536"}));
    std::vector<uint8_t> bytes(64 * kMiB);
    {
        std::string raw = test::ReadFileBytes(image);
        ASSERT_EQ(raw.size(), bytes.size());
        std::memcpy(bytes.data(), raw.data(), raw.size());
    }
    PartitionRecord rec = Record("Ext4", 0, 64 * kMiB, 1024, 256);
    auto one = Scan(bytes, rec, {}, {}, 1);
    auto four = Scan(bytes, rec, {}, {}, 4);
    EXPECT_FALSE(one->device.scan.extInodeRuns.empty());
    EXPECT_FALSE(one->device.scan.extDirBlocks.empty());
    EXPECT_TRUE(SameMaps(one->device.scan, four->device.scan));
    EXPECT_EQ(one->target.reports, four->target.reports);

    // A Stop request during the scan: the chunks merged so far stay, the copy is appended and the
    // closing record written.
    for (unsigned threads : {1u, 4u}) {
        auto s = std::make_unique<Scanned>();
        s->device = MakeMemoryDevice(bytes);
        s->device.partitions.push_back(rec);
        s->target.onReport = [&] { g_bCancel = 1; };
        PartitionScanJob job(s->device, s->device.partitions[0], {}, threads);
        bool rebuilt = false;
        job.onScanned = [&] { rebuilt = true; };
        JobContext ctx;
        ctx.log = &s->target;
        ctx.progress = &s->target;
        JobResult run = RunJob(job, ctx);
        g_bCancel = 0;
        g_bBusy = 0;
        EXPECT_TRUE(run.ok);
        EXPECT_TRUE(run.cancelled);
        EXPECT_TRUE(rebuilt);
        EXPECT_EQ(job.copyIndex(), 1u);
        ASSERT_EQ(s->device.partitions.size(), 2u);
        EXPECT_EQ(s->device.partitions[1].originCode, 1);
        // Only chunk 0 was merged.
        for (const auto& [offset, count] : s->device.scan.extInodeRuns) EXPECT_LT(offset, int64_t{2 * kMiB});
        EXPECT_TRUE(s->target.logged("Scan: memory is canceled"));
        EXPECT_TRUE(s->target.logged("正在解析扫描结果"));
        EXPECT_TRUE(s->target.logged("Mount: memory completed"));
    }
}

TEST(PartitionScan, CarvingByTypeRecordsHitsAndAddsThePseudoPartition) {
    std::vector<uint8_t> bytes(5 * kMiB);
    const uint64_t at = 3 * kMiB + 4096;  // in the second full chunk
    std::memcpy(&bytes[at], "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
    std::memcpy(&bytes[4 * kMiB + 512], "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);  // in the remainder
    PartitionRecord rec = Record("Ext4", 1 * kMiB, 4 * kMiB - 4096, 4096, 256);
    struct Case {
        bool png;
        size_t hits;
    };
    // Carving checked without a type chosen finds nothing, but still adds the pseudo partition.
    for (const Case c : {Case{true, 2}, Case{false, 0}}) {
        ScanParameters params;
        params.flags = kScanCarveByType;
        if (c.png) params.fileTypes.set(FileType::PNG);
        auto s = Scan(bytes, rec, params, {}, 4);
        ASSERT_TRUE(s->ok);
        EXPECT_EQ(s->device.scan.carvingHits.size(), c.hits);
        if (c.hits) {
            EXPECT_EQ(s->device.scan.carvingHits.begin()->first, int64_t(at));
        }
        ASSERT_EQ(s->device.partitions.size(), 3u);
        const PartitionRecord& pseudo = s->device.partitions[2];
        EXPECT_EQ(pseudo.name, "Partition2");
        EXPECT_EQ(pseudo.fileSystem, "FILETYPE");
        EXPECT_EQ(pseudo.label, "File Format");
        EXPECT_EQ(pseudo.originCode, 16);
        EXPECT_EQ(pseudo.start, rec.start);
        EXPECT_EQ(pseudo.size, rec.size);
        EXPECT_EQ(pseudo.blockSize, 512u);
        EXPECT_EQ(pseudo.metadataSize, 0u);
    }
}

TEST(PartitionScan, RescanReplacesTheEarlierCopy) {
    DeviceRecord d;
    PartitionRecord part = Record("Ext4", 0, 4 * kMiB, 4096, 256);
    PartitionRecord copy = part;
    copy.originCode = 1;
    PartitionRecord pseudo = part;
    pseudo.fileSystem = "FILETYPE";
    pseudo.originCode = 16;
    d.partitions = {part, copy, pseudo};
    EXPECT_TRUE(RemoveEarlierScanCopy(d, part, 0));
    ASSERT_EQ(d.partitions.size(), 2u);
    EXPECT_EQ(d.partitions[1].originCode, 16);
    EXPECT_TRUE(RemoveEarlierScanCopy(d, part, kScanCarveByType));
    EXPECT_EQ(d.partitions.size(), 1u);
    EXPECT_FALSE(RemoveEarlierScanCopy(d, part, kScanCarveByType));
}

TEST(PartitionScan, MapStateCountsTheSpanOnly) {
    DeviceRecord d;
    d.scan.extDirBlocks = {{100, 1}};
    d.scan.extInodeRuns = {{300, 2}};
    d.scan.reiserLeafBlocks = {{100, 1}};
    EXPECT_EQ(ScanMapState(d, "Ext4", 0, 200), 1);
    EXPECT_EQ(ScanMapState(d, "Ext2", 0, 400), 3);
    EXPECT_EQ(ScanMapState(d, "Ext3", 200, 400), 2);
    EXPECT_EQ(ScanMapState(d, "ReiserFs", 0, 200), 2);
    EXPECT_EQ(ScanMapState(d, "Xfs", 0, 400), 0);
    EXPECT_EQ(ScanMapState(d, "FAT32", 0, 400), 0);
}

}  // namespace
}  // namespace quendra

namespace quendra {
namespace {

std::vector<uint8_t> RandomBytes(uint64_t size, uint64_t seed) {
    std::vector<uint8_t> bytes(size);
    uint64_t x = seed;
    for (uint64_t i = 0; i + 8 <= size; i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(bytes.data() + i, &x, 8);
    }
    return bytes;
}

// A used disk is full of old data: none of it may pass for metadata, or the scan map fills
// with noise and the analysis of the scanned copy drowns in made-up inodes.
TEST(SectorTests, RandomBytesPassNoTest) {
    struct Case {
        const char* fs;
        uint32_t block, inode;
        uint64_t fsBytes;
    };
    const Case cases[] = {
        {"Ext4", 4096, 256, 4ull << 30}, {"Ext3", 1024, 128, 1ull << 30}, {"Ext2", 4096, 128, 16ull << 40},
        {"Xfs", 4096, 256, 4ull << 30},  {"Xfs", 4096, 512, 4ull << 30},  {"ReiserFs", 4096, 0, 4ull << 30},
    };
    const uint64_t span = 64 * kMiB;
    std::vector<uint8_t> bytes = RandomBytes(span + 4096, 0x9E3779B97F4A7C15ull);
    for (const Case& c : cases) {
        PartitionRecord p = Record(c.fs, 0, c.fsBytes, c.block, c.inode);
        p.extraValue = c.fs[0] == 'E' ? 1u << 20 : 12;  // Ext: inode count; XFS: AG block log
        std::string reason;
        auto g = MakeScanGeometry(p, reason);
        ASSERT_TRUE(g) << c.fs << ": " << reason;
        SectorFindings found;
        TestSectors(Bytes(bytes.data(), bytes.size()), span, 0, 512, *g, found);
        EXPECT_TRUE(found.inodeSectors.empty()) << c.fs << " " << c.inode << ": " << found.inodeSectors.size();
        EXPECT_TRUE(found.dirBlocks.empty()) << c.fs << " " << c.inode << ": " << found.dirBlocks.size();
        EXPECT_TRUE(found.leafBlocks.empty()) << c.fs << ": " << found.leafBlocks.size();
    }
}

// mke2fs over a disk that held data leaves the unused inode tables as they were: the scan
// must map the same metadata as over a zeroed disk.
TEST(PartitionScan, AnExt4OverOldDataMapsAsOverZeros) {
    ASSERT_TRUE(test::RequireTool("mke2fs"));
    test::TempDir dir;
    test::TempDir src;
    for (int i = 0; i < 60; ++i) {
        std::filesystem::create_directories(src / ("d" + std::to_string(i % 5)));
        test::WriteFileBytes(src / ("d" + std::to_string(i % 5)) / ("f" + std::to_string(i)), std::string(3000 + i * 977, 'y'));
    }
    const uint64_t size = 64 * kMiB;
    std::vector<ScanResults> maps;
    for (bool random : {false, true}) {
        const auto image = dir / (random ? "r.img" : "z.img");
        std::vector<uint8_t> background = random ? RandomBytes(size, 77) : std::vector<uint8_t>(size);
        test::WriteFileBytes(image, std::string(background.begin(), background.end()));
        const std::string id = "11111111-2222-3333-4444-555555555555";
        ASSERT_TRUE(test::MustRun({"mke2fs", "-q", "-F", "-t", "ext4", "-b", "4096", "-U", id, "-E",
                                   "nodiscard,lazy_itable_init=1,hash_seed=" + id, "-d", src.path().string(),
                                   image.string()},
                                  {"E2FSPROGS_FAKE_TIME=1600000000"}));
        std::string raw = test::ReadFileBytes(image);
        ASSERT_EQ(raw.size(), size);
        auto s = Scan(std::vector<uint8_t>(raw.begin(), raw.end()), Record("Ext4", 0, size, 4096, 256));
        ASSERT_TRUE(s->ok);
        EXPECT_FALSE(s->device.scan.extInodeRuns.empty());
        maps.push_back(s->device.scan);
    }
    EXPECT_EQ(maps[0].extInodeRuns, maps[1].extInodeRuns);
    EXPECT_EQ(maps[0].extDirBlocks, maps[1].extDirBlocks);
}

}  // namespace
}  // namespace quendra
