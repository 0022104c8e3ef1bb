/*
 * Runs one carving pass over a device or one of its partitions: earlier results are dropped, the
 * engine works through m_analysis, and a pseudo partition for the range is appended. Both list
 * changes go through one helper, so the caller can choose the thread they run on.
 */
#include "scan/CarveJob.h"

#include "scan/Carve.h"

#include "devices/PartitionRecord.h"

namespace quendra {

CarveJob::CarveJob(DeviceRecord& device, const PartitionRecord* partition, FileTypeSelection selection)
    : Job({kCarveLogTitle, "Scan file type: " + device.displayName + ",please wait...",
           "Scan file type: " + device.displayName + " is canceled",
           "Scan file type: " + device.displayName + " completed"}),
      m_device(device), m_selection(selection) {
    if (partition) m_partition = *partition;
}

bool CarveJob::run(JobContext& ctx) {
    auto edit = [this](const std::function<void()>& change) {
        if (editPartitions) editPartitions(change);
        else change();
    };
    const PartitionRecord* selected = m_partition ? &*m_partition : nullptr;
    edit([&] { RemoveCarvingResults(m_device, selected); });
    m_analysis.device = &m_device;
    m_analysis.partition = m_partition ? &*m_partition : nullptr;
    m_analysis.log = ctx.log;
    m_analysis.progress = ctx.progress;
    const bool ok = CarveRangeHits(m_analysis, m_selection);
    // On false the earlier results are already gone and no pseudo partition is added, yet onCarved
    // still runs.
    if (ok) {
        const uint64_t start = selected ? selected->start : 0;
        const uint64_t size = selected ? selected->size : m_device.size;
        edit([&] { m_device.partitions.push_back(CarvingPartition(m_device, start, size)); });
    }
    if (onCarved) onCarved();
    return ok;
}

}  // namespace quendra
