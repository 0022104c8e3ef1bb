#include "scan/QuickScan.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <vector>

#include "core/AlignedBuffer.h"
#include "core/Bytes.h"
#include "devices/Device.h"
#include "devices/Discovery.h"
#include "devices/FileSystemId.h"
#include "fs/ext/ExtFormat.h"
#include "fs/reiser/ReiserFormat.h"
#include "fs/xfs/XfsFormat.h"

namespace quendra {

namespace {

// The first bytes of the block bitmap and of the ReiserFS bitmap: the blocks at the start of
// a file system (boot area, superblock, tables) are always in use.
constexpr uint64_t kExtBitmapBytes = 8;
constexpr uint64_t kReiserBitmapBytes = 16;

bool AllOnes(Bytes b, uint64_t offset, uint64_t length) {
    if (!b.has(offset, length)) return false;
    for (uint64_t i = 0; i < length; ++i)
        if (b.u8(offset + i) != 0xFF) return false;
    return true;
}

class ChunkSearch {
public:
    ChunkSearch(const DeviceRecord& device, std::vector<PartitionRecord>& partitions, DeviceHandle& handle,
                ReportTarget* log, uint32_t sectorSize)
        : m_device(device), m_partitions(partitions), m_handle(handle), m_log(log), m_sector(sectorSize),
          m_counter(static_cast<uint32_t>(partitions.size())) {}

    // Searches the sectors of the first length bytes of buffer, which was read at device
    // offset chunkOffset (buffer may run on past length into the following sectors).
    void search(Bytes buffer, uint64_t length, uint64_t chunkOffset);
    // File systems added so far by name, in the order first met.
    const std::vector<std::pair<std::string, uint64_t>>& found() const { return m_found; }

private:
    // Each returns true when the sector's signature matched (the sector is decided then, even
    // when a later check rejects the candidate).
    bool tryExt(Bytes c, uint64_t pos);
    bool tryReiser(Bytes c, uint64_t pos);
    bool tryXfs(Bytes c, uint64_t pos);
    uint64_t readTableBlock(Bytes c, uint64_t pos, uint64_t distance, bool wide);
    // Identification fills the record from a partition head; a candidate found anywhere is
    // put at its usual distance from the start in a copy.
    void fill(PartitionRecord& r, Bytes c, uint64_t superOffset, uint64_t superBytes);
    void offer(PartitionRecord record);
    PartitionRecord newRecord() const;

    const DeviceRecord& m_device;
    std::vector<PartitionRecord>& m_partitions;
    DeviceHandle& m_handle;
    ReportTarget* m_log;
    uint32_t m_sector;
    uint32_t m_counter;
    std::vector<std::pair<std::string, uint64_t>> m_found;
};

void ChunkSearch::search(Bytes buffer, uint64_t length, uint64_t chunkOffset) {
    length = std::min<uint64_t>(length, buffer.size());
    const uint8_t* data = buffer.data();
    for (uint64_t d = 0; d < length; d += m_sector) {
        // Cheap looks at the three magics first: almost every sector has none of them.
        const uint8_t* s = data + d;
        const uint64_t left = buffer.size() - d;
        bool ext = left > ext::kSbMagic + 1 && s[ext::kSbMagic] == (ext::kMagic & 0xFF) &&
                   s[ext::kSbMagic + 1] == ext::kMagic >> 8;
        bool reiser = left > reiser::kSbMagic + 6 && std::memcmp(s + reiser::kSbMagic, "ReIsEr", 6) == 0;
        bool xfs = left >= 4 && std::memcmp(s, "XFSB", 4) == 0;
        if (!ext && !reiser && !xfs) continue;
        Bytes c = buffer.from(d);
        uint64_t pos = chunkOffset + d;
        if (ext && tryExt(c, pos)) continue;
        if (reiser && tryReiser(c, pos)) continue;
        if (xfs) tryXfs(c, pos);
    }
}

PartitionRecord ChunkSearch::newRecord() const {
    PartitionRecord r;
    r.devicePath = m_device.path;
    r.name = fmt::format("Partition{}", m_counter);
    r.originCode = static_cast<uint8_t>(OriginCode::QuickScan);
    r.sectorSize = m_sector;
    return r;
}

// A file system already in the list (from the table, or met before through another copy of
// its superblock) is not added again.
void ChunkSearch::offer(PartitionRecord record) {
    for (const PartitionRecord& p : m_partitions)
        if (p.start == record.start && p.size == record.size && p.metadataSize == record.metadataSize &&
            p.fileSystem == record.fileSystem)
            return;
    LogPartitionFound(m_log, kScanPartitionTitle, FormatSize(static_cast<int64_t>(record.start)),
                      FormatSize(static_cast<int64_t>(record.size)), static_cast<uint8_t>(LogLevel::Found));
    auto kind = std::find_if(m_found.begin(), m_found.end(), [&](const auto& f) { return f.first == record.fileSystem; });
    if (kind == m_found.end()) m_found.emplace_back(record.fileSystem, 1);
    else ++kind->second;
    m_partitions.push_back(std::move(record));
    ++m_counter;
}

// The first group's block-bitmap block from the descriptor table at distance bytes after the
// superblock: from the buffer when it holds the table, else read (blocks above 32 KiB put the
// table beyond the 64 extra sectors). UINT64_MAX when it cannot be had.
uint64_t ChunkSearch::readTableBlock(Bytes c, uint64_t pos, uint64_t distance, bool wide) {
    const uint64_t need = wide ? ext::kGdBlockBitmapHi + 4 : ext::kGdBlockBitmapLo + 4;
    Bytes table = c.sub(distance, need);
    std::vector<uint8_t> read;
    if (table.empty()) {
        read = ReadAt(m_handle, AddSat(pos, distance), m_sector);
        table = Bytes(read.data(), read.size()).sub(0, need);
        if (table.empty()) return UINT64_MAX;
    }
    uint64_t block = table.u32le(ext::kGdBlockBitmapLo);
    if (wide) block |= uint64_t{table.u32le(ext::kGdBlockBitmapHi)} << 32;
    return block;
}

void ChunkSearch::fill(PartitionRecord& r, Bytes c, uint64_t superOffset, uint64_t superBytes) {
    std::vector<uint8_t> head(superOffset + superBytes, 0);
    Bytes super = c.sub(0, std::min<uint64_t>(superBytes, c.size()));
    if (!super.empty()) std::memcpy(head.data() + superOffset, super.data(), super.size());
    FillFileSystemFields(r, r.fileSystem, Bytes(head.data(), head.size()), m_sector);
}

bool ChunkSearch::tryExt(Bytes c, uint64_t pos) {
    ext::Superblock sb;
    if (!ext::ParseSuperblock(c.sub(0, ext::kSuperblockBytes), sb)) return false;
    // A backup heads its group; groups count from the first data block (block 1 with 1 KiB
    // blocks, where block 0 holds the boot sector and the primary).
    const uint64_t start = sb.fileSystemStart(pos);
    if (start == UINT64_MAX) return true;
    const uint64_t bs = sb.blockSize;
    // The descriptor table follows the superblock's block: the primary shares block 0 with the
    // boot sector when blocks are larger than 1 KiB; a backup starts its block.
    const uint64_t distance =
        sb.groupNumber == 0 ? (ext::kSuperblockOffset / bs + 1) * bs - ext::kSuperblockOffset : bs;
    const bool wide = sb.descSize >= ext::kWideDescBytes;
    const uint64_t bitmapBlock = readTableBlock(c, pos, distance, wide);
    if (bitmapBlock == UINT64_MAX) return true;
    std::vector<uint8_t> bitmap = ReadAt(m_handle, AddSat(start, MulSat(bitmapBlock, bs)), m_sector);
    if (!AllOnes(Bytes(bitmap.data(), bitmap.size()), 0, kExtBitmapBytes)) return true;

    PartitionRecord r = newRecord();
    r.start = start;
    r.fileSystem = sb.name;
    fill(r, c, ext::kSuperblockOffset, ext::kSuperblockBytes);
    r.metadataPosition = AddSat(pos, distance);  // the table that belongs to this copy
    offer(std::move(r));
    return true;
}

bool ChunkSearch::tryReiser(Bytes c, uint64_t pos) {
    if (!reiser::IsSuperblock(c)) return false;
    // The block after the superblock's is the first bitmap block.
    if (!AllOnes(c, c.u16le(reiser::kSbBlockSize), kReiserBitmapBytes)) return true;
    if (pos < reiser::kSuperblockOffset) return true;
    PartitionRecord r = newRecord();
    r.start = pos - reiser::kSuperblockOffset;
    r.fileSystem = "ReiserFs";
    fill(r, c, reiser::kSuperblockOffset, m_sector);
    offer(std::move(r));
    return true;
}

bool ChunkSearch::tryXfs(Bytes c, uint64_t pos) {
    // The AG number of this copy comes from the free-space header, the sector after the
    // superblock at the file system's own sector size.
    xfs::Superblock sb;
    if (!xfs::ParseSuperblock(c, sb)) return true;
    if (static_cast<int64_t>(sb.rootInode) <= 0) return true;
    const uint64_t start = sb.fileSystemStart(pos);
    if (start == UINT64_MAX) return true;
    PartitionRecord r = newRecord();
    r.start = start;
    r.fileSystem = "Xfs";
    fill(r, c, 0, 3 * uint64_t{sb.sectorSize});
    offer(std::move(r));
    return true;
}

// Sector sizes a device can have; anything else steps as 512.
uint32_t ScanSectorSize(const DeviceRecord& device) {
    uint32_t s = device.sectorSize;
    return s >= 512 && s <= 65536 && (s & (s - 1)) == 0 ? s : 512;
}

}  // namespace

QuickScanRange QuickScanRangeOf(const DeviceRecord& device, const PartitionRecord* partition) {
    QuickScanRange range{0, device.size};
    if (partition) range = {partition->start, partition->size};
    // A file system may claim more than the device holds; past its end nothing can be read.
    if (device.size != 0) {
        if (range.start >= device.size) range.size = 0;
        else range.size = std::min(range.size, device.size - range.start);
    }
    return range;
}

bool QuickScan(DeviceRecord& device, QuickScanRange range, ReportTarget* log, ReportTarget* progress) {
    return QuickScan(device, range, device.partitions, log, progress);
}

bool QuickScan(DeviceRecord& device, QuickScanRange range, std::vector<PartitionRecord>& partitions, ReportTarget* log,
               ReportTarget* progress) {
    DeviceHandle handle(&device);
    if (!OpenDevice(handle)) {
        LogOpenFailed(log, "error", device.displayName, static_cast<uint8_t>(LogLevel::Error), DeviceOpenError(device));
        return false;
    }
    const uint32_t sector = ScanSectorSize(device);
    const uint64_t chunks = range.size / kQuickScanChunk, rest = range.size % kQuickScanChunk;
    AlignedBuffer buffer(kQuickScanChunk + kQuickScanExtraSectors * sector);
    ChunkSearch search(device, partitions, handle, log, sector);
    SetProgressRange(progress, static_cast<uint32_t>(std::min<uint64_t>(chunks, UINT32_MAX)));

    auto readAndSearch = [&](uint64_t offset, uint64_t length, uint64_t searched) {
        // The extra sectors stop at the device's end; the chunk itself must be there.
        if (device.size != 0 && offset < device.size) length = std::min(length, device.size - offset);
        const ReadResult why = ReadDeviceResult(handle, buffer.data(), static_cast<uint32_t>(length), offset);
        const uint32_t got = why.bytes;
        if (got < searched) {
            LogReadFailed(log, "error", device.displayName, static_cast<uint8_t>(LogLevel::Error),
                          static_cast<int64_t>(offset), why);
            return;
        }
        search.search(Bytes(buffer.data(), got), searched, offset);
    };

    for (uint64_t i = 0; i < chunks && !Cancelled(); ++i) {
        SetProgressPos(progress, static_cast<uint32_t>(std::min<uint64_t>(i, UINT32_MAX)));
        readAndSearch(range.start + i * kQuickScanChunk, buffer.size(), kQuickScanChunk);
        SendScanProgress(progress, {(i + 1) * kQuickScanChunk, range.size, search.found()});
        if (Cancelled()) break;
    }
    if (rest != 0 && !Cancelled()) {
        readAndSearch(range.start + chunks * kQuickScanChunk, rest, rest);
        SendScanProgress(progress, {range.size, range.size, search.found()});
    }
    CloseDevice(handle);
    return true;
}

bool QuickScan(AnalysisContext& ctx) {
    if (!ctx.device) return false;
    return QuickScan(*ctx.device, QuickScanRangeOf(*ctx.device, ctx.partition), ctx.log, ctx.progress);
}

void RemoveQuickScanResults(std::vector<PartitionRecord>& partitions) {
    std::erase_if(partitions, [](const PartitionRecord& p) {
        return p.originCode == static_cast<uint8_t>(OriginCode::QuickScan);
    });
}

}  // namespace quendra
