#pragma once
// The partition scan as one operation of the worker: its start and cancel or completion
// records around the engine, then the two "Mount Partition" records between which the window
// rebuilds its device tree. The window's worker and the command line run this same job.
#include <functional>

#include "core/Job.h"
#include "scan/PartitionScan.h"

namespace quendra {

class PartitionScanJob final : public Job {
public:
    // partition is copied: removing an earlier copy before the scan may move the list. The scan
    // map reports go to the job context's progress target. threads as for PartitionScan.
    PartitionScanJob(DeviceRecord& device, const PartitionRecord& partition, ScanParameters parameters,
                     unsigned threads = 0);
    bool run(JobContext& ctx) override;

    // Between the two "Mount" records, on the running thread (the window rebuilds its tree).
    std::function<void()> onScanned;
    // Hands the device's new partition list over (see PartitionScan); without it the list is
    // changed where the job runs.
    PublishPartitions publish;

    const ScanCounts& found() const { return m_found; }  // what each map gained
    size_t copyIndex() const { return m_copyIndex; }     // the appended copy (origin 1), after a run

private:
    DeviceRecord& m_device;
    PartitionRecord m_partition;
    ScanParameters m_parameters;
    unsigned m_threads;
    std::string m_cancelText, m_completionText, m_mountText, m_mountedText;
    ScanCounts m_found;
    size_t m_copyIndex = 0;
};

}  // namespace quendra
