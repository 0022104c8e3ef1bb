/*
 * Searches a device or one partition for file signatures at sector starts and collects the matches
 * in scan.carvingHits, keyed by device offset. CarveRange runs CarveRangeHits and then adds a
 * pseudo partition covering the range; CarveRangeHits opens the device, reads it in chunks and
 * hands the buffers to CarveChunk. A signature test may look past its own sector, so the end of
 * each full chunk waits in a seam buffer until the start of the next one is known. The range comes
 * from ctx.partition, or is the whole device when that is null.
 */
#include "scan/Carve.h"

#include <fmt/format.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "devices/Device.h"
#include "scan/CarveEnds.h"
#include "scan/CarveSignatures.h"

namespace quendra {

namespace {
constexpr uint8_t kError = static_cast<uint8_t>(LogLevel::Error);
constexpr uint32_t kDefaultSectorSize = 512;
}  // namespace

// Tests the whole sectors within the first length bytes: 1300 bytes at 512 per sector make two.
// The buffer may be longer than length, and the surplus then serves only as lookahead for the last
// sectors.
void CarveChunk(AnalysisContext& ctx, Bytes buffer, uint32_t length, uint64_t offset,
                const FileTypeSelection& selection) {
    if (!ctx.device) return;
    const uint32_t mask = SignatureMask(selection);
    if (mask == 0) return;
    // The fallback keeps a sector size of 0 out of the division below.
    const uint64_t sector = ctx.device->sectorSize ? ctx.device->sectorSize : kDefaultSectorSize;
    const uint64_t sectors = length / sector;
    auto& hits = ctx.device->scan.carvingHits;
    for (uint64_t k = 0; k < sectors; ++k) {
        const uint64_t at = k * sector;
        if (at >= buffer.size()) break;
        auto match = MatchSector(buffer.from(at), mask, selection);
        if (!match) continue;
        // shift leads from the matching sector to the position that is recorded, which can lie
        // before it: a match at device offset 0 with shift -1024 gives -1024. The sum is signed so
        // that this case shows as negative instead of wrapping.
        const int64_t pos = static_cast<int64_t>(offset + at) + match->shift;
        if (pos < 0) continue;  // a volume that would start before the device
        hits.emplace(pos, CarvingHit{match->type, match->size});
    }
}

PartitionRecord CarvingPartition(const DeviceRecord& device, uint64_t start, uint64_t size) {
    PartitionRecord p;
    p.devicePath = device.path;
    // The number is the count before the record is added, so with three partitions present this
    // one becomes Partition3.
    p.name = fmt::format("Partition{}", device.partitions.size());
    p.label = "File Format";
    // RemoveCarvingResults looks for this exact text, so both places must change together.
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
    if (!CarveRangeHits(ctx, selection)) return false;
    // The values are copied before push_back, which could invalidate ctx.partition if that points
    // into device.partitions.
    const uint64_t start = ctx.partition ? ctx.partition->start : 0;
    const uint64_t size = ctx.partition ? ctx.partition->size : ctx.device->size;
    ctx.device->partitions.push_back(CarvingPartition(*ctx.device, start, size));
    return true;
}

// False means that there is no device or that it did not open. Chunks that cannot be read are
// logged and passed over, and a cancelled run also returns true, with the hits found so far.
bool CarveRangeHits(AnalysisContext& ctx, const FileTypeSelection& selection) {
    if (!ctx.device) return false;
    DeviceRecord& device = *ctx.device;
    DeviceHandle handle(&device);
    if (!OpenDevice(handle)) {
        LogOpenFailed(ctx.log, "error", device.displayName, kError, DeviceOpenError(device));
        return false;
    }
    const uint64_t start = ctx.partition ? ctx.partition->start : 0;
    const uint64_t size = ctx.partition ? ctx.partition->size : device.size;
    // A range of 5 MiB gives two full chunks of 2 MiB and a rest of 1 MiB.
    const uint64_t chunks = size / kCarveChunkBytes;
    const uint64_t rest = size % kCarveChunkBytes;
    // The chunk count as the progress range; a count beyond 32 bits (over 8 PiB) cannot occur.
    SetProgressRange(ctx.progress, static_cast<uint32_t>(chunks));

    // Each chunk is read as exactly 2 MiB: a read that runs into the next 2 MiB costs the page
    // cache twice as much. The chunk's last sectors are carved once the next chunk's first 4 KiB
    // are in (the seam), so every sector still sees the bytes that follow it.
    const uint64_t sector = device.sectorSize ? device.sectorSize : kDefaultSectorSize;
    const uint64_t perChunk = kCarveChunkBytes / sector;  // sector starts tested per chunk
    // With 512-byte sectors 4096 of them start in a chunk and the last 8 are deferred, so
    // seamStart is 2093056 and seamBytes 4096. With 8 KiB sectors the division gives 0, and the
    // lower limit of 1 still defers one whole sector.
    const uint64_t tailSectors = std::min<uint64_t>(perChunk, std::max<uint64_t>(1, kCarveOverlapBytes / sector));
    const uint64_t seamStart = (perChunk - tailSectors) * sector;  // first deferred sector in a chunk
    const uint64_t seamBytes = kCarveChunkBytes - seamStart;
    struct FreeAligned {
        // Memory from aligned_alloc has to go back through free; the default deleter would use
        // delete.
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, FreeAligned> buffer(static_cast<uint8_t*>(std::aligned_alloc(4096, kCarveChunkBytes)));
    // Holds the deferred sectors first and directly behind them the bytes that follow on the
    // device, so that CarveChunk sees one continuous piece.
    std::vector<uint8_t> seam(seamBytes + kCarveOverlapBytes);
    bool seamPending = false;
    uint64_t seamPos = 0;  // device offset of the deferred sectors
    auto carveSeam = [&](size_t lookahead) {
        if (!seamPending) return;
        CarveChunk(ctx, Bytes(seam.data(), seamBytes + lookahead), static_cast<uint32_t>(seamBytes), seamPos,
                   selection);
        seamPending = false;
    };
    for (uint64_t i = 0; i < chunks && buffer; ++i) {
        SetProgressPos(ctx.progress, static_cast<uint32_t>(i));
        const uint64_t pos = start + i * kCarveChunkBytes;
        const ReadResult why = ReadDeviceResult(handle, buffer.get(), kCarveChunkBytes, pos);
        const uint32_t got = why.bytes;
        if (got == kCarveChunkBytes) {
            // The order of these steps matters: the overlap completes the previous seam, which
            // must be carved before this chunk's tail overwrites it further down.
            std::memcpy(seam.data() + seamBytes, buffer.get(), kCarveOverlapBytes);
            carveSeam(kCarveOverlapBytes);
            CarveChunk(ctx, Bytes(buffer.get(), got), static_cast<uint32_t>(seamStart), pos, selection);
            std::memcpy(seam.data(), buffer.get() + seamStart, seamBytes);
            seamPos = pos + seamStart;
            seamPending = true;
        } else {
            // What follows the seam could not be read, so its sectors are carved without
            // lookahead.
            carveSeam(0);
            LogReadFailed(ctx.log, "error", device.displayName, kError, static_cast<int64_t>(pos), why);
        }
        if (Cancelled()) break;
    }
    if (seamPending) {
        // The last full chunk's overlap: the 4 KiB after it, as far as the device has them.
        const uint64_t pos = start + chunks * kCarveChunkBytes;
        // The limit is the end of the device and not of the partition, since these bytes are only
        // looked at and no sector start in them is tested. The comparison comes first because the
        // unsigned subtraction would otherwise wrap.
        uint64_t want = device.size > pos ? std::min<uint64_t>(kCarveOverlapBytes, device.size - pos) : 0;
        uint32_t got = want ? ReadDevice(handle, seam.data() + seamBytes, static_cast<uint32_t>(want), pos) : 0;
        carveSeam(got == want ? got : 0);
    }
    // The rest ends the range, so nothing is deferred, and its last sectors see only the bytes
    // inside it.
    if (rest != 0 && !Cancelled() && buffer) {
        const uint64_t pos = start + chunks * kCarveChunkBytes;
        const ReadResult why = ReadDeviceResult(handle, buffer.get(), static_cast<uint32_t>(rest), pos);
        if (why.bytes == rest)
            CarveChunk(ctx, Bytes(buffer.get(), why.bytes), static_cast<uint32_t>(rest), pos, selection);
        else
            LogReadFailed(ctx.log, "error", device.displayName, kError, static_cast<int64_t>(pos), why);
    }
    buffer.reset();
    // Has to run before CloseDevice, as it is given the open handle.
    if (selection.exactEnds && !Cancelled()) ResolveExactEnds(ctx, handle, start, size);
    CloseDevice(handle);
    return true;
}

void RemoveCarvingResults(DeviceRecord& device, const PartitionRecord* partition) {
    auto& parts = device.partitions;
    auto& hits = device.scan.carvingHits;
    const auto carving = static_cast<uint8_t>(OriginCode::Carving);
    // Without a partition all carved results go, while partitions of another origin stay.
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
            // The loop must stop after this, because erase invalidates the iterator; at most one
            // record is removed.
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
