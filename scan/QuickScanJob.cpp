#include "scan/QuickScanJob.h"

namespace quendra {

// A stopped scan searched only part of the device, so it never ends as completed.
QuickScanJob::QuickScanJob(DeviceRecord& device, const PartitionRecord* selected)
    : Job({kQuickScanTitle, "Quick scan: " + device.displayName + ",please wait...",
           "Quick scan: " + device.displayName + " is canceled", "Quick scan: " + device.displayName + " completed",
           true}),
      m_device(device), m_range(QuickScanRangeOf(device, selected)) {}

bool QuickScanJob::run(JobContext& ctx) {
    std::vector<PartitionRecord> partitions = m_device.partitions;
    RemoveQuickScanResults(partitions);
    bool ok = QuickScan(m_device, m_range, partitions, ctx.log, ctx.progress);
    // Reached also when the scan fails or is stopped, so the earlier finds are gone from the new
    // list either way.
    if (publish) publish(std::move(partitions));
    else m_device.partitions = std::move(partitions);
    return ok;
}

}  // namespace quendra
