#include "fs/Engines.h"

#include <array>

#include "fs/Analysis.h"
#include "fs/AnalysisContext.h"
#include "fs/FreeSpace.h"
#include "fs/SectorTests.h"

namespace quendra {

namespace {

const std::array<FsEngine, 3> kEngines = {{
    {FsKind::Ext, AnalyseExt,
     [](AnalysisContext& ctx) {
         ctx.groups.clear();
         ctx.extTree.clear();
     },
     ExtFreeSpace, &kExtQuickScan, ExtSectorTest},
    {FsKind::Reiser, AnalyseReiser,
     [](AnalysisContext& ctx) {
         ctx.reiserStaging.clear();
         ctx.reiserTree.clear();
     },
     ReiserFreeSpace, &kReiserQuickScan, ReiserSectorTest},
    {FsKind::Xfs, AnalyseXfs,
     [](AnalysisContext& ctx) {
         ctx.xfsTree.clear();
         ctx.xfsDeletedExtents.clear();
     },
     XfsFreeSpace, &kXfsQuickScan, XfsSectorTest},
}};

}  // namespace

std::span<const FsEngine> Engines() { return kEngines; }

const FsEngine* EngineOf(FsKind kind) {
    for (const FsEngine& e : kEngines)
        if (e.kind == kind) return &e;
    return nullptr;
}

}  // namespace quendra
