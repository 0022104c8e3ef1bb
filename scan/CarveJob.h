#pragma once
// Standalone carving as one job: the window's "文件类型提取" and `quendra carve` run it.
#include <functional>
#include <optional>

#include "core/Job.h"
#include "fs/AnalysisContext.h"
#include "scan/FileTypes.h"

namespace quendra {

class CarveJob final : public Job {
public:
    // partition: the selected partition (copied: the removal of earlier results may move the
    // device's list), or null for the whole device.
    CarveJob(AnalysisContext& analysis, DeviceRecord& device, const PartitionRecord* partition,
             FileTypeSelection selection);
    // Removes the earlier results of the range, carves it and appends the pseudo partition.
    bool run(JobContext& ctx) override;

    // On the running thread after the engine, before the cancel or completion record (the
    // window rebuilds its device tree here).
    std::function<void()> onCarved;

private:
    AnalysisContext& m_analysis;
    DeviceRecord& m_device;
    std::optional<PartitionRecord> m_partition;
    FileTypeSelection m_selection;
};

}  // namespace quendra
