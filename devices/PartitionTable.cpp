#include "devices/PartitionTable.h"

#include <fmt/format.h>

#include <set>
#include <vector>

#include "devices/FileSystemId.h"
#include "devices/LvmVolumes.h"
#include "formats/ApmFormat.h"
#include "formats/GptFormat.h"
#include "formats/LvmFormat.h"
#include "formats/MbrFormat.h"
#include "formats/SunLabelFormat.h"
#include "formats/SysvFormat.h"
#include "formats/VxfsFormat.h"
#include "platform/CodePage.h"

namespace quendra {

namespace {

// A chain longer than this is damage, not a disk: every link costs a probe of each entry.
constexpr size_t kMaxEbrs = 1024;
// The classic table: 16 KiB of 128-byte entries. A header may describe a larger one (sgdisk
// --resize-table); what lies between the entries and the first usable sector bounds it, and
// this caps a damaged header.
constexpr uint32_t kClassicGptEntries = 128;
constexpr uint64_t kMaxGptTableBytes = 32ull << 20;
constexpr uint32_t kMaxAppleEntries = 1024;

const char* const kSysvTags[] = {"boot",  "root", "swap", "user", "disk",      "sector", "other",  "track",
                                 "stand", "var",  "home", "dump", "alternate", "public", "private"};

uint32_t SectorSizeOf(const DeviceRecord& device) { return device.sectorSize ? device.sectorSize : 512; }

bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

PartitionRecord NewRecord(const DeviceRecord& device, uint32_t counter) {
    PartitionRecord r;
    r.devicePath = device.path;
    r.name = fmt::format("Partition{}", counter);
    r.originCode = static_cast<uint8_t>(OriginCode::PartitionTable);
    return r;
}

class TableWalk {
public:
    TableWalk(DeviceRecord& device, DeviceHandle& handle) : m_device(device), m_handle(handle) {}

    void walkMbr(Bytes mbr);
    void walkApple(Bytes head);
    uint32_t& counter() { return m_counter; }

private:
    void walkExtended(uint64_t extendedBase, uint64_t firstEbr);
    void handleEntry(uint8_t type, uint64_t first, uint64_t count, uint64_t base);
    void walkGpt(uint64_t headerSector);
    void walkSysv(uint64_t first, uint64_t count);
    uint32_t sectorSize() const { return SectorSizeOf(m_device); }

    DeviceRecord& m_device;
    DeviceHandle& m_handle;
    uint32_t m_counter = 0;
};

bool IsExtended(uint8_t type) { return type == mbr::kTypeExtended || type == mbr::kTypeExtendedLba; }

void TableWalk::walkMbr(Bytes mbr) {
    m_device.partitionScheme = kSchemeMbr;
    for (unsigned i = 0; i < mbr::kEntries; ++i) {
        mbr::Entry e = mbr::ReadEntry(mbr, i);
        if (e.type == 0 || e.sectorCount == 0) continue;
        if (IsExtended(e.type)) walkExtended(e.firstSector, e.firstSector);
        else handleEntry(e.type, e.firstSector, e.sectorCount, 0);
    }
}

// Each EBR holds logical entries relative to itself and links relative to the extended base.
// Walked depth first in entry order, as a recursion would, but with an explicit stack and a
// set of visited EBR sectors so a chain that points back ends instead of looping.
void TableWalk::walkExtended(uint64_t extendedBase, uint64_t firstEbr) {
    struct Frame {
        uint64_t sector;
        std::vector<uint8_t> bytes;
        uint64_t next = 0;  // entry index to look at next
    };
    std::set<uint64_t> visited;
    std::vector<Frame> stack;
    auto enter = [&](uint64_t sector) {
        if (visited.size() >= kMaxEbrs || !visited.insert(sector).second) return;
        std::vector<uint8_t> bytes = ReadAt(m_handle, MulSat(sector, sectorSize()), sectorSize());
        Bytes b(bytes.data(), bytes.size());
        if (!mbr::HasSignature(b)) return;
        stack.push_back({sector, std::move(bytes)});
    };
    enter(firstEbr);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == mbr::kEntries) {
            stack.pop_back();
            continue;
        }
        mbr::Entry e = mbr::ReadEntry(Bytes(top.bytes.data(), top.bytes.size()), static_cast<unsigned>(top.next));
        uint64_t sector = top.sector;
        ++top.next;
        if (e.type == 0 || e.sectorCount == 0) continue;
        if (IsExtended(e.type)) enter(extendedBase + e.firstSector);  // may reallocate the stack: top is not used after
        else handleEntry(e.type, e.firstSector, e.sectorCount, sector);
    }
}

void TableWalk::handleEntry(uint8_t type, uint64_t first, uint64_t count, uint64_t base) {
    uint64_t position = base + first;
    for (uint8_t none : mbr::kTypesWithoutFileSystem)
        if (type == none) return;
    switch (type) {
        case mbr::kTypeSysv: walkSysv(position, count); return;
        case mbr::kTypeGptProtective:
            m_device.partitionScheme = kSchemeGpt;
            walkGpt(position);
            return;
        default: IdentifyFileSystem(m_handle, m_device, position, count, m_counter);
    }
}

uint32_t Crc32(Bytes b) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < b.size(); ++i) {
        crc ^= b.data()[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

struct GptHeader {
    bool valid = false;        // signature and header CRC check out
    uint64_t sector = 0;       // where it was read
    uint64_t entriesSector = 0;
    uint32_t count = 0, entrySize = 0, entriesCrc = 0;
    uint64_t limitSector = 0;  // the table must end before this sector (0: unknown)
};

GptHeader ParseGptHeader(Bytes h, uint64_t sector) {
    using namespace gpt;
    GptHeader g;
    g.sector = sector;
    g.count = h.u32le(kHdrEntryCount);
    g.entrySize = h.u32le(kHdrEntrySize);
    g.entriesCrc = h.u32le(kHdrEntriesCrc);
    g.entriesSector = sector + 1;
    uint32_t size = h.u32le(kHdrSize);
    if (!h.matches(kHdrSignature, kSignature) || size < kMinHeaderBytes || size > h.size()) return g;
    std::vector<uint8_t> copy(h.data(), h.data() + size);
    // Already implied by kMinHeaderBytes; said again so the optimiser sees the field is inside.
    if (copy.size() < kHdrCrc + 4) return g;
    for (int i = 0; i < 4; ++i) copy[kHdrCrc + i] = 0;
    if (Crc32(Bytes(copy.data(), copy.size())) != h.u32le(kHdrCrc) || h.u64le(kHdrMyLba) != sector) return g;
    g.valid = true;
    g.entriesSector = h.u64le(kHdrEntriesLba);
    // The primary's entries end before the first usable sector, the backup's before itself.
    uint64_t firstUsable = h.u64le(kHdrFirstUsable);
    g.limitSector = g.entriesSector < sector ? sector : firstUsable;
    return g;
}

void TableWalk::walkGpt(uint64_t headerSector) {
    uint64_t ss = sectorSize();
    auto readHeader = [&](uint64_t sector) {
        std::vector<uint8_t> bytes = ReadAt(m_handle, MulSat(sector, ss), ss);
        return std::make_pair(ParseGptHeader(Bytes(bytes.data(), bytes.size()), sector), bytes.size() >= gpt::kHdrEntrySize + 4);
    };
    // The entries a header describes, as many as its table has room for.
    auto readEntries = [&](const GptHeader& g, std::vector<uint8_t>& table, uint64_t& count) {
        count = g.count;
        if (count == 0 || g.entrySize < gpt::kMinEntryBytes || g.entrySize > gpt::kMaxEntryBytes || g.entrySize % 8 != 0)
            return false;
        uint64_t room = uint64_t{kClassicGptEntries} * gpt::kMinEntryBytes / g.entrySize;
        if (g.valid && g.limitSector > g.entriesSector) room = MulSat(g.limitSector - g.entriesSector, ss) / g.entrySize;
        room = std::min<uint64_t>(room, kMaxGptTableBytes / g.entrySize);
        count = std::min<uint64_t>(count, room);
        uint64_t bytes = (count * g.entrySize + ss - 1) / ss * ss;
        table = ReadAt(m_handle, MulSat(g.entriesSector, ss), bytes);
        return !table.empty();
    };
    auto entriesMatch = [&](const GptHeader& g, const std::vector<uint8_t>& table, uint64_t count) {
        uint64_t bytes = uint64_t{g.count} * g.entrySize;
        return count == g.count && table.size() >= bytes && Crc32(Bytes(table.data(), bytes)) == g.entriesCrc;
    };

    auto [primary, primaryRead] = readHeader(headerSector);
    if (!primaryRead) return;
    GptHeader chosen = primary;
    std::vector<uint8_t> table;
    uint64_t count = 0;
    bool haveTable = readEntries(primary, table, count) && (!primary.valid || entriesMatch(primary, table, count));
    if (!primary.valid || !haveTable) {
        // The primary header or its entries are damaged: the backup in the last sector.
        uint64_t last = m_device.size / ss;
        if (last > headerSector + 1) {
            GptHeader backup = readHeader(last - 1).first;
            std::vector<uint8_t> backupTable;
            uint64_t backupCount = 0;
            if (backup.valid && readEntries(backup, backupTable, backupCount) &&
                entriesMatch(backup, backupTable, backupCount)) {
                chosen = backup;
                table = std::move(backupTable);
                count = backupCount;
                haveTable = true;
            }
        }
        // Neither checks out: the primary as it stands, as far as it can be read.
        if (chosen.sector == primary.sector) haveTable = readEntries(primary, table, count);
    }
    if (!haveTable) return;
    Bytes t(table.data(), table.size());
    for (uint64_t i = 0; i < count && t.has(i * chosen.entrySize, chosen.entrySize); ++i) {
        Bytes e = t.sub(i * chosen.entrySize, chosen.entrySize);
        uint64_t first = e.u64le(gpt::kEntryFirstLba), last = e.u64le(gpt::kEntryLastLba);
        if (last > first) IdentifyFileSystem(m_handle, m_device, first, last - first + 1, m_counter);
    }
}

void TableWalk::walkApple(Bytes head) {
    m_device.partitionScheme = kSchemeApple;
    uint32_t blockSize = head.u16be(apm::kDdmBlockSize), blockCount = head.u32be(apm::kDdmBlockCount);
    // The block size becomes the device's sector size and every divisor after it.
    if (!IsPowerOfTwo(blockSize) || blockSize < 512 || blockSize > 4096) return;
    m_device.sectorSize = blockSize;
    if (blockCount != 0) m_device.size = uint64_t{blockSize} * blockCount;
    std::vector<uint8_t> first = ReadAt(m_handle, blockSize, blockSize);
    Bytes pm(first.data(), first.size());
    if (!pm.matches(0, apm::kEntrySignature)) return;
    uint32_t entries = std::min(pm.u32be(apm::kEntryMapEntries), kMaxAppleEntries);
    uint64_t mapStart = pm.u32be(apm::kEntryStartBlock);
    std::vector<uint8_t> map = ReadAt(m_handle, MulSat(mapStart, blockSize), uint64_t{entries} * blockSize);
    Bytes m(map.data(), map.size());
    m_counter = static_cast<uint32_t>(m_device.partitions.size());
    for (uint64_t i = 0; i < entries && m.has(i * blockSize, blockSize); ++i) {
        Bytes e = m.sub(i * blockSize, blockSize);
        std::string type = e.cstr(apm::kEntryType, apm::kTypeBytes);
        if (type == "Apple_HFS" || type == "Apple_HFSX" || type == "Apple_HFS+")
            IdentifyFileSystem(m_handle, m_device, e.u32be(apm::kEntryStartBlock), e.u32be(apm::kEntryBlockCount), m_counter);
    }
}

void TableWalk::walkSysv(uint64_t first, uint64_t count) {
    uint64_t ss = sectorSize();
    std::vector<uint8_t> labelBytes = ReadAt(m_handle, MulSat(first + sysv::kLabelSector, ss), 2 * ss);
    Bytes l(labelBytes.data(), labelBytes.size());
    if (l.u32le(sysv::kSanity) != sysv::kSanityValue || l.u32le(sysv::kVersionMark) != sysv::kVersionMarkValue) {
        PartitionRecord r = NewRecord(m_device, m_counter++);
        r.fileSystem = "unix";
        r.sectorSize = static_cast<uint32_t>(ss);
        r.start = MulSat(first, ss);
        r.size = MulSat(count, ss);
        m_device.partitions.push_back(r);
        return;
    }
    // The label's bytes per sector: a zero or odd value would make every slice start at 0
    // and give later readers a zero divisor, so the device's own sector size stands in.
    uint64_t unit = l.u32le(sysv::kBytesPerSector), base = l.u32le(sysv::kBase);
    if (!IsPowerOfTwo(unit) || unit < 512 || unit > 65536) unit = ss;
    for (uint64_t slot = 0; slot < sysv::kSliceCount; ++slot) {
        Bytes s = l.sub(sysv::kSlices + slot * sysv::kSliceBytes, sysv::kSliceBytes);
        uint16_t tag = s.u16le(sysv::kSliceTag);
        if (tag == 0) continue;
        PartitionRecord r = NewRecord(m_device, m_counter++);
        r.fileSystem = "unix";
        r.label = tag <= 15 ? std::string(kSysvTags[tag - 1]) : fmt::format("tag{}", tag);
        r.start = MulSat(base + s.u32le(sysv::kSliceStart), unit);
        r.size = uint64_t{s.u32le(sysv::kSliceSize)} * unit;
        r.sectorSize = static_cast<uint32_t>(unit);
        std::vector<uint8_t> probe = ReadAt(m_handle, r.start, 8 * unit);
        Bytes p(probe.data(), probe.size());
        if (IsVxfsSuperblock(p.from(vxfs::kSuperOffset))) {
            r.fileSystem = "VXFS";
            FillFileSystemFields(r, "VXFS", p, static_cast<uint32_t>(ss));
        }
        m_device.partitions.push_back(r);
    }
}

// A boot sector of a file system rather than an MBR: a short jump and NOP (but not the two
// jumps common boot loaders put in front of a real MBR), or a near jump followed by a
// 512-byte sector size.
bool IsBootSector(Bytes b) {
    using namespace mbr;
    return (b.u8(0) == kShortJump && b.u8(2) == kNop && b.u8(1) != kLoaderJumps[0] && b.u8(1) != kLoaderJumps[1]) ||
           (b.u8(0) == kNearJump && b.u16le(kBootSectorSize) == 512);
}

bool HasMbrEntries(Bytes head) {
    if (!mbr::HasSignature(head)) return false;
    for (unsigned i = 0; i < mbr::kEntries; ++i) {
        mbr::Entry e = mbr::ReadEntry(head, i);
        if (e.type != 0 && e.sectorCount != 0) return true;
    }
    return false;
}

}  // namespace

bool DetectPartitions(DeviceRecord& device, DeviceList&, DeviceHandle& handle) {
    uint64_t ss = SectorSizeOf(device);
    std::vector<uint8_t> headBytes = ReadAt(handle, 0, 4 * ss);
    if (headBytes.empty()) return false;
    Bytes head(headBytes.data(), headBytes.size());
    TableWalk walk(device, handle);
    // A physical volume's label is checksummed; a boot sector the tools left in front of it
    // still carries the signature but no partition.
    if (lvm::FindPvLabel(head) && !HasMbrEntries(head)) {
        device.partitionScheme = kSchemeLvm;
        return true;
    }
    if (mbr::HasSignature(head)) {
        if (!IsBootSector(head)) {
            walk.walkMbr(head);
            return true;
        }
    } else if (head.matches(lvm::kLabelOffset, lvm::kLabelId)) {
        return true;  // a damaged physical-volume label: nothing to list
    } else if (head.matches(0, apm::kDdmSignature)) {
        walk.walkApple(head);
        return true;
    } else if (head.u16le(sunlabel::kMagic) == sunlabel::kMagicValue &&
               head.u32le(sunlabel::kVtocSanity) == sunlabel::kVtocSanityValue) {
        return true;  // a Sun label: its slices are not listed
    }
    device.partitionScheme = kSchemeNone;
    IdentifyFileSystem(handle, device, 0, device.size / ss, walk.counter());
    return true;
}

bool IdentifyFileSystem(DeviceHandle& handle, DeviceRecord& device, uint64_t startSector, uint64_t sectorCount,
                        uint32_t& counter) {
    uint64_t ss = SectorSizeOf(device);
    uint64_t start = MulSat(startSector, ss);
    std::vector<uint8_t> headBytes = ReadAt(handle, start, kProbeSectors * ss);
    if (headBytes.empty()) return false;
    // An image may end inside the probe; only what was read is looked at.
    Bytes head(headBytes.data(), headBytes.size());
    PartitionRecord r = NewRecord(device, counter);
    r.sectorSize = static_cast<uint32_t>(ss);
    r.start = start;
    r.size = MulSat(sectorCount, ss);
    r.tableEnd = AddSat(start, r.size);
    r.fileSystem = MatchFileSystem(head, start);
    ProbeBtrfsCopies(handle, r);
    if (r.fileSystem == "Unknown") {
        if (r.size == 0) return true;
    } else {
        FillFileSystemFields(r, r.fileSystem, head, static_cast<uint32_t>(ss));
        if (r.label.empty()) r.label = ReadVolumeLabel(handle, r.fileSystem, r.start);
    }
    device.partitions.push_back(r);
    ++counter;
    return true;
}

void WarnPartitionsPastEnd(const DeviceRecord& device, ReportTarget* log) {
    if (device.size == 0) return;  // not known yet
    for (const PartitionRecord& p : device.partitions) {
        uint64_t end = std::max(AddSat(p.start, p.size), p.tableEnd);
        if (end <= device.size) continue;
        SendLog(log, "warning",
                fmt::format("{} ({}) extends past the end of the device: ends at byte {}, the device has {}",
                            p.name, p.fileSystem, end, device.size),
                static_cast<uint8_t>(LogLevel::Warning));
    }
}

}  // namespace quendra
