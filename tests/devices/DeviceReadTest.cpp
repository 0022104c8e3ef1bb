#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <random>

#include "devices/Device.h"
#include "devices/DeviceRegistry.h"
#include "devices/SourceDevice.h"
#include "support/TestSupport.h"

using namespace quendra;
using quendra::test::TempDir;

namespace {

constexpr uint32_t kBlock = 64 * 1024;
constexpr uint64_t kOffset = 8192;  // array data starts this far into every member

std::vector<uint8_t> RandomBytes(std::size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(gen());
    return v;
}

int OpenFdCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// Four members holding a left-synchronous RAID5 (rows "0 1 2 P", "4 5 P 3", "8 P 6 7",
// "P 9 10 11"), written cell by cell from known logical data, with junk before kOffset.
struct Raid5 {
    static constexpr int kMembers = 4, kRows = 4, kCycles = 2;
    const char* grid[kRows][kMembers] = {
        {"0", "1", "2", "P"}, {"4", "5", "P", "3"}, {"8", "P", "6", "7"}, {"P", "9", "10", "11"}};
    TempDir dir;
    std::vector<uint8_t> data = RandomBytes(std::size_t(kCycles) * 12 * kBlock, 7);
    std::vector<std::string> paths;
    std::vector<std::vector<uint8_t>> members;
    DeviceRecord record;

    Raid5() {
        members.assign(kMembers, RandomBytes(kOffset + std::size_t(kCycles) * kRows * kBlock, 99));
        for (int cycle = 0; cycle < kCycles; ++cycle)
            for (int r = 0; r < kRows; ++r) {
                std::size_t at = kOffset + std::size_t(cycle * kRows + r) * kBlock;
                std::vector<uint8_t> parity(kBlock, 0);
                int pColumn = -1;
                for (int c = 0; c < kMembers; ++c) {
                    if (!std::strcmp(grid[r][c], "P")) {
                        pColumn = c;
                        continue;
                    }
                    std::size_t logical = std::size_t(cycle * 12 + std::atoi(grid[r][c])) * kBlock;
                    std::memcpy(members[c].data() + at, data.data() + logical, kBlock);
                    for (uint32_t i = 0; i < kBlock; ++i) parity[i] ^= data[logical + i];
                }
                std::memcpy(members[pColumn].data() + at, parity.data(), kBlock);
            }
        for (int c = 0; c < kMembers; ++c) {
            paths.push_back((dir / ("m" + std::to_string(c))).string());
            test::WriteFileBytes(paths.back(), std::string(members[c].begin(), members[c].end()));
        }
        record.kind = DeviceKind::VirtualRaid;
        record.displayName = "Virtual Raid0";
        record.sectorSize = 512;
        record.blockSize = kBlock;
        record.memberOffset = kOffset;
        record.cycleBytes = 12 * kBlock;
        record.stripeBytes = 3 * kBlock;
        record.size = std::size_t(kCycles) * 12 * kBlock;
        build({});
    }

    // The rows as the RAID form would submit them, with the given members marked missing.
    void build(std::set<int> missing) {
        record.layout.clear();
        for (int r = 0; r < kRows; ++r) {
            RaidRow row;
            row.rowNumber = static_cast<uint16_t>(r);
            unsigned mask = 0;
            for (int c = 0; c < kMembers; ++c) {
                RaidCell cell;
                cell.memberPath = paths[c];
                cell.memberSize = members[c].size();
                cell.missing = missing.count(c) ? 1 : 0;
                uint16_t key;
                if (!std::strcmp(grid[r][c], "P")) {
                    cell.role = static_cast<uint8_t>(CellRole::ParityP);
                    key = kMembers - 1;
                    if (cell.missing) mask |= 4;
                } else {
                    key = static_cast<uint16_t>(std::atoi(grid[r][c]) % 3);
                    if (cell.missing) mask |= (mask & 1) ? 2 : 1;
                }
                row.cells.emplace(key, cell);
            }
            row.recoveryCode = mask == 1 || mask == 9 ? 1 : mask == 3 ? 2 : mask == 5 ? 3 : 0;
            record.layout.emplace(row.rowNumber, row);
        }
    }

    std::vector<uint8_t> read(uint64_t position, uint32_t length, uint32_t* got = nullptr) {
        DeviceHandle h(&record);
        EXPECT_TRUE(OpenDevice(h));
        std::vector<uint8_t> out(length, 0xEE);
        uint32_t n = ReadDevice(h, out.data(), length, position);
        EXPECT_TRUE(CloseDevice(h));
        if (got) *got = n;
        else EXPECT_EQ(n, length);
        out.resize(n);
        return out;
    }
    std::vector<uint8_t> logical(uint64_t position, uint32_t length) const {
        return {data.begin() + position, data.begin() + position + length};
    }
};

}  // namespace

TEST(RaidRead, MapsPositionsThroughTheLeftSynchronousLayout) {
    Raid5 raid;
    // Block 0 is member 0's block at the member offset.
    auto b0 = raid.read(0, kBlock);
    EXPECT_TRUE(std::equal(b0.begin(), b0.end(), raid.members[0].begin() + kOffset));
    // Half of block 0, block 1, half of block 2.
    EXPECT_EQ(raid.read(kBlock / 2, 2 * kBlock), raid.logical(kBlock / 2, 2 * kBlock));
    // Row 1 holds blocks 3, 4, 5 on members 3, 0, 1.
    auto b3 = raid.read(3 * kBlock, kBlock);
    EXPECT_TRUE(std::equal(b3.begin(), b3.end(), raid.members[3].begin() + kOffset + kBlock));
    // From the end of the first cycle into the next: the member address keeps growing.
    EXPECT_EQ(raid.read(11 * kBlock + 512, kBlock), raid.logical(11 * kBlock + 512, kBlock));
    EXPECT_EQ(raid.read(0, 24 * kBlock), raid.data);
    EXPECT_EQ(raid.read(12 * kBlock + 4096, 1024), raid.logical(12 * kBlock + 4096, 1024));
}

TEST(RaidRead, RebuildsAMissingMemberByXor) {
    Raid5 raid;
    raid.build({1});
    std::remove(raid.paths[1].c_str());  // a missing member is never opened
    EXPECT_EQ(raid.record.layout.at(0).recoveryCode, 1);
    EXPECT_EQ(raid.record.layout.at(2).recoveryCode, 0);  // P sits on member 1 there
    // Block 1 lives on member 1: rebuilt from members 0, 2 and P.
    EXPECT_EQ(raid.read(kBlock, kBlock), raid.logical(kBlock, kBlock));
    EXPECT_EQ(raid.read(0, 24 * kBlock), raid.data);
}

TEST(RaidRead, StopsAtBlocksThatCannotBeRebuilt) {
    Raid5 raid;
    uint32_t got = 0;
    // Two data members missing in row 0 (code 2): the first block already fails.
    raid.build({0, 1});
    ASSERT_EQ(raid.record.layout.at(0).recoveryCode, 2);
    raid.read(0, kBlock, &got);
    EXPECT_EQ(got, 0u);
    // Row 1: member 0 holds data, member 1 data; block 3 (member 3) reads, block 4 stops.
    auto part = raid.read(3 * kBlock, 3 * kBlock, &got);
    EXPECT_EQ(got, kBlock);
    EXPECT_EQ(part, raid.logical(3 * kBlock, kBlock));

    // A data member and P missing (code 3): row 0 loses member 0 and P on member 3.
    raid.build({0, 3});
    ASSERT_EQ(raid.record.layout.at(0).recoveryCode, 3);
    raid.read(0, kBlock, &got);
    EXPECT_EQ(got, 0u);

    // A code that claims a rebuild the row cannot give (P absent too) still stops.
    raid.record.layout.at(0).recoveryCode = 1;
    raid.read(0, kBlock, &got);
    EXPECT_EQ(got, 0u);
}

TEST(RaidRead, FailsOnARowWithoutTheDataCellOfAColumn) {
    Raid5 raid;
    uint32_t got = 0;
    raid.record.layout.at(1).cells.erase(1);  // block 4's cell
    raid.read(0, 6 * kBlock, &got);
    EXPECT_EQ(got, 4 * kBlock);  // blocks 0..3, then the gap
    raid.read(4 * kBlock, kBlock, &got);
    EXPECT_EQ(got, 0u);
    // A column key that holds parity instead of data is no data cell either.
    Raid5 other;
    other.record.layout.at(0).cells.at(2).role = static_cast<uint8_t>(CellRole::ParityQ);
    other.read(2 * kBlock, kBlock, &got);
    EXPECT_EQ(got, 0u);
    // Layouts that would divide by zero or allocate without bound read nothing.
    for (auto bad : {0u, 64u << 20}) {
        Raid5 r;
        r.record.blockSize = bad;
        r.read(0, 512, &got);
        EXPECT_EQ(got, 0u);
    }
}

TEST(RaidOpen, SharesOneHandlePerMemberAndUndoesAFailedOpen) {
    Raid5 raid;
    int before = OpenFdCount();
    DeviceHandle h(&raid.record);
    ASSERT_TRUE(OpenDevice(h));
    EXPECT_EQ(OpenFdCount(), before + 4);
    EXPECT_EQ(raid.record.layout.at(0).cells.at(0).handle, raid.record.layout.at(1).cells.at(1).handle);
    EXPECT_FALSE(OpenDevice(h));  // every member already holds a handle
    EXPECT_TRUE(CloseDevice(h));
    EXPECT_EQ(OpenFdCount(), before);
    for (auto& [n, row] : raid.record.layout)
        for (auto& [k, cell] : row.cells) EXPECT_EQ(cell.handle, kNoHandle);

    // The third member cannot be opened: nothing stays open.
    std::remove(raid.paths[2].c_str());
    EXPECT_FALSE(OpenDevice(h));
    EXPECT_EQ(OpenFdCount(), before);
    for (auto& [n, row] : raid.record.layout)
        for (auto& [k, cell] : row.cells) EXPECT_EQ(cell.handle, kNoHandle);

    // All members missing: nothing to open.
    raid.build({0, 1, 2, 3});
    EXPECT_FALSE(OpenDevice(h));
}

namespace {
struct Volume {
    TempDir dir;
    std::vector<std::vector<uint8_t>> images;
    DeviceRecord record;
    explicit Volume(std::vector<uint64_t> lengths, uint64_t start = 1000) {
        record.kind = DeviceKind::LogicalVolume;
        record.path = record.displayName = "Logic Volume0";
        record.sectorSize = 512;
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            images.push_back(RandomBytes(start + lengths[i] + 500, static_cast<uint32_t>(i + 1)));
            auto path = (dir / ("p" + std::to_string(i))).string();
            test::WriteFileBytes(path, std::string(images[i].begin(), images[i].end()));
            auto member = std::make_shared<DeviceRecord>();
            member->kind = DeviceKind::ImageFile;
            member->path = member->displayName = path;
            record.segments.push_back({kNoHandle, member, start, lengths[i]});
            record.size += lengths[i];
        }
    }
};
}  // namespace

TEST(VolumeRead, ConcatenatesThePiecesInOrder) {
    Volume v({100, 50, 200});
    DeviceHandle h(&v.record);
    ASSERT_TRUE(OpenDevice(h));
    uint8_t byte = 0;
    // Position 160 is the third piece at start + 10.
    ASSERT_EQ(ReadDevice(h, &byte, 1, 160), 1u);
    EXPECT_EQ(byte, v.images[2][1000 + 10]);
    // 100 bytes at 90: 10 from the first piece, all 50 of the second, 40 of the third.
    std::vector<uint8_t> buf(100);
    ASSERT_EQ(ReadDevice(h, buf.data(), 100, 90), 100u);
    std::vector<uint8_t> want(v.images[0].begin() + 1090, v.images[0].begin() + 1100);
    want.insert(want.end(), v.images[1].begin() + 1000, v.images[1].begin() + 1050);
    want.insert(want.end(), v.images[2].begin() + 1000, v.images[2].begin() + 1040);
    EXPECT_EQ(buf, want);
    // Past the end: only what the pieces hold, and nothing at all beyond them.
    EXPECT_EQ(ReadDevice(h, buf.data(), 100, 300), 50u);
    EXPECT_EQ(ReadDevice(h, buf.data(), 100, 350), 0u);
    EXPECT_TRUE(CloseDevice(h));
    for (auto& s : v.record.segments) EXPECT_EQ(s.handle, kNoHandle);
}

TEST(VolumeRead, AFailingPieceEndsTheReadAndOpenLeavesNothingOpen) {
    Volume v({512, 512});
    int before = OpenFdCount();
    std::remove(v.record.segments[1].member->path.c_str());
    DeviceHandle h(&v.record);
    EXPECT_FALSE(OpenDevice(h));
    EXPECT_EQ(OpenFdCount(), before);
    EXPECT_EQ(v.record.segments[0].handle, kNoHandle);

    // A piece over a memory member with a bad second sector: the read stops there.
    Volume m({});
    std::vector<uint8_t> bytes = RandomBytes(2048, 5);
    m.record.segments.push_back({kNoHandle, std::make_shared<DeviceRecord>(MakeMemoryDevice(bytes, {1})), 0, 2048});
    DeviceHandle mh(&m.record);
    ASSERT_TRUE(OpenDevice(mh));
    std::vector<uint8_t> buf(1024);
    EXPECT_EQ(ReadDevice(mh, buf.data(), 512, 0), 512u);
    EXPECT_EQ(ReadDevice(mh, buf.data(), 1024, 0), 0u);
    EXPECT_TRUE(CloseDevice(mh));
}

// A volume refers to its registered members: a RAID submitted again after the volume was made
// (here with member 1 marked missing and its file gone) is read with the layout it has now.
TEST(VolumeRead, APieceOfARaidReadsTheLayoutSubmittedLast) {
    Raid5 raid;
    DeviceRegistry registry;
    DeviceId raidId = registry.add(raid.record);
    test::LogRecorder log;
    // Two pieces of the one RAID: the second is the array's first block.
    DeviceId id = AddLogicalVolume(registry, {{raidId, kBlock, 6 * kBlock}, {raidId, 0, kBlock}}, 1, &log);
    ASSERT_NE(id, 0u);
    DeviceRecord& volume = *registry.device(id);
    EXPECT_EQ(volume.displayName, "Logic Volume1");
    EXPECT_EQ(volume.serial, "1");
    EXPECT_EQ(volume.size, 7u * kBlock);
    auto readVolume = [&](uint64_t position, uint32_t length) {
        DeviceHandle h(&volume);
        std::vector<uint8_t> out(length);
        bool opened = OpenDevice(h);
        out.resize(opened ? ReadDevice(h, out.data(), length, position) : 0);
        CloseDevice(h);
        return out;
    };
    EXPECT_EQ(readVolume(0, kBlock), raid.logical(kBlock, kBlock));
    EXPECT_EQ(readVolume(6 * kBlock - 100, 200), [&] {
        auto want = raid.logical(7 * kBlock - 100, 100);
        auto head = raid.logical(0, 100);
        want.insert(want.end(), head.begin(), head.end());
        return want;
    }());

    raid.build({1});
    registry.device(raidId)->layout = raid.record.layout;
    std::remove(raid.paths[1].c_str());
    // Block 1 lives on member 1: now rebuilt from the others, through the new layout.
    EXPECT_EQ(readVolume(0, 2 * kBlock), raid.logical(kBlock, 2 * kBlock));
    EXPECT_TRUE(log.records.empty());
}

TEST(VolumeRead, PiecesWithoutTheirDeviceOrBeyondItAreRefused) {
    TempDir dir;
    test::WriteFileBytes(dir / "a", std::string(8192, 'a'));
    DeviceRecord image;
    image.kind = DeviceKind::ImageFile;
    image.path = image.displayName = (dir / "a").string();
    image.sectorSize = 512;
    image.size = 8192;
    DeviceRegistry registry;
    DeviceId a = registry.add(image), gone = registry.add(image);
    registry.remove(gone);
    struct Case {
        const char* name;
        std::vector<VolumePiece> pieces;
        std::string text;  // empty: made
    } cases[] = {
        {"a row whose device left the list", {{a, 0, 512}, {gone, 0, 512}}, "Piece 2: its device is no longer in the device list"},
        {"beyond the member", {{a, 4096, 4097}}, "Piece 1: 4096 + 4097 bytes lies beyond the end of " + image.path + " (8192 bytes)"},
        {"empty", {{a, 0, 0}}, "Piece 1 of " + image.path + ": the size is 0"},
        {"the whole member twice", {{a, 0, 8192}, {a, 0, 8192}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogRecorder log;
        DeviceId id = AddLogicalVolume(registry, c.pieces, 2, &log);
        if (c.text.empty()) {
            ASSERT_NE(id, 0u);
            EXPECT_EQ(registry.device(id)->size, 16384u);
            EXPECT_EQ(registry.device(id)->segments[1].member.get(), registry.device(a));
            continue;
        }
        EXPECT_EQ(id, 0u);
        ASSERT_EQ(log.records.size(), 1u);
        EXPECT_EQ(log.records[0].title, "Logic Volume");
        EXPECT_EQ(log.records[0].text, c.text);
    }
}

TEST(Device, InvalidHandlesAndUnknownKindsReadNothing) {
    DeviceHandle none;
    uint8_t buf[512];
    EXPECT_FALSE(OpenDevice(none));
    EXPECT_EQ(ReadDevice(none, buf, 512, 0), 0u);
    EXPECT_FALSE(CloseDevice(none));
    for (uint8_t kind : {4, 9, 0xF0}) {  // a Memory kind without its bytes is just another unknown kind
        DeviceRecord r;
        r.kind = static_cast<DeviceKind>(kind);
        DeviceHandle h(&r);
        EXPECT_FALSE(OpenDevice(h));
        EXPECT_EQ(ReadDevice(h, buf, 512, 0), 0u);
        EXPECT_FALSE(CloseDevice(h));
    }
    DeviceRecord mem = MakeMemoryDevice(std::vector<uint8_t>(1000, 7), {});
    DeviceHandle h(&mem);
    EXPECT_TRUE(OpenDevice(h));
    EXPECT_EQ(ReadDevice(h, buf, 512, 0), 512u);
    EXPECT_EQ(ReadDevice(h, buf, 512, 512), 488u);
    EXPECT_EQ(ReadDevice(h, buf, 512, 1024), 0u);
    EXPECT_TRUE(CloseDevice(h));
}

// Saving reads one handle from several threads only where no read changes anything: a test's
// own source (counting or failing its reads) is read by one, also as a piece of a volume.
TEST(Device, ReadsFromThreadsOnlyWhereNoReadChangesAnything) {
    DeviceRecord image;
    image.kind = DeviceKind::ImageFile;
    DeviceRecord raid;
    raid.kind = DeviceKind::VirtualRaid;
    DeviceRecord bytes = MakeMemoryDevice(std::vector<uint8_t>(1024, 1), {3});
    auto source = std::make_shared<MemorySource>(std::make_shared<const std::vector<uint8_t>>(1024, 1));
    DeviceRecord counted = MakeSourceDevice(source, 1024);
    auto volumeOf = [](std::vector<DeviceRecord> members) {
        DeviceRecord v;
        v.kind = DeviceKind::LogicalVolume;
        for (DeviceRecord& m : members) {
            VolumeSegment s;
            s.member = std::make_shared<DeviceRecord>(std::move(m));
            v.segments.push_back(std::move(s));
        }
        return v;
    };
    DeviceRecord unknown;
    unknown.kind = static_cast<DeviceKind>(9);
    EXPECT_TRUE(ReadsFromThreads(image));
    EXPECT_TRUE(ReadsFromThreads(raid));
    EXPECT_TRUE(ReadsFromThreads(bytes));
    EXPECT_FALSE(ReadsFromThreads(counted));
    EXPECT_FALSE(ReadsFromThreads(unknown));
    EXPECT_TRUE(ReadsFromThreads(volumeOf({image, bytes})));
    EXPECT_FALSE(ReadsFromThreads(volumeOf({image, counted})));
}

TEST(DeviceRecord, CopiesAreDeepButShareVolumeMembers) {
    DeviceRecord member = MakeMemoryDevice({1, 2, 3});
    member.partitions.push_back({});
    DeviceRecord volume;
    volume.kind = DeviceKind::LogicalVolume;
    volume.segments.push_back({kNoHandle, std::make_shared<DeviceRecord>(member), 0, 3});
    volume.partitions.push_back({});
    volume.scan.extDirBlocks[4096] = 1;
    volume.layout[0].cells[0].memberPath = "a";

    DeviceRecord copy = volume;
    // A member is a device of its own; every copy of the volume reads it as it is now.
    EXPECT_EQ(copy.segments[0].member, volume.segments[0].member);
    copy.partitions[0].name = "changed";
    copy.scan.extDirBlocks.clear();
    copy.layout[0].cells[0].memberPath = "b";
    EXPECT_EQ(volume.partitions[0].name, "");
    EXPECT_EQ(volume.scan.extDirBlocks.size(), 1u);
    EXPECT_EQ(volume.layout[0].cells[0].memberPath, "a");

    DeviceRecord assigned;
    assigned = volume;
    EXPECT_EQ(assigned.segments[0].member, volume.segments[0].member);
    EXPECT_EQ(assigned.segments[0].member->displayName, "memory");
}

TEST(DeviceLog, SendsTheFixedTexts) {
    test::LogRecorder log;
    LogOpenFailed(&log, "error", "Logic Volume2", 3);
    LogReadFailed(&log, "error", "/dev/sdb", 3, 1048576);
    LogPartitionFound(&log, "Quick Scan", "Ext4", "1.0 GB", 1);
    LogParsingScanResults(&log, "Scan Partition", 0);
    LogRaidRefused("error", 0, 3, &log);
    LogRaidRefused("error", 1, 3, &log);
    LogRaidRefused("error", 2, 3, &log);  // sends nothing
    LogNotLinuxPartition(&log, "warning", 2);
    LogOpenFailed(nullptr, "error", "x", 3);  // no target: nothing happens
    const std::vector<std::tuple<uint8_t, std::string, std::string>> want = {
        {3, "error", "打开/创建设备失败:Logic Volume2"},
        {3, "error", "读取设备失败: /dev/sdb,1048576"},
        {1, "Quick Scan", "扫描分区: Ext4 1.0 GB"},
        {0, "Scan Partition", "正在解析扫描结果,请等待..."},
        {3, "error", "不支持缺少3块以上设备"},
        {3, "error", "请先创建RAID"},
        {2, "warning", "不是有效的Linux分区"},
    };
    ASSERT_EQ(log.records.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(log.records[i].level, std::get<0>(want[i]));
        EXPECT_EQ(log.records[i].title, std::get<1>(want[i]));
        EXPECT_EQ(log.records[i].text, std::get<2>(want[i]));
    }
}

TEST(DeviceReset, ClearsWhatEachResetOwns) {
    auto make = [] {
        DeviceRecord d;
        for (uint8_t origin : {0, 1, 8, 16, 0}) {
            PartitionRecord p;
            p.originCode = origin;
            d.partitions.push_back(p);
        }
        d.scanFields = {1, 2, 3, 4, 5, 6};
        d.scan.extInodeRuns[0] = 8;
        d.scan.carvingHits[512] = {3, 100};
        d.layout[0].rowNumber = 0;
        d.cycleBytes = d.stripeBytes = d.blockSize = 512;
        d.memberOffset = 7;
        d.size = 1 << 20;
        return d;
    };
    auto origins = [](const DeviceRecord& d) {
        std::vector<int> v;
        for (auto& p : d.partitions) v.push_back(p.originCode);
        return v;
    };
    DeviceRecord a = make();
    ClearFoundPartitions(a);
    EXPECT_EQ(origins(a), (std::vector<int>{0, 1, 0}));
    EXPECT_FALSE(a.scan.empty());

    DeviceRecord b = make();
    ClearScanResults(b);
    EXPECT_EQ(origins(b), (std::vector<int>{0, 0}));
    EXPECT_TRUE(b.scan.empty());
    EXPECT_EQ(b.scanFields, (std::array<uint32_t, 6>{}));
    EXPECT_EQ(b.size, 1u << 20);

    DeviceRecord c = make();
    ResetDevice(c);
    EXPECT_TRUE(c.partitions.empty());
    EXPECT_TRUE(c.layout.empty());
    EXPECT_TRUE(c.scan.empty());
    EXPECT_EQ(c.cycleBytes + c.stripeBytes + c.blockSize + c.memberOffset + c.size, 0u);
}
