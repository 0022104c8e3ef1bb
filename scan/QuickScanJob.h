#pragma once
// The quick scan as one operation of the window and the command line: the device's earlier
// finds are removed, then the device (or the selected partition's range) is searched.
#include <functional>
#include <vector>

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

    // The scan works on a copy of the device's partition list; this hands the new list over
    // (a window does that on its own thread). Without it the list is replaced where the job runs.
    std::function<void(std::vector<PartitionRecord>&&)> publish;

private:
    DeviceRecord& m_device;
    QuickScanRange m_range;
};

}  // namespace quendra
