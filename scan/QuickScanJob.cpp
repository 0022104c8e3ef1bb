#include "scan/QuickScanJob.h"

namespace quendra {

// No cancel text: the completion line is written even after a Stop.
QuickScanJob::QuickScanJob(DeviceRecord& device, const PartitionRecord* selected)
    : Job({kQuickScanTitle, "Quick scan: " + device.displayName + ",please wait...", "",
           "Quick scan: " + device.displayName + " completed"}),
      m_device(device), m_range(QuickScanRangeOf(device, selected)) {}

bool QuickScanJob::run(JobContext& ctx) {
    RemoveQuickScanResults(m_device);
    return QuickScan(m_device, m_range, ctx.log, ctx.progress);
}

}  // namespace quendra
