#pragma once
// The jobs of a partition window's analysis: analyse (with the "Mount" phase after the engine)
// and filter (the marking pass alone). The window and the partition commands of the command
// line run these; front ends hang their pane updates on the hooks.
#include <cstdint>
#include <functional>

#include "core/Job.h"
#include "fs/EntryRef.h"
#include "fs/Filter.h"

namespace quendra {

class AnalyseJob final : public Job {
public:
    // settings and generation: the display filter the marking pass after the engine applies.
    AnalyseJob(AnalysisContext& analysis, DeviceRecord& device, PartitionRecord& partition,
               FilterSettings settings = {}, uint32_t generation = 0);
    bool run(JobContext& ctx) override;

    // Called on the running thread: after the engine and its marking pass (before the cancel
    // record), and after the "Mount" record (the window fills its directory tree there).
    std::function<void()> onAnalysed;
    std::function<void()> onMounted;

private:
    AnalysisContext& m_analysis;
    DeviceRecord& m_device;
    PartitionRecord& m_partition;
    FilterSettings m_settings;
    uint32_t m_generation;
    std::string m_cancelText;
    std::string m_mountText;
};

class FilterJob final : public Job {
public:
    FilterJob(AnalysisContext& analysis, DeviceRecord& device, PartitionRecord& partition, FilterSettings settings,
              uint32_t generation);
    bool run(JobContext& ctx) override;

    std::function<void()> onMarked;  // after the marking pass, before the completion record

private:
    AnalysisContext& m_analysis;
    DeviceRecord& m_device;
    PartitionRecord& m_partition;
    FilterSettings m_settings;
    uint32_t m_generation;
};

}  // namespace quendra
