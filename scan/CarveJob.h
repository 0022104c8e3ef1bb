#pragma once
// Standalone carving as one job: the window's "文件类型提取" and `quendra carve` run it.
#include <functional>
#include <optional>

#include "core/Job.h"
#include "fs/AnalysisContext.h"
#include "fs/FileTypes.h"

namespace quendra {

class CarveJob final : public Job {
public:
    // partition: the selected partition (copied: the removal of earlier results may move the
    // device's list), or null for the whole device.
    CarveJob(DeviceRecord& device, const PartitionRecord* partition, FileTypeSelection selection);
    // Removes the earlier results of the range, carves it and appends the pseudo partition.
    bool run(JobContext& ctx) override;

    // On the running thread after the engine, before the cancel or completion record (the
    // window rebuilds its device tree here).
    std::function<void()> onCarved;
    // Runs the changes of the device's partition list (the removal first, the pseudo partition
    // at the end); the window runs them on its own thread, which reads that list meanwhile.
    // Unset: run in place.
    std::function<void(const std::function<void()>&)> editPartitions;

private:
    AnalysisContext m_analysis;  // the carving's own: device, range, report targets
    DeviceRecord& m_device;
    std::optional<PartitionRecord> m_partition;
    FileTypeSelection m_selection;
};

}  // namespace quendra
