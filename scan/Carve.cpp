#include "scan/Carve.h"

#include <fmt/format.h>
#include <memory>

#include "devices/Device.h"
#include "scan/CarveEnds.h"
#include "scan/CarveSignatures.h"

namespace quendra {

namespace {
constexpr uint8_t kError = static_cast<uint8_t>(LogLevel::Error);
constexpr uint32_t kDefaultSectorSize = 512;
}  // namespace

void CarveChunk(AnalysisContext& ctx, Bytes buffer, uint32_t length, uint64_t offset,
                const FileTypeSelection& selection) {
    if (!ctx.device) return;
    const uint32_t mask = SignatureMask(selection);
    if (mask == 0) return;
    const uint64_t sector = ctx.device->sectorSize ? ctx.device->sectorSize : kDefaultSectorSize;
    const uint64_t sectors = length / sector;
    auto& hits = ctx.device->scan.carvingHits;
    for (uint64_t k = 0; k < sectors; ++k) {
        const uint64_t at = k * sector;
        if (at >= buffer.size()) break;
        auto match = MatchSector(buffer.from(at), mask, selection);
        if (!match) continue;
        const int64_t pos = static_cast<int64_t>(offset + at) + match->shift;
        if (pos < 0) continue;  // a volume that would start before the device
        hits.emplace(pos, CarvingHit{match->type, match->size});
    }
}

PartitionRecord CarvingPartition(const DeviceRecord& device, uint64_t start, uint64_t size) {
    PartitionRecord p;
    p.devicePath = device.path;
    p.name = fmt::format("Partition{}", device.partitions.size());
    p.label = "File Format";
    p.fileSystem = "FILETYPE";
    p.flag = 0;
    p.originCode = static_cast<uint8_t>(OriginCode::Carving);
    p.blockSize = device.sectorSize;
    p.sectorSize = device.sectorSize;
    p.start = start;
    p.size = size;
    p.metadataSize = 0;
    p.metadataCount = 0;
    p.extraValue = 0;
    p.clusterBase = 0;
    p.metadataPosition = 0;
    p.extraPosition = kUnsetPosition;
    return p;
}

bool CarveRange(AnalysisContext& ctx, const FileTypeSelection& selection) {
    if (!ctx.device) return false;
    DeviceRecord& device = *ctx.device;
    DeviceHandle handle(&device);
    if (!OpenDevice(handle)) {
        LogOpenFailed(ctx.log, "error", device.displayName, kError);
        return false;
    }
    const uint64_t start = ctx.partition ? ctx.partition->start : 0;
    const uint64_t size = ctx.partition ? ctx.partition->size : device.size;
    const uint64_t chunks = size / kCarveChunkBytes;
    const uint64_t rest = size % kCarveChunkBytes;
    // The chunk count as the progress range; a count beyond 32 bits (over 8 PiB) cannot occur.
    SetProgressRange(ctx.progress, static_cast<uint32_t>(chunks));

    auto buffer = std::make_unique<uint8_t[]>(kCarveChunkBytes + kCarveOverlapBytes);
    for (uint64_t i = 0; i < chunks; ++i) {
        SetProgressPos(ctx.progress, static_cast<uint32_t>(i));
        const uint64_t pos = start + i * kCarveChunkBytes;
        // The last chunk's overlap may run past the device: read what is there.
        uint64_t want = kCarveChunkBytes + kCarveOverlapBytes;
        if (device.size > pos && device.size - pos < want) want = device.size - pos;
        uint32_t got = ReadDevice(handle, buffer.get(), static_cast<uint32_t>(want), pos);
        // A bad sector in the overlap belongs to the next chunk; it must not cost this one.
        if (got < kCarveChunkBytes && want > kCarveChunkBytes)
            got = ReadDevice(handle, buffer.get(), kCarveChunkBytes, pos);
        if (got >= kCarveChunkBytes)
            CarveChunk(ctx, Bytes(buffer.get(), got), kCarveChunkBytes, pos, selection);
        else
            LogReadFailed(ctx.log, "error", device.displayName, kError, static_cast<int64_t>(pos));
        if (Cancelled()) break;
    }
    if (rest != 0 && !Cancelled()) {
        const uint64_t pos = start + chunks * kCarveChunkBytes;
        const uint32_t got = ReadDevice(handle, buffer.get(), static_cast<uint32_t>(rest), pos);
        if (got == rest)
            CarveChunk(ctx, Bytes(buffer.get(), got), static_cast<uint32_t>(rest), pos, selection);
        else
            LogReadFailed(ctx.log, "error", device.displayName, kError, static_cast<int64_t>(pos));
    }
    buffer.reset();
    if (selection.exactEnds && !Cancelled()) ResolveExactEnds(ctx, handle, start, size);
    CloseDevice(handle);
    device.partitions.push_back(CarvingPartition(device, start, size));
    return true;
}

void RemoveCarvingResults(DeviceRecord& device, const PartitionRecord* partition) {
    auto& parts = device.partitions;
    auto& hits = device.scan.carvingHits;
    const auto carving = static_cast<uint8_t>(OriginCode::Carving);
    if (!partition) {
        std::erase_if(parts, [&](const PartitionRecord& p) { return p.originCode == carving; });
        hits.clear();
        return;
    }
    const PartitionRecord sel = *partition;  // partition may point into parts
    for (auto it = parts.begin(); it != parts.end(); ++it) {
        // The pseudo partition of this range carries "FILETYPE", not the carved partition's
        // own file system, so it is matched by either.
        if (it->originCode == carving && it->start == sel.start && it->size == sel.size &&
            (it->fileSystem == sel.fileSystem || it->fileSystem == "FILETYPE")) {
            parts.erase(it);
            break;
        }
    }
    const uint64_t end = sel.start + sel.size;
    std::erase_if(hits, [&](const auto& h) {
        const auto off = static_cast<uint64_t>(h.first);
        return h.first < 0 || off < sel.start || off >= end;
    });
}

}  // namespace quendra
