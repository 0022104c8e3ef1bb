#include "fs/AnalyseJob.h"

#include <fmt/format.h>

#include "fs/AnalysePartition.h"

namespace quendra {

namespace {

constexpr uint8_t kInfo = static_cast<uint8_t>(LogLevel::Information);
constexpr const char* kAnalyseTitle = "File System";

std::string Names(const char* format, const DeviceRecord& d, const PartitionRecord& p) {
    return fmt::format(fmt::runtime(format), d.displayName, p.name);
}

// The analysis engines report through the context; the job's targets hold for the run only.
class ScopedTargets {
public:
    ScopedTargets(AnalysisContext& a, const JobContext& ctx, bool withProgress)
        : m_a(a), m_log(a.log), m_progress(a.progress) {
        a.log = ctx.log;
        if (withProgress) a.progress = ctx.progress;
    }
    ~ScopedTargets() {
        m_a.log = m_log;
        m_a.progress = m_progress;
    }
    ScopedTargets(const ScopedTargets&) = delete;
    ScopedTargets& operator=(const ScopedTargets&) = delete;

private:
    AnalysisContext& m_a;
    ReportTarget* m_log;
    ReportTarget* m_progress;
};

}  // namespace

AnalyseJob::AnalyseJob(AnalysisContext& analysis, DeviceRecord& device, PartitionRecord& partition,
                       FilterSettings settings, uint32_t generation)
    : Job({kAnalyseTitle, Names("Analyse: {}: {},please wait...", device, partition),
           // The cancel record comes in addition to the others, so it is written by run().
           std::string(), Names("{}: {} Analyse and Mount completed", device, partition)}),
      m_analysis(analysis), m_device(device), m_partition(partition), m_settings(std::move(settings)),
      m_generation(generation), m_cancelText(Names("Analyse: {}: {} is canceled", device, partition)),
      m_mountText(Names("Mount: {}: {} files,please wait...", device, partition)) {}

bool AnalyseJob::run(JobContext& ctx) {
    ScopedTargets targets(m_analysis, ctx, true);
    m_analysis.device = &m_device;
    m_analysis.partition = &m_partition;
    bool ok = AnalysePartition(m_analysis, m_settings, m_generation);  // the marking pass runs inside
    if (onAnalysed) onAnalysed();
    // A cancelled analysis keeps and shows what it found.
    if (ctx.cancel.cancelled()) SendLog(ctx.log, kAnalyseTitle, m_cancelText, kInfo);
    // A command stops at the cancel: what it found is not the whole partition, so it is
    // neither mounted nor called completed.
    if ((!ok || ctx.cancel.cancelled()) && ctx.afterFailure == AfterFailure::Stop) return false;
    SendLog(ctx.log, kAnalyseTitle, m_mountText, kInfo);
    if (onMounted) onMounted();
    return ok;
}

FilterJob::FilterJob(AnalysisContext& analysis, DeviceRecord& device, PartitionRecord& partition,
                     FilterSettings settings, uint32_t generation)
    : Job({"Select", Names("filter: {}: {} files,please wait...", device, partition), std::string(),
           Names("filter: {}: {} files completed", device, partition)}),
      m_analysis(analysis), m_device(device), m_partition(partition), m_settings(std::move(settings)),
      m_generation(generation) {}

bool FilterJob::run(JobContext& ctx) {
    ScopedTargets targets(m_analysis, ctx, false);
    m_analysis.device = &m_device;
    m_analysis.partition = &m_partition;
    Mark(m_analysis, FsKindOf(m_partition.fileSystem), m_settings, m_generation);
    if (onMarked) onMarked();
    return true;
}

}  // namespace quendra
