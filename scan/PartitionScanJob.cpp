/*
 * Wraps the scan engine in a job whose log texts are built at construction. run() compares the
 * device's scan-map counts before and after the engine to get the gain, then writes the closing
 * records around onScanned. Set both callbacks before run(), and keep the device alive as long as
 * the job, which holds only a reference.
 */
#include "scan/PartitionScanJob.h"

#include <fmt/format.h>

namespace quendra {

namespace {

constexpr uint8_t kInfo = static_cast<uint8_t>(LogLevel::Information);

std::string Name(const DeviceRecord& d) { return d.displayName.empty() ? d.path : d.displayName; }

}  // namespace

PartitionScanJob::PartitionScanJob(DeviceRecord& device, const PartitionRecord& partition, ScanParameters parameters,
                                   unsigned threads)
    // The cancel or completion record comes before the "Mount" records, so run() writes it.
    : Job({"Scan Partition", fmt::format("Scan: {},please wait...", Name(device)), std::string(), std::string()}),
      m_device(device), m_partition(partition), m_parameters(std::move(parameters)), m_threads(threads),
      m_cancelText(fmt::format("Scan: {} is canceled", Name(device))),
      m_completionText(fmt::format("Scan: {} completed", Name(device))),
      m_mountText(fmt::format("Mount: {} ,please wait...", Name(device))),
      m_mountedText(fmt::format("Mount: {} completed", Name(device))) {}

bool PartitionScanJob::run(JobContext& ctx) {
    AnalysisContext scan;
    scan.log = ctx.log;
    scan.progress = ctx.progress;
    scan.device = &m_device;
    scan.partition = &m_partition;
    const ScanCounts before = ScanCounts::Of(m_device.scan);
    // Taken before the scan because the copy is appended at the end: with 3 partitions listed it
    // lands at index 3.
    m_copyIndex = m_device.partitions.size();
    const bool ok = PartitionScan(scan, m_parameters, m_threads, publish);
    // Counts map entries, not sectors: eight adjacent new inode sectors form one run and add 1.
    m_found = ScanCounts::Of(m_device.scan) - before;
    // False also covers a failed scan-information save, when the copy has already been appended or
    // published.
    if (!ok && ctx.afterFailure == AfterFailure::Stop) return false;
    SendLog(ctx.log, records().logTitle, ctx.cancel.cancelled() ? m_cancelText : m_completionText, kInfo);
    SendLog(ctx.log, "Mount Partition", m_mountText, kInfo);
    if (onScanned) onScanned();
    SendLog(ctx.log, "Mount Partition", m_mountedText, kInfo);
    return ok;
}

}  // namespace quendra
