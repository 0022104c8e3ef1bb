#pragma once
// The quick scan as one operation of the window and the command line: the device's earlier
// finds are removed, then the device (or the selected partition's range) is searched.
#include "core/Job.h"
#include "scan/QuickScan.h"

namespace quendra {

class QuickScanJob final : public Job {
public:
    // selected: the partition item the operator chose, null for the device item. Its range is
    // taken here, because the removal of earlier finds may take the record itself away.
    QuickScanJob(DeviceRecord& device, const PartitionRecord* selected);
    // False when the device cannot be opened (logged).
    bool run(JobContext& ctx) override;

private:
    DeviceRecord& m_device;
    QuickScanRange m_range;
};

}  // namespace quendra
