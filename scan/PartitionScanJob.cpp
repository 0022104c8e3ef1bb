#include "scan/PartitionScanJob.h"

#include <fmt/format.h>

namespace quendra {

PartitionScanRun RunPartitionScan(AnalysisContext& ctx, const ScanParameters& parameters,
                                  const std::function<void()>& rebuildTree, unsigned threads) {
    PartitionScanRun run;
    if (!ctx.device || !ctx.partition) return run;
    DeviceRecord& device = *ctx.device;
    const std::string name = device.displayName.empty() ? device.path : device.displayName;
    constexpr uint8_t kInfo = static_cast<uint8_t>(LogLevel::Information);
    SendLog(ctx.log, "Scan Partition", fmt::format("Scan: {},please wait...", name), kInfo);
    const ScanCounts before = ScanCounts::Of(device.scan);
    const size_t count = device.partitions.size();
    run.ok = PartitionScan(ctx, parameters, threads);
    run.cancelled = Cancelled();
    run.found = ScanCounts::Of(device.scan) - before;
    if (run.ok) run.copyIndex = count;
    SendLog(ctx.log, "Scan Partition",
            run.cancelled ? fmt::format("Scan: {} is canceled", name) : fmt::format("Scan: {} completed", name), kInfo);
    SendLog(ctx.log, "Mount Partition", fmt::format("Mount: {} ,please wait...", name), kInfo);
    if (rebuildTree) rebuildTree();
    SendLog(ctx.log, "Mount Partition", fmt::format("Mount: {} completed", name), kInfo);
    return run;
}

}  // namespace quendra
