#include "devices/PartitionTable.h"

#include <fmt/format.h>

#include <set>
#include <vector>

#include "devices/FileSystemId.h"
#include "platform/CodePage.h"

namespace quendra {

namespace {

constexpr uint64_t kMbrTable = 0x1BE;
constexpr uint64_t kMbrEntry = 16;
// A chain longer than this is damage, not a disk: every link costs a probe of each entry.
constexpr size_t kMaxEbrs = 1024;
constexpr uint32_t kMaxGptEntries = 128;
// GPT entries are 128 × 2^n bytes; anything beyond this is a damaged header.
constexpr uint32_t kMinGptEntrySize = 128;
constexpr uint32_t kMaxGptEntrySize = 4096;
constexpr uint32_t kMaxAppleEntries = 1024;
constexpr uint64_t kSysvLabelSector = 29;  // the disk label lives 29 sectors into the partition
constexpr uint64_t kSysvSlots = 16;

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

bool IsExtended(uint8_t type) { return type == 0x05 || type == 0x0F; }

void TableWalk::walkMbr(Bytes mbr) {
    m_device.partitionScheme = 0;
    for (uint64_t i = 0; i < 4; ++i) {
        Bytes e = mbr.sub(kMbrTable + i * kMbrEntry, kMbrEntry);
        uint8_t type = e.u8(4);
        uint32_t first = e.u32le(8), count = e.u32le(12);
        if (type == 0 || count == 0) continue;
        if (IsExtended(type)) walkExtended(first, first);
        else handleEntry(type, first, count, 0);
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
        if (b.u8(510) != 0x55 || b.u8(511) != 0xAA) return;
        stack.push_back({sector, std::move(bytes)});
    };
    enter(firstEbr);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == 4) {
            stack.pop_back();
            continue;
        }
        Bytes e = Bytes(top.bytes.data(), top.bytes.size()).sub(kMbrTable + top.next * kMbrEntry, kMbrEntry);
        uint64_t sector = top.sector;
        ++top.next;
        uint8_t type = e.u8(4);
        uint32_t first = e.u32le(8), count = e.u32le(12);
        if (type == 0 || count == 0) continue;
        if (IsExtended(type)) enter(extendedBase + first);  // may reallocate the stack: top is not used after
        else handleEntry(type, first, count, sector);
    }
}

void TableWalk::handleEntry(uint8_t type, uint64_t first, uint64_t count, uint64_t base) {
    uint64_t position = base + first;
    switch (type) {
        case 0x63: walkSysv(position, count); return;
        // Swap, plaintext, LVM, BSD and Solaris slices hold nothing to identify.
        case 0x82: case 0x88: case 0x8E: case 0xA5: case 0xA6: case 0xA9: case 0xBF: return;
        case 0xEE:
            m_device.partitionScheme = 2;
            walkGpt(position);
            return;
        default: IdentifyFileSystem(m_handle, m_device, position, count, m_counter);
    }
}

void TableWalk::walkGpt(uint64_t headerSector) {
    uint64_t ss = sectorSize();
    std::vector<uint8_t> header = ReadAt(m_handle, MulSat(headerSector, ss), ss);
    Bytes h(header.data(), header.size());
    if (!h.has(0x50, 8)) return;
    uint32_t count = h.u32le(0x50), entrySize = h.u32le(0x54);
    if (count == 0 || count > kMaxGptEntries) return;
    // The entry size comes from disk: below 128 the fields would overlap the next entry.
    if (entrySize < kMinGptEntrySize || entrySize > kMaxGptEntrySize || entrySize % 8 != 0) return;
    uint64_t bytes = (uint64_t{count} * entrySize + ss - 1) / ss * ss;
    std::vector<uint8_t> table = ReadAt(m_handle, MulSat(headerSector + 1, ss), bytes);
    Bytes t(table.data(), table.size());
    for (uint64_t i = 0; i < count && t.has(i * entrySize, entrySize); ++i) {
        Bytes e = t.sub(i * entrySize, entrySize);
        uint64_t first = e.u64le(0x20), last = e.u64le(0x28);
        if (last > first) IdentifyFileSystem(m_handle, m_device, first, last - first + 1, m_counter);
    }
}

void TableWalk::walkApple(Bytes head) {
    m_device.partitionScheme = 1;
    uint32_t blockSize = head.u16be(2), blockCount = head.u32be(4);
    // The block size becomes the device's sector size and every divisor after it.
    if (!IsPowerOfTwo(blockSize) || blockSize < 512 || blockSize > 4096) return;
    m_device.sectorSize = blockSize;
    if (blockCount != 0) m_device.size = uint64_t{blockSize} * blockCount;
    std::vector<uint8_t> first = ReadAt(m_handle, blockSize, blockSize);
    Bytes pm(first.data(), first.size());
    if (!pm.matches(0, "PM")) return;
    uint32_t entries = std::min(pm.u32be(4), kMaxAppleEntries);
    uint64_t mapStart = pm.u32be(8);
    std::vector<uint8_t> map = ReadAt(m_handle, MulSat(mapStart, blockSize), uint64_t{entries} * blockSize);
    Bytes m(map.data(), map.size());
    m_counter = static_cast<uint32_t>(m_device.partitions.size());
    for (uint64_t i = 0; i < entries && m.has(i * blockSize, blockSize); ++i) {
        Bytes e = m.sub(i * blockSize, blockSize);
        std::string type = e.cstr(0x30, 32);
        if (type == "Apple_HFS" || type == "Apple_HFSX" || type == "Apple_HFS+")
            IdentifyFileSystem(m_handle, m_device, e.u32be(8), e.u32be(12), m_counter);
    }
}

void TableWalk::walkSysv(uint64_t first, uint64_t count) {
    uint64_t ss = sectorSize();
    std::vector<uint8_t> labelBytes = ReadAt(m_handle, MulSat(first + kSysvLabelSector, ss), 2 * ss);
    Bytes l(labelBytes.data(), labelBytes.size());
    if (l.u32le(4) != 0xCA5E600D || l.u32le(156) != 0x600DDEEE) {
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
    uint64_t unit = l.u32le(36), base = l.u32le(40);
    if (!IsPowerOfTwo(unit) || unit < 512 || unit > 65536) unit = ss;
    for (uint64_t slot = 0; slot < kSysvSlots; ++slot) {
        Bytes s = l.sub(216 + slot * 12, 12);
        uint16_t tag = s.u16le(0);
        if (tag == 0) continue;
        PartitionRecord r = NewRecord(m_device, m_counter++);
        r.fileSystem = "unix";
        r.label = tag <= 15 ? std::string(kSysvTags[tag - 1]) : fmt::format("tag{}", tag);
        r.start = MulSat(base + s.u32le(4), unit);
        r.size = uint64_t{s.u32le(8)} * unit;
        r.sectorSize = static_cast<uint32_t>(unit);
        std::vector<uint8_t> probe = ReadAt(m_handle, r.start, 8 * unit);
        Bytes p(probe.data(), probe.size());
        if (IsVxfsSuperblock(p.from(1024))) {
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
    return (b.u8(0) == 0xEB && b.u8(2) == 0x90 && b.u8(1) != 0x48 && b.u8(1) != 0x63) ||
           (b.u8(0) == 0xE9 && b.u8(11) == 0 && b.u8(12) == 2);
}

}  // namespace

bool DetectPartitions(DeviceRecord& device, DeviceList&, DeviceHandle& handle) {
    uint64_t ss = SectorSizeOf(device);
    std::vector<uint8_t> headBytes = ReadAt(handle, 0, 4 * ss);
    if (headBytes.empty()) return false;
    Bytes head(headBytes.data(), headBytes.size());
    TableWalk walk(device, handle);
    if (head.u8(510) == 0x55 && head.u8(511) == 0xAA) {
        if (!IsBootSector(head)) {
            walk.walkMbr(head);
            return true;
        }
    } else if (head.matches(512, "LABELONE")) {
        return true;  // an LVM physical volume; its logical volumes are assembled by hand
    } else if (head.matches(0, "ER")) {
        walk.walkApple(head);
        return true;
    } else if (head.u16le(508) == 0xBEDA && head.u32le(188) == 0xEEDE0D60) {
        return true;  // a Sun label: its slices are not listed
    }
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
    r.fileSystem = MatchFileSystem(head);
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

}  // namespace quendra
