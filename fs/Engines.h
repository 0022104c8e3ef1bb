#pragma once
// One row per file-system kind: what the engine in its folder does with a partition of it. The
// kind's names and its identification are its row in devices/FileSystemKind.h; entry content
// is read through the kind's entry type (fs/EntryRef.h).
#include <span>
#include <vector>

#include "devices/Device.h"
#include "devices/FileSystemKind.h"
#include "fs/EntryRef.h"
#include "fs/QuickScanProbe.h"

namespace quendra {

struct FreeSpaceWalk;
struct ScanGeometry;
struct SectorFindings;

struct FsEngine {
    FsKind kind;
    // Reads ctx.partition through the opened device into the kind's tree in ctx; false when
    // the analysis failed (logged).
    bool (*analyse)(AnalysisContext& ctx, DeviceHandle& device);
    // Empties the kind's tree (and what the analysis stages) before an analysis.
    void (*reset)(AnalysisContext& ctx);
    // Appends the top-level entries of the kind's tree: the root, then the found files' folder.
    void (*topLevel)(AnalysisContext& ctx, std::vector<EntryRef>& out);
    // The index of the kind's tree (fs/EntryRef.h).
    EntryKeyIndex (*entryKeys)(const AnalysisContext& ctx);
    // Copies the blocks the allocation maps call free (fs/FreeSpace.h); null when the kind
    // has no free-space walk.
    bool (*freeSpace)(FreeSpaceWalk& walk);
    // Finds copies of its superblock anywhere on a device (fs/QuickScanProbe.h); null when the
    // quick scan does not look for it.
    const QuickScanProbe* quickScan;
    // The partition scan's test of one sector (fs/SectorTests.h): at is the buffer from the
    // sector on, pos its device offset, aligned when it starts a block. Null when the partition
    // scan does not know the kind.
    void (*sectorTest)(Bytes at, uint64_t pos, bool aligned, const ScanGeometry& g, SectorFindings& out);
};

// Every row, in the order the quick scan probes a sector.
std::span<const FsEngine> Engines();

// The row of a kind; null for None, Carved and kinds without an engine.
const FsEngine* EngineOf(FsKind kind);
inline const FsEngine* EngineOf(std::string_view fileSystem) { return EngineOf(FsKindOf(fileSystem)); }

}  // namespace quendra
