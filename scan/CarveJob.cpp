#include "scan/CarveJob.h"

#include "scan/Carve.h"

namespace quendra {

CarveJob::CarveJob(AnalysisContext& analysis, DeviceRecord& device, const PartitionRecord* partition,
                   FileTypeSelection selection)
    : Job({kCarveLogTitle, "Scan file type: " + device.displayName + ",please wait...",
           "Scan file type: " + device.displayName + " is canceled",
           "Scan file type: " + device.displayName + " completed"}),
      m_analysis(analysis), m_device(device), m_selection(selection) {
    if (partition) m_partition = *partition;
}

bool CarveJob::run(JobContext& ctx) {
    RemoveCarvingResults(m_device, m_partition ? &*m_partition : nullptr);
    m_analysis.device = &m_device;
    m_analysis.partition = m_partition ? &*m_partition : nullptr;
    m_analysis.log = ctx.log;
    m_analysis.progress = ctx.progress;
    const bool ok = CarveRange(m_analysis, m_selection);
    m_analysis.partition = nullptr;  // the copy dies with the job
    if (onCarved) onCarved();
    return ok;
}

}  // namespace quendra
