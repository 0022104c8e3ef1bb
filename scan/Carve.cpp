#include "scan/Carve.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "core/AlignedBuffer.h"
#include "devices/Device.h"
#include "scan/CarveEnds.h"
#include "scan/CarveSignatures.h"
#include "fs/FileTypes.h"

namespace quendra {

namespace {
constexpr uint8_t kError = static_cast<uint8_t>(LogLevel::Error);
constexpr uint32_t kDefaultSectorSize = 512;
}  // namespace

namespace {

// The sector tests of one buffer; add(pos, hit) takes the hits in sector order.
template <class Add>
void TestSectors(uint64_t sector, Bytes buffer, uint32_t length, uint64_t offset, const FileTypeSelection& selection,
                 Add&& add) {
    const uint64_t mask = SignatureMask(selection);
    if (mask == 0) return;
    const uint64_t sectors = length / sector;
    for (uint64_t k = 0; k < sectors; ++k) {
        const uint64_t at = k * sector;
        if (at >= buffer.size()) break;
        auto match = MatchSector(buffer.from(at), mask, selection);
        if (!match) continue;
        const int64_t pos = static_cast<int64_t>(offset + at) + match->shift;
        if (pos < 0) continue;  // a volume that would start before the device
        add(pos, CarvingHit{match->type, match->size});
    }
}

}  // namespace

void CarveChunk(AnalysisContext& ctx, Bytes buffer, uint32_t length, uint64_t offset,
                const FileTypeSelection& selection) {
    if (!ctx.device) return;
    const uint64_t sector = ctx.device->sectorSize ? ctx.device->sectorSize : kDefaultSectorSize;
    auto& hits = ctx.device->scan.carvingHits;
    TestSectors(sector, buffer, length, offset, selection,
                [&hits](int64_t pos, const CarvingHit& hit) { hits.emplace(pos, hit); });
}

void BoundCarvingHits(DeviceRecord& device, uint64_t start, uint64_t end) {
    auto& hits = device.scan.carvingHits;
    for (auto it = hits.lower_bound(static_cast<int64_t>(std::min<uint64_t>(start, INT64_MAX)));
         it != hits.end() && static_cast<uint64_t>(it->first) < end; ++it) {
        CarvingHit& hit = it->second;
        const uint64_t room = end - static_cast<uint64_t>(it->first);
        if (hit.size > room) {
            hit.size = room;
            hit.truncated = true;
        }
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

namespace {

// Chunks [first, last) of a carved range, each read as exactly 2 MiB: a read that runs into the
// next 2 MiB costs the page cache twice as much. A chunk's last sectors are tested once the
// next chunk's first 4 KiB are in (the seam), so every sector still sees the bytes that follow
// it; after the segment's last chunk those are read on their own. Hits and read failures are
// kept in order for the caller to take.
struct Segment {
    uint64_t first = 0;
    uint64_t last = 0;
    std::vector<std::pair<int64_t, CarvingHit>> hits;
    std::vector<std::pair<uint64_t, ReadResult>> failures;
};

// Hits so far by type code, over every segment.
using TypeCounts = std::array<std::atomic<uint64_t>, kFileTypeCount>;

ScanProgress CarveProgress(uint64_t doneChunks, uint64_t size, const TypeCounts& counts) {
    ScanProgress p{std::min(doneChunks * kCarveChunkBytes, size), size, {}};
    for (uint32_t t = 0; t < kFileTypeCount; ++t)
        if (uint64_t n = counts[t].load(std::memory_order_relaxed)) p.found.emplace_back(std::string(FileTypeName(t)), n);
    return p;
}

// progress (one thread only) hears of every chunk before it is read.
void CarveSegment(DeviceHandle& handle, const DeviceRecord& device, uint64_t start, uint64_t size,
                  const FileTypeSelection& selection, Segment& seg, std::atomic<uint64_t>& done, TypeCounts& counts,
                  ReportTarget* progress) {
    const uint64_t sector = device.sectorSize ? device.sectorSize : kDefaultSectorSize;
    const uint64_t perChunk = kCarveChunkBytes / sector;  // sector starts tested per chunk
    const uint64_t tailSectors = std::min<uint64_t>(perChunk, std::max<uint64_t>(1, kCarveOverlapBytes / sector));
    const uint64_t seamStart = (perChunk - tailSectors) * sector;  // first deferred sector in a chunk
    const uint64_t seamBytes = kCarveChunkBytes - seamStart;
    AlignedBuffer buffer(kCarveChunkBytes);
    std::vector<uint8_t> seam(seamBytes + kCarveOverlapBytes);
    auto add = [&seg, &counts](int64_t pos, const CarvingHit& hit) {
        seg.hits.emplace_back(pos, hit);
        if (hit.typeCode < kFileTypeCount) counts[hit.typeCode].fetch_add(1, std::memory_order_relaxed);
    };
    bool seamPending = false;
    uint64_t seamPos = 0;  // device offset of the deferred sectors
    auto carveSeam = [&](size_t lookahead) {
        if (!seamPending) return;
        TestSectors(sector, Bytes(seam.data(), seamBytes + lookahead), static_cast<uint32_t>(seamBytes), seamPos,
                    selection, add);
        seamPending = false;
    };
    uint64_t i = seg.first;
    for (; i < seg.last; ++i) {
        SetProgressPos(progress, static_cast<uint32_t>(i));
        const uint64_t pos = start + i * kCarveChunkBytes;
        const ReadResult why = ReadDeviceResult(handle, buffer.data(), kCarveChunkBytes, pos);
        if (why.bytes == kCarveChunkBytes) {
            std::memcpy(seam.data() + seamBytes, buffer.data(), kCarveOverlapBytes);
            carveSeam(kCarveOverlapBytes);
            TestSectors(sector, Bytes(buffer.data(), kCarveChunkBytes), static_cast<uint32_t>(seamStart), pos, selection,
                        add);
            std::memcpy(seam.data(), buffer.data() + seamStart, seamBytes);
            seamPos = pos + seamStart;
            seamPending = true;
        } else {
            carveSeam(0);
            seg.failures.emplace_back(pos, why);
        }
        done.fetch_add(1, std::memory_order_relaxed);
        if (progress) SendScanProgress(progress, CarveProgress(done.load(std::memory_order_relaxed), size, counts));
        if (Cancelled()) {
            ++i;
            break;
        }
    }
    if (seamPending) {
        // The last chunk's overlap: the 4 KiB after it, as far as the device has them.
        const uint64_t pos = start + i * kCarveChunkBytes;
        uint64_t want = device.size > pos ? std::min<uint64_t>(kCarveOverlapBytes, device.size - pos) : 0;
        uint32_t got = want ? ReadDevice(handle, seam.data() + seamBytes, static_cast<uint32_t>(want), pos) : 0;
        carveSeam(got == want ? got : 0);
    }
}

// Below this many chunks per thread a range is carved by one.
constexpr uint64_t kChunksPerThread = 64;
constexpr unsigned kMaxCarveThreads = 4;

}  // namespace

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
    const uint64_t chunks = size / kCarveChunkBytes;
    const uint64_t rest = size % kCarveChunkBytes;
    // The chunk count as the progress range; a count beyond 32 bits (over 8 PiB) cannot occur.
    SetProgressRange(ctx.progress, static_cast<uint32_t>(chunks));

    // The tests keep up with a disk on one thread, but not with the page cache or a fast array:
    // a long range is cut into consecutive segments carved side by side, and their hits are
    // taken in segment order, as one thread would have found them.
    unsigned threads = 1;
    if (ReadsFromThreads(device))
        threads = static_cast<unsigned>(std::min<uint64_t>(
            {std::max(1u, std::thread::hardware_concurrency()), kMaxCarveThreads, std::max<uint64_t>(1, chunks / kChunksPerThread)}));
    std::vector<Segment> segments(threads);
    for (unsigned t = 0; t < threads; ++t) {
        segments[t].first = chunks * t / threads;
        segments[t].last = chunks * (t + 1) / threads;
    }
    std::atomic<uint64_t> done{0};
    TypeCounts counts{};
    bool outOfMemory = false;
    if (threads == 1) {
        try {
            CarveSegment(handle, device, start, size, selection, segments[0], done, counts, ctx.progress);
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
    } else {
        std::atomic<unsigned> running{threads};
        std::atomic<bool> failed{false};
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                try {
                    CarveSegment(handle, device, start, size, selection, segments[t], done, counts, nullptr);
                } catch (const std::bad_alloc&) {
                    failed = true;
                }
                running.fetch_sub(1);
            });
        while (running.load() != 0) {
            SetProgressPos(ctx.progress, static_cast<uint32_t>(done.load(std::memory_order_relaxed)));
            SendScanProgress(ctx.progress, CarveProgress(done.load(std::memory_order_relaxed), size, counts));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (auto& w : workers) w.join();
        outOfMemory = failed.load();
        SetProgressPos(ctx.progress, static_cast<uint32_t>(done.load()));
        SendScanProgress(ctx.progress, CarveProgress(done.load(), size, counts));
    }
    auto& hits = device.scan.carvingHits;
    for (Segment& seg : segments) {
        for (const auto& [pos, why] : seg.failures)
            LogReadFailed(ctx.log, "error", device.displayName, kError, static_cast<int64_t>(pos), why);
        for (const auto& [pos, hit] : seg.hits) hits.emplace(pos, hit);
    }
    if (outOfMemory) {
        // Part of the range was never tested: the run fails rather than passing for complete.
        SendLog(ctx.log, "error", "Scan FileType: out of memory; part of the range was not carved", kError);
        CloseDevice(handle);
        return false;
    }
    if (rest != 0 && !Cancelled()) {
        AlignedBuffer buffer(static_cast<size_t>(rest));
        const uint64_t pos = start + chunks * kCarveChunkBytes;
        const ReadResult why = ReadDeviceResult(handle, buffer.data(), static_cast<uint32_t>(rest), pos);
        if (why.bytes == rest)
            CarveChunk(ctx, Bytes(buffer.data(), why.bytes), static_cast<uint32_t>(rest), pos, selection);
        else
            LogReadFailed(ctx.log, "error", device.displayName, kError, static_cast<int64_t>(pos), why);
    }
    if (selection.exactEnds && !Cancelled()) ResolveExactEnds(ctx, handle, start, size, &selection);
    // No hit claims bytes past the range, nor past the device when the range runs beyond it.
    BoundCarvingHits(device, start, device.size ? std::min(start + size, device.size) : start + size);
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
