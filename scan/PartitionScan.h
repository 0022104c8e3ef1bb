#pragma once
// Partition scan: every sector of one Linux partition is tested for file-system metadata (Ext
// inode sectors and directory blocks, ReiserFS leaves, XFS inode sectors and directory blocks)
// without following the file system's own pointers. What it finds goes into the device's scan
// maps; a copy of the partition (origin 1) is appended whose analysis reads those maps.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fs/AnalysisContext.h"
#include "fs/FileTypes.h"

namespace quendra {

inline constexpr uint32_t kScanChunkBytes = 0x200000;  // one read per 2 MiB of the partition
inline constexpr uint32_t kScanExtraSectors = 16;      // read past each chunk for tests near its end
inline constexpr uint32_t kScanChunksPerCell = 100;    // chunks per scan-map cell (200 MiB)

// Kinds of the scan-map report (WM_SCAN_MAP).
inline constexpr uint32_t kScanMapOffset = 0;    // a span starting at this device offset was scanned
inline constexpr uint32_t kScanMapExpected = 1;  // expected number of cells

// ScanFlags bits.
inline constexpr uint8_t kScanSaveScanInfo = 0x02;
inline constexpr uint8_t kScanCarveByType = 0x04;

struct ScanParameters {
    std::string savePath;  // scan-information file written at the end (SaveScanInfo)
    uint8_t flags = 0;     // kScanSaveScanInfo | kScanCarveByType
    FileTypeSelection fileTypes;  // carving types (CarveByType)
    bool allowSameDevice = false; // the scan-information file may go onto the device's own disk
};

// How many entries each map holds; what a scan gained is the difference of two of these.
struct ScanCounts {
    uint64_t extInodeRuns = 0, extDirBlocks = 0, reiserLeafBlocks = 0, xfsInodeRuns = 0, xfsDirBlocks = 0,
             carvingHits = 0;
    static ScanCounts Of(const ScanResults& s);
    ScanCounts operator-(const ScanCounts& before) const;
};

// Scans ctx.partition of ctx.device; log records go to ctx.log, scan-map reports to
// ctx.progress. Appends the partition copy (and, when carving, the "FILETYPE" pseudo
// partition) also after a cancellation; ctx.partition is left pointing at the scanned record
// (the list may have moved). False when the device cannot be opened or the partition record
// cannot be scanned (logged; nothing appended). threads: chunk-testing threads, 0 automatic;
// the maps come out the same for any count.
// publish, when given, receives the device's new partition list instead of the engine changing
// the list itself (a window swaps it in on its own thread, where its panes read it).
using PublishPartitions = std::function<void(std::vector<PartitionRecord>&&)>;
bool PartitionScan(AnalysisContext& ctx, const ScanParameters& parameters, unsigned threads = 0,
                   const PublishPartitions& publish = {});

// Before a rescan: removes the first scan copy (origin 1) with the partition's start, size and
// file system, and, when the new scan carves, the first carving pseudo partition of the same
// range. True when something was removed.
bool RemoveEarlierScanCopy(DeviceRecord& device, const PartitionRecord& partition, uint8_t flags);

// The scan-map cell state of a span: bit 0 directory blocks, bit 1 inode sectors (ReiserFS:
// leaves), counted over map keys in [from, to).
uint8_t ScanMapState(const DeviceRecord& device, const std::string& fileSystem, int64_t from, int64_t to);

}  // namespace quendra
