/*
 * Binds each file system that has an engine to its functions, so callers reach ext, Reiser, XFS
 * and Btrfs code through one row type instead of a switch. A row's reset empties its trees in the
 * AnalysisContext, its analysis fills them, and the topLevel and entryKeys lambdas read them
 * afterwards. The table itself is constant; what an analysis finds lives in the context.
 */
#include "fs/Engines.h"

#include <array>

#include "fs/Analysis.h"
#include "fs/AnalysisContext.h"
#include "fs/EntryTree.h"
#include "fs/FreeSpace.h"
#include "fs/SectorTests.h"

namespace quendra {

namespace {

// Rows are filled by position, so values must follow the field order of FsEngine.
const std::array<FsEngine, 4> kEngines = {{
    {FsKind::Ext, AnalyseExt,
     [](AnalysisContext& ctx) {
         ctx.groups.clear();
         ctx.extTree.clear();
     },
     [](AnalysisContext& ctx, std::vector<EntryRef>& out) {
         AppendRange(ctx.extTree, uint64_t{2}, out);
         AppendRange(ctx.extTree, uint64_t{0}, out);
     },
     [](const AnalysisContext& ctx) { return IndexOfTree(ctx.extTree); },
     ExtFreeSpace, &kExtQuickScan, ExtSectorTest},
    {FsKind::Reiser, AnalyseReiser,
     [](AnalysisContext& ctx) {
         ctx.reiserStaging.clear();
         ctx.reiserTree.clear();
     },
     [](AnalysisContext& ctx, std::vector<EntryRef>& out) {
         AppendRange(ctx.reiserTree, uint32_t{2}, out);
         AppendRange(ctx.reiserTree, uint32_t{0}, out);
     },
     [](const AnalysisContext& ctx) { return IndexOfTree(ctx.reiserTree); },
     ReiserFreeSpace, &kReiserQuickScan, ReiserSectorTest},
    {FsKind::Xfs, AnalyseXfs,
     [](AnalysisContext& ctx) {
         ctx.xfsTree.clear();
         ctx.xfsDeletedExtents.clear();
     },
     [](AnalysisContext& ctx, std::vector<EntryRef>& out) {
         // The XFS root key is worked out from the partition; 128 serves only while ctx.partition
         // is unset.
         AppendRange(ctx.xfsTree, ctx.partition ? XfsRootKey(*ctx.partition) : uint64_t{128}, out);
         AppendRange(ctx.xfsTree, uint64_t{0}, out);
     },
     [](const AnalysisContext& ctx) { return IndexOfXfsTree(ctx.xfsTree); },
     XfsFreeSpace, &kXfsQuickScan, XfsSectorTest},
    // No free-space walk, quick-scan probe or sector test yet.
    {FsKind::Btrfs, AnalyseBtrfs, [](AnalysisContext& ctx) { ctx.btrfs.clear(); },
     [](AnalysisContext& ctx, std::vector<EntryRef>& out) {
         AppendRange(ctx.btrfs.tree, kBtrfsRootKey, out);
         AppendRange(ctx.btrfs.tree, uint64_t{0}, out);
     },
     [](const AnalysisContext& ctx) {
         // Listings show an entry's inode number within its subvolume.
         EntryKeyIndex keys;
         keys.reserve(ctx.btrfs.tree.size());
         // Added one by one, since a run would report the map's own key from the node instead of
         // e.inode.
         for (const auto& [key, e] : ctx.btrfs.tree) keys.add(&e, e.inode);
         keys.seal();
         return keys;
     },
     nullptr, nullptr, nullptr},
}};

}  // namespace

std::span<const FsEngine> Engines() { return kEngines; }

const FsEngine* EngineOf(FsKind kind) {
    for (const FsEngine& e : kEngines)
        if (e.kind == kind) return &e;
    return nullptr;
}

}  // namespace quendra
