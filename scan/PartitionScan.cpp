#include "scan/PartitionScan.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/AlignedBuffer.h"
#include "devices/Device.h"
#include "scan/Carve.h"
#include "scan/CarveEnds.h"
#include "scan/ScanInfoFile.h"
#include "fs/SectorTests.h"

namespace quendra {

namespace {

constexpr const char* kTitle = "Scan Partition";
constexpr uint8_t kInfo = static_cast<uint8_t>(LogLevel::Information);
constexpr uint8_t kWarning = static_cast<uint8_t>(LogLevel::Warning);
constexpr uint8_t kError = static_cast<uint8_t>(LogLevel::Error);
constexpr unsigned kMaxThreads = 8;

std::string DeviceName(const DeviceRecord& d) { return d.displayName.empty() ? d.path : d.displayName; }

// One chunk's reading and testing, done on any thread; merged on the scanning thread in order.
struct ChunkResult {
    SectorFindings found;
    bool readFailed = false;     // the chunk read failed as a whole (logged when merged)
    ReadResult why;              // and why
    uint64_t badSectors = 0;     // sectors unreadable one by one after that
    bool unreadable = false;     // not one sector could be read: the chunk was skipped
};

class ChunkTester {
public:
    ChunkTester(DeviceHandle& handle, const DeviceRecord& device, const ScanGeometry& g, uint32_t deviceSector)
        : m_handle(handle), m_device(device), m_g(g), m_sector(deviceSector),
          m_buffer(kScanChunkBytes + uint64_t{kScanExtraSectors} * deviceSector) {}

    // Reads length bytes at offset (plus the extra sectors where the device has them) and
    // tests them.
    void run(uint64_t offset, uint32_t length, ChunkResult& out) {
        out = ChunkResult{};
        uint64_t want = length + uint64_t{kScanExtraSectors} * m_sector;
        if (m_device.size > offset) want = std::min<uint64_t>(want, m_device.size - offset);
        want = std::max<uint64_t>(want, length);
        ReadResult why = ReadDeviceResult(m_handle, m_buffer.data(), static_cast<uint32_t>(want), offset);
        // The bytes after the chunk only serve tests near its end; a failure there (the next
        // chunk's bad sector) must not cost this chunk.
        if (why.bytes < length && want > length) why = ReadDeviceResult(m_handle, m_buffer.data(), length, offset);
        uint32_t got = why.bytes;
        if (got < length) {
            out.readFailed = true;
            out.why = why;
            // A disk with a bad sector still holds metadata around it: test what can be read,
            // one sector at a time, the unreadable ones as zeros (which no test accepts).
            got = 0;
            uint64_t readable = 0;
            for (uint64_t d = 0; d < length; d += m_sector) {
                uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(m_sector, length - d));
                if (ReadDevice(m_handle, m_buffer.data() + d, n, offset + d) == n) {
                    ++readable;
                } else {
                    std::fill_n(m_buffer.data() + d, n, uint8_t{0});
                    ++out.badSectors;
                }
            }
            if (readable == 0) {
                out.unreadable = true;
                return;
            }
            got = length;
        }
        std::fill(m_buffer.begin() + got, m_buffer.end(), uint8_t{0});
        TestSectors(Bytes(m_buffer.data(), m_buffer.size()), length, offset, m_sector, m_g, out.found);
    }

    const AlignedBuffer& buffer() const { return m_buffer; }

private:
    DeviceHandle& m_handle;
    const DeviceRecord& m_device;
    const ScanGeometry& m_g;
    uint32_t m_sector;
    AlignedBuffer m_buffer;
};

// Chunks tested ahead of the merge on worker threads. The merge takes them strictly in chunk
// order, so the maps (and the run rule, which looks at the map's greatest key) come out as one
// pass would make them.
class ChunkPipeline {
public:
    ChunkPipeline(unsigned threads, DeviceHandle& handle, const DeviceRecord& device, const ScanGeometry& g,
                  uint32_t sector, uint64_t start, uint64_t chunks)
        : m_start(start), m_chunks(chunks), m_window(threads * 3) {
        // Every tester exists before the first thread starts: a thread must not index the list
        // while a later push moves it.
        for (unsigned t = 0; t < threads; ++t)
            m_testers.push_back(std::make_unique<ChunkTester>(handle, device, g, sector));
        for (unsigned t = 0; t < threads; ++t) {
            ChunkTester* tester = m_testers[t].get();
            m_threads.emplace_back([this, tester] { work(*tester); });
        }
    }
    ~ChunkPipeline() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
            m_queue.clear();
        }
        m_wake.notify_all();
        for (auto& t : m_threads) t.join();
    }

    // The result of chunk i; chunks are asked for in order.
    ChunkResult take(uint64_t i) {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (m_next < m_chunks && m_next < i + m_window) m_queue.push_back(m_next++);
        m_wake.notify_all();
        m_done.wait(lock, [&] { return m_results.count(i) != 0; });
        ChunkResult r = std::move(m_results[i]);
        m_results.erase(i);
        return r;
    }

private:
    void work(ChunkTester& tester) {
        for (;;) {
            uint64_t i;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [&] { return m_stop || !m_queue.empty(); });
                if (m_stop) return;
                i = m_queue.front();
                m_queue.pop_front();
            }
            ChunkResult r;
            tester.run(m_start + i * kScanChunkBytes, kScanChunkBytes, r);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_results.emplace(i, std::move(r));
            }
            m_done.notify_all();
        }
    }

    uint64_t m_start, m_chunks, m_window;
    uint64_t m_next = 0;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    std::deque<uint64_t> m_queue;
    std::map<uint64_t, ChunkResult> m_results;
    bool m_stop = false;
    std::vector<std::unique_ptr<ChunkTester>> m_testers;
    std::vector<std::thread> m_threads;
};

// Run rule: a sector right after the run with the map's greatest key extends that run,
// anything else starts a new one. A sector inside a run already recorded (a rescan of the
// same partition, say after a cancel) changes nothing, so scanning twice gives the maps of
// one scan instead of runs that overlap.
void AddToRun(std::map<int64_t, uint32_t>& runs, uint64_t pos, uint32_t sector) {
    const auto key = static_cast<int64_t>(pos);
    if (runs.empty()) {
        runs.emplace(key, 1);
        return;
    }
    auto last = std::prev(runs.end());
    if (last->first + static_cast<int64_t>(sector) * last->second == key && last->second < UINT32_MAX) {
        ++last->second;
        return;
    }
    auto covering = runs.upper_bound(key);
    if (covering != runs.begin()) {
        --covering;
        if (key - covering->first < static_cast<int64_t>(sector) * covering->second) return;
    }
    runs.emplace(key, 1);
}

class Scanner {
public:
    Scanner(AnalysisContext& ctx, const ScanParameters& params, const ScanGeometry& g, uint32_t sector)
        : m_ctx(ctx), m_params(params), m_g(g), m_sector(sector), m_device(*ctx.device) {}

    void merge(const ChunkResult& r, uint64_t offset) {
        if (r.readFailed)
            LogReadFailed(m_ctx.log, "error", DeviceName(m_device), kError, static_cast<int64_t>(offset), r.why);
        m_badSectors += r.badSectors;
        if (r.unreadable) return;
        ScanResults& s = m_device.scan;
        const bool ext = m_g.fs == FsKind::Ext;
        auto& runs = ext ? s.extInodeRuns : s.xfsInodeRuns;
        auto& dirs = ext ? s.extDirBlocks : s.xfsDirBlocks;
        // Sectors of one chunk are in ascending order and each is either an inode sector or a
        // block, so the two lists can be applied one after the other.
        for (uint64_t pos : r.found.inodeSectors) AddToRun(runs, pos, m_sector);
        for (uint64_t pos : r.found.dirBlocks) dirs.emplace(static_cast<int64_t>(pos), 1);
        for (uint64_t pos : r.found.leafBlocks) s.reiserLeafBlocks.emplace(static_cast<int64_t>(pos), 1);
        if (r.found.btreeBlocks != 0) {
            // One notice per scan: a box per block would stop an unattended scan once for
            // every B+tree block of every large file.
            if (m_btreeBlocks == 0 && m_ctx.log)
                m_ctx.log->tellOperator(kTitle,
                                        "The scan met a block of an XFS file's extent B+tree (magic \"BMAP\"). It is "
                                        "recorded with the directory blocks and the scan goes on; this notice is "
                                        "shown once per scan.");
            m_btreeBlocks += r.found.btreeBlocks;
        }
    }

    // The carving step of one chunk, on the scanning thread in chunk order.
    void carve(const AlignedBuffer& buffer, uint32_t length, uint64_t offset) {
        CarveChunk(m_ctx, Bytes(buffer.data(), buffer.size()), length, offset, m_params.fileTypes);
    }

    void finish() {
        if (m_btreeBlocks != 0)
            SendLog(m_ctx.log, kTitle, fmt::format("Xfs: {} B+tree block(s) recorded with the directory blocks",
                                                   m_btreeBlocks),
                    kInfo);
        if (m_badSectors != 0)
            SendLog(m_ctx.log, kTitle,
                    fmt::format("{} unreadable sector(s) of {} were not tested", m_badSectors, DeviceName(m_device)),
                    kWarning);
    }

private:
    AnalysisContext& m_ctx;
    const ScanParameters& m_params;
    const ScanGeometry& m_g;
    uint32_t m_sector;
    DeviceRecord& m_device;
    uint64_t m_btreeBlocks = 0;
    uint64_t m_badSectors = 0;
};

PartitionRecord CarvingPseudoPartition(const DeviceRecord& device, const PartitionRecord& scanned) {
    PartitionRecord p = scanned;
    p.devicePath = device.path;
    p.label = "File Format";
    p.fileSystem = "FILETYPE";
    p.originCode = static_cast<uint8_t>(OriginCode::Carving);
    p.blockSize = device.sectorSize;
    p.sectorSize = device.sectorSize;
    p.metadataSize = 0;
    p.metadataCount = 0;
    p.extraValue = 0;
    p.clusterBase = 0;
    p.metadataPosition = 0;
    return p;
}

std::vector<PartitionRecord> WithCopies(const DeviceRecord& device, const PartitionRecord& scanned,
                                        const ScanParameters& params) {
    std::vector<PartitionRecord> list = device.partitions;
    PartitionRecord copy = scanned;
    copy.originCode = static_cast<uint8_t>(OriginCode::ScannedCopy);
    copy.name = fmt::format("Partition{}", list.size());
    list.push_back(std::move(copy));
    if (params.flags & kScanCarveByType) {
        PartitionRecord pseudo = CarvingPseudoPartition(device, scanned);
        pseudo.name = fmt::format("Partition{}", list.size());
        list.push_back(std::move(pseudo));
    }
    return list;
}

unsigned ThreadCount(unsigned asked, const DeviceRecord& device, uint64_t chunks) {
    if (!ReadsFromThreads(device) || chunks < 2) return 0;
    unsigned n = asked;
    if (n == 0) n = std::min(std::max(1u, std::thread::hardware_concurrency()), 4u);
    n = std::min(n, kMaxThreads);
    return n <= 1 ? 0 : n;
}

}  // namespace

ScanCounts ScanCounts::Of(const ScanResults& s) {
    return {s.extInodeRuns.size(), s.extDirBlocks.size(), s.reiserLeafBlocks.size(),
            s.xfsInodeRuns.size(), s.xfsDirBlocks.size(), s.carvingHits.size()};
}

ScanCounts ScanCounts::operator-(const ScanCounts& b) const {
    return {extInodeRuns - b.extInodeRuns, extDirBlocks - b.extDirBlocks, reiserLeafBlocks - b.reiserLeafBlocks,
            xfsInodeRuns - b.xfsInodeRuns, xfsDirBlocks - b.xfsDirBlocks, carvingHits - b.carvingHits};
}

bool PartitionScan(AnalysisContext& ctx, const ScanParameters& params, unsigned threads,
                   const PublishPartitions& publish) {
    if (!ctx.device || !ctx.partition) return false;
    DeviceRecord& device = *ctx.device;
    // The list grows at the end; keep the record itself, not a pointer into the list.
    const PartitionRecord scanned = *ctx.partition;
    const bool inList = !device.partitions.empty() && ctx.partition >= device.partitions.data() &&
                        ctx.partition < device.partitions.data() + device.partitions.size();
    const size_t scannedIndex = inList ? static_cast<size_t>(ctx.partition - device.partitions.data()) : 0;

    std::string reason;
    std::optional<ScanGeometry> g = MakeScanGeometry(scanned, reason);
    if (!g && ScanFsOf(scanned) == FsKind::None) {
        LogNotLinuxPartition(ctx.log, "waring", kWarning);
        return false;
    }
    if (g && device.sectorSize == 0) reason = "the device's sector size is 0";
    if (!g || device.sectorSize == 0) {
        SendLog(ctx.log, "error", fmt::format("Scan: {}: {} cannot be scanned: {}", DeviceName(device), scanned.name, reason),
                kError);
        return false;
    }
    const uint32_t sector = device.sectorSize;

    DeviceHandle handle(&device);
    if (!OpenDevice(handle)) {
        LogOpenFailed(ctx.log, "error", DeviceName(device), kError, DeviceOpenError(device));
        return false;
    }

    uint64_t size = scanned.size;
    // A record that claims more than the device holds would only fill the log with failed
    // reads past its end.
    if (device.size != 0 && (scanned.start >= device.size || device.size - scanned.start < size)) {
        size = scanned.start < device.size ? device.size - scanned.start : 0;
        SendLog(ctx.log, kTitle,
                fmt::format("{}: the partition reaches past the end of the device; the scan ends at the device end",
                            scanned.name),
                kWarning);
    }
    const uint64_t chunks = size / kScanChunkBytes;
    const uint32_t rest = static_cast<uint32_t>(size % kScanChunkBytes);

    Scanner scanner(ctx, params, *g, sector);
    ReportTarget* map = ctx.progress;
    if (map) map->scanMap(kScanMapExpected, chunks / kScanChunksPerCell);
    uint64_t checkpoint = scanned.start;
    bool unreported = false;  // chunks merged since the last map report

    {
        const unsigned n = ThreadCount(threads, device, chunks);
        // Carving needs the chunk's bytes, so it runs with the tests on this thread.
        const bool carving = (params.flags & kScanCarveByType) != 0;
        std::optional<ChunkPipeline> pipeline;
        if (n != 0 && !carving) pipeline.emplace(n, handle, device, *g, sector, scanned.start, chunks);
        ChunkTester local(handle, device, *g, sector);
        ChunkResult result;
        for (uint64_t i = 0; i < chunks && !Cancelled(); ++i) {
            const uint64_t offset = scanned.start + i * kScanChunkBytes;
            if (i % kScanChunksPerCell == 0) {
                if (map) map->scanMap(kScanMapOffset, checkpoint);
                checkpoint = offset;
                unreported = false;
            }
            if (pipeline) {
                result = pipeline->take(i);
            } else {
                local.run(offset, kScanChunkBytes, result);
            }
            scanner.merge(result, offset);
            if (carving && !result.unreadable) scanner.carve(local.buffer(), kScanChunkBytes, offset);
            unreported = true;
        }
        if (rest != 0 && !Cancelled()) {
            const uint64_t offset = scanned.start + chunks * kScanChunkBytes;
            local.run(offset, rest, result);
            scanner.merge(result, offset);
            if (!result.unreadable) {
                if (carving) scanner.carve(local.buffer(), rest, offset);
                unreported = true;
            }
        }
    }
    // The span since the last report is shown too, also after a cancel.
    if (unreported && map) map->scanMap(kScanMapOffset, checkpoint);
    scanner.finish();
    // As a carving run with exact ends: the hits get their own lengths, false headers go.
    if ((params.flags & kScanCarveByType) && params.fileTypes.exactEnds && !Cancelled())
        ResolveExactEnds(ctx, handle, scanned.start, size, &params.fileTypes);
    if (params.flags & kScanCarveByType) BoundCarvingHits(device, scanned.start, scanned.start + size);

    std::vector<PartitionRecord> list = WithCopies(device, scanned, params);
    if (publish) {
        publish(std::move(list));
    } else {
        device.partitions = std::move(list);
    }
    if (inList && scannedIndex < device.partitions.size()) ctx.partition = &device.partitions[scannedIndex];
    LogParsingScanResults(ctx.log, kTitle, kInfo);
    // The writer logs its own failures; the scan's results stay in memory either way. A stopped
    // scan writes no file: the format cannot say it is unfinished, so it would open as whole.
    bool saved = true;
    if ((params.flags & kScanSaveScanInfo) && Cancelled()) {
        SendLog(ctx.log, "warning",
                "Save scan information: " + params.savePath + " not written: the scan was stopped before its end",
                kWarning);
    } else if (params.flags & kScanSaveScanInfo) {
        saved = SaveScanInformation(device, params.savePath, ctx.log, std::nullopt, params.allowSameDevice);
    }
    CloseDevice(handle);
    return saved;
}

bool RemoveEarlierScanCopy(DeviceRecord& device, const PartitionRecord& partition, uint8_t flags) {
    bool removed = false;
    auto copy = std::find_if(device.partitions.begin(), device.partitions.end(), [&](const PartitionRecord& p) {
        return (p.originCode == static_cast<uint8_t>(OriginCode::ScannedCopy) ||
                p.originCode == static_cast<uint8_t>(OriginCode::Carving)) &&
               p.start == partition.start && p.size == partition.size && p.fileSystem == partition.fileSystem;
    });
    if (copy != device.partitions.end()) {
        device.partitions.erase(copy);
        removed = true;
    }
    // The pseudo partition is named "FILETYPE", so the rule above never meets it; a carving
    // rescan appends a new one and the old one goes.
    if (flags & kScanCarveByType) {
        auto pseudo = std::find_if(device.partitions.begin(), device.partitions.end(), [&](const PartitionRecord& p) {
            return p.originCode == static_cast<uint8_t>(OriginCode::Carving) && p.start == partition.start &&
                   p.size == partition.size;
        });
        if (pseudo != device.partitions.end()) {
            device.partitions.erase(pseudo);
            removed = true;
        }
    }
    return removed;
}

uint8_t ScanMapState(const DeviceRecord& device, const std::string& fileSystem, int64_t from, int64_t to) {
    auto holds = [&](const std::map<int64_t, uint32_t>& m) {
        auto it = m.lower_bound(from);
        return it != m.end() && it->first < to;
    };
    const ScanResults& s = device.scan;
    switch (FsKindOf(fileSystem)) {
        case FsKind::Ext:
            return static_cast<uint8_t>((holds(s.extDirBlocks) ? 1 : 0) | (holds(s.extInodeRuns) ? 2 : 0));
        case FsKind::Reiser: return holds(s.reiserLeafBlocks) ? 2 : 0;
        case FsKind::Xfs:
            return static_cast<uint8_t>((holds(s.xfsDirBlocks) ? 1 : 0) | (holds(s.xfsInodeRuns) ? 2 : 0));
        default: return 0;
    }
}

}  // namespace quendra
