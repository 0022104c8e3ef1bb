/*
 * Runs one analysis from start to finish: it picks the engine by file-system kind, empties that
 * kind's old results, opens the device, lets the engine fill its tree and then marks the entries.
 * Carved partitions skip the device and the engine. Failures before the engine runs return without
 * marking.
 */
#include "fs/AnalysePartition.h"

#include <new>

#include "fs/Analysis.h"
#include "fs/AnalysisOptions.h"
#include "fs/Engines.h"
#include "fs/EntryTree.h"

namespace quendra {

void ResetAnalysis(AnalysisContext& ctx, FsKind kind) {
    // Shared by the kinds, so offsets left by an earlier run would count as already parsed.
    ctx.visitedBlocks.clear();
    if (kind == FsKind::Carved) ctx.carvedTree.clear();
    else if (const FsEngine* engine = EngineOf(kind)) engine->reset(ctx);
}

namespace {

void MarkAfterAnalysis(AnalysisContext& ctx, FsKind kind, const FilterSettings& settings, uint32_t generation) {
    FilterSettings afterAnalysis = settings;
    // Only the flags byte is replaced; the window's other filter settings stay. Origin code 2
    // gives 0xFF, 3 gives 0xFB.
    afterAnalysis.flags = MarkFlagsAfterAnalysis(ctx.partition->originCode);
    Mark(ctx, kind, afterAnalysis, generation);
}

}  // namespace

bool AnalysePartition(AnalysisContext& ctx, const FilterSettings& settings, uint32_t generation) {
    if (!ctx.device || !ctx.partition) return false;
    FsKind kind = FsKindOf(ctx.partition->fileSystem);
    const FsEngine* engine = EngineOf(kind);
    if (!engine && kind != FsKind::Carved) {
        LogNotLinuxPartition(ctx.log, "waring", 2);
        return false;
    }
    // Comes after the kind check, so an unsupported partition leaves earlier trees alone, while a
    // failed open below leaves this kind's tree empty.
    ResetAnalysis(ctx, kind);
    if (kind == FsKind::Carved) {
        // The carved tree comes from the device's carving hits; nothing is read.
        BuildCarvedTree(ctx);
        MarkAfterAnalysis(ctx, kind, settings, generation);
        return true;
    }
    DeviceHandle handle(ctx.device);
    if (!OpenDevice(handle)) {
        LogOpenFailed(ctx.log, "error", ctx.device->displayName.empty() ? ctx.device->path : ctx.device->displayName,
                      3, DeviceOpenError(*ctx.device));
        return false;
    }
    bool ok = false;
    try {
        ok = engine->analyse(ctx, handle);
    } catch (const std::bad_alloc&) {
        // The engine stopped where memory ran out; its partial tree stays for the operator.
        SendLog(ctx.log, "error", "Analyse: out of memory; the analysis keeps what it found", 3);
    }
    CloseDevice(handle);
    // Runs whatever ok says, so partial results are marked too.
    MarkAfterAnalysis(ctx, kind, settings, generation);
    return ok;
}

}  // namespace quendra
