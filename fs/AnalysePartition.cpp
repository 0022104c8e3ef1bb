#include "fs/AnalysePartition.h"

#include <new>

#include "fs/Analysis.h"
#include "fs/AnalysisOptions.h"
#include "fs/EntryTree.h"

namespace quendra {

void ResetAnalysis(AnalysisContext& ctx, FsKind kind) {
    ctx.visitedBlocks.clear();
    switch (kind) {
        case FsKind::Ext:
            ctx.groups.clear();
            ctx.extTree.clear();
            break;
        case FsKind::Reiser:
            ctx.reiserStaging.clear();
            ctx.reiserTree.clear();
            break;
        case FsKind::Xfs:
            ctx.xfsTree.clear();
            ctx.xfsDeletedExtents.clear();
            break;
        case FsKind::Btrfs: ctx.btrfs.clear(); break;
        case FsKind::Carved: ctx.carvedTree.clear(); break;
        case FsKind::None: break;
    }
}

namespace {

void MarkAfterAnalysis(AnalysisContext& ctx, FsKind kind, const FilterSettings& settings, uint32_t generation) {
    FilterSettings afterAnalysis = settings;
    afterAnalysis.flags = MarkFlagsAfterAnalysis(ctx.partition->originCode);
    Mark(ctx, kind, afterAnalysis, generation);
}

}  // namespace

bool AnalysePartition(AnalysisContext& ctx, const FilterSettings& settings, uint32_t generation) {
    if (!ctx.device || !ctx.partition) return false;
    FsKind kind = FsKindOf(ctx.partition->fileSystem);
    if (kind == FsKind::None) {
        LogNotLinuxPartition(ctx.log, "waring", 2);
        return false;
    }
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
        switch (kind) {
            case FsKind::Ext: ok = AnalyseExt(ctx, handle); break;
            case FsKind::Reiser: ok = AnalyseReiser(ctx, handle); break;
            case FsKind::Xfs: ok = AnalyseXfs(ctx, handle); break;
            case FsKind::Btrfs: ok = AnalyseBtrfs(ctx, handle); break;
            default: break;
        }
    } catch (const std::bad_alloc&) {
        // The engine stopped where memory ran out; its partial tree stays for the operator.
        SendLog(ctx.log, "error", "Analyse: out of memory; the analysis keeps what it found", 3);
    }
    CloseDevice(handle);
    MarkAfterAnalysis(ctx, kind, settings, generation);
    return ok;
}

}  // namespace quendra
