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
#include "fs/Engines.h"

namespace quendra {

namespace {

class ChunkSearch : public QuickScanFinds {
public:
    ChunkSearch(const DeviceRecord& device, std::vector<PartitionRecord>& partitions, DeviceHandle& handle,
                ReportTarget* log, uint32_t sectorSize)
        : m_device(device), m_partitions(partitions), m_handle(handle), m_log(log), m_sector(sectorSize),
          m_counter(static_cast<uint32_t>(partitions.size())) {
        for (const FsEngine& e : Engines())
            if (e.quickScan) m_probes.push_back(e.quickScan);
    }

    // Searches the sectors of the first length bytes of buffer, which was read at device
    // offset chunkOffset (buffer may run on past length into the following sectors).
    void search(Bytes buffer, uint64_t length, uint64_t chunkOffset);
    // File systems added so far by name, in the order first met.
    const std::vector<std::pair<std::string, uint64_t>>& found() const { return m_found; }

    // Identification fills the record from a partition head; a candidate found anywhere is
    // put at its usual distance from the start in a copy.
    void fill(PartitionRecord& r, Bytes c, uint64_t superOffset, uint64_t superBytes) override;
    void offer(PartitionRecord record) override;
    PartitionRecord newRecord() const override;
    std::vector<uint8_t> readAt(uint64_t position, uint64_t length) override { return ReadAt(m_handle, position, length); }
    uint32_t sectorSize() const override { return m_sector; }

private:
    const DeviceRecord& m_device;
    std::vector<PartitionRecord>& m_partitions;
    DeviceHandle& m_handle;
    ReportTarget* m_log;
    uint32_t m_sector;
    uint32_t m_counter;
    std::vector<std::pair<std::string, uint64_t>> m_found;
    std::vector<const QuickScanProbe*> m_probes;
};

void ChunkSearch::search(Bytes buffer, uint64_t length, uint64_t chunkOffset) {
    length = std::min<uint64_t>(length, buffer.size());
    const uint8_t* data = buffer.data();
    for (uint64_t d = 0; d < length; d += m_sector) {
        // The cheap looks at the magics first: almost every sector has none of them. The first
        // probe whose signature matches decides the sector.
        const uint8_t* s = data + d;
        const uint64_t left = buffer.size() - d;
        for (const QuickScanProbe* p : m_probes)
            if (p->looks(s, left) && p->probe(*this, buffer.from(d), chunkOffset + d)) break;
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

void ChunkSearch::fill(PartitionRecord& r, Bytes c, uint64_t superOffset, uint64_t superBytes) {
    std::vector<uint8_t> head(superOffset + superBytes, 0);
    Bytes super = c.sub(0, std::min<uint64_t>(superBytes, c.size()));
    if (!super.empty()) std::memcpy(head.data() + superOffset, super.data(), super.size());
    FillFileSystemFields(r, r.fileSystem, Bytes(head.data(), head.size()), m_sector);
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
