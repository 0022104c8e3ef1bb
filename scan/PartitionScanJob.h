#pragma once
// The partition scan as one operation of the worker: its start, cancel and completion records
// around the engine, then the two "Mount Partition" records between which the front end
// rebuilds its device tree. The window's worker and the command line run the same sequence.
#include <functional>

#include "scan/PartitionScan.h"

namespace quendra {

struct PartitionScanRun {
    bool ok = false;         // the engine ran (also when cancelled)
    bool cancelled = false;  // g_bCancel was set when the engine returned
    ScanCounts found;        // what each map gained
    size_t copyIndex = 0;    // index of the appended copy (origin 1) when ok
};

// ctx.device, ctx.partition, ctx.log and ctx.progress (the scan map) as for PartitionScan.
// rebuildTree runs between the two mount records (the window rebuilds its device tree there).
PartitionScanRun RunPartitionScan(AnalysisContext& ctx, const ScanParameters& parameters,
                                  const std::function<void()>& rebuildTree = {}, unsigned threads = 0);

}  // namespace quendra
