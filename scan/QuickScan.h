#pragma once
// The quick scan: searches a device, or the byte range of one partition, sector by sector for
// Ext2/3/4, ReiserFS and XFS superblocks, and appends every file system it accepts to the
// device's partition list as a record of origin QuickScan.
#include <cstdint>
#include <vector>

#include "core/Report.h"
#include "devices/DeviceRecord.h"
#include "fs/AnalysisContext.h"

namespace quendra {

// The device is read in 2 MiB chunks; each read takes 64 sectors more, so that a superblock
// near the end of a chunk still has its group-descriptor table or AG headers in memory.
inline constexpr uint64_t kQuickScanChunk = 0x200000;
inline constexpr uint64_t kQuickScanExtraSectors = 64;

inline constexpr const char* kQuickScanTitle = "Quick Scan";       // start and completion lines
inline constexpr const char* kScanPartitionTitle = "Scan partition";  // one line per find

// The bytes searched: [start, start + size) of the device.
struct QuickScanRange {
    uint64_t start = 0;
    uint64_t size = 0;
};

// The whole device, or the selected partition's range; clamped to the device's end.
QuickScanRange QuickScanRangeOf(const DeviceRecord& device, const PartitionRecord* partition);

// Searches range of device; finds are appended to device.partitions (so references into that
// list do not survive the call). log gets the finds and failures, progress one position per
// chunk. Stops between chunks once g_bCancel is set; what was found stays. False when the
// device cannot be opened.
bool QuickScan(DeviceRecord& device, QuickScanRange range, ReportTarget* log, ReportTarget* progress);
// The same with the finds checked against and appended to partitions (a copy of the device's
// list), so that a window may go on reading the device's own list meanwhile.
bool QuickScan(DeviceRecord& device, QuickScanRange range, std::vector<PartitionRecord>& partitions, ReportTarget* log,
               ReportTarget* progress);
// The same with the context's device, partition (null: the whole device) and targets.
bool QuickScan(AnalysisContext& ctx);

// Removes the finds of earlier quick scans (done before each new one).
void RemoveQuickScanResults(std::vector<PartitionRecord>& partitions);
inline void RemoveQuickScanResults(DeviceRecord& device) { RemoveQuickScanResults(device.partitions); }


}  // namespace quendra
