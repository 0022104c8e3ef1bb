#pragma once
// File-type carving: files found by their headers alone. Hits go into the device's carving
// hits (offset -> type, stated size); a "FILETYPE" pseudo partition makes them browsable.
#include <cstdint>

#include "core/Bytes.h"
#include "fs/AnalysisContext.h"
#include "fs/FileTypes.h"

namespace quendra {

inline constexpr uint32_t kCarveChunkBytes = 0x200000;  // one read per 2 MiB
// Read past each chunk so that the tests of its last sectors see the bytes that follow them.
inline constexpr uint32_t kCarveOverlapBytes = 0x1000;

// Tests every sector start below length (sectors of ctx.device->sectorSize) of a buffer whose
// first byte lies at device offset offset, and records the hits in ctx.device's carving hits (a
// hit already at that offset stays). buffer may extend past length (the overlap); a test that
// needs bytes beyond buffer fails. The partition scan calls this on every chunk it reads.
void CarveChunk(AnalysisContext& ctx, Bytes buffer, uint32_t length, uint64_t offset,
                const FileTypeSelection& selection);

// Standalone carving of ctx.partition's range, or of the whole of ctx.device when no partition
// is set: 2 MiB chunks with progress (range = chunk count), read failures logged and skipped,
// g_bCancel tested after every chunk; with exactEnds the hits' ends are then resolved. The
// "FILETYPE" pseudo partition is appended at the end, also after a cancellation. False when
// the device cannot be opened or memory for the reads ran out (logged; nothing appended).
bool CarveRange(AnalysisContext& ctx, const FileTypeSelection& selection);
// Carve range without appending the pseudo partition (the caller appends CarvingPartition of
// the range when this returns true).
bool CarveRangeHits(AnalysisContext& ctx, const FileTypeSelection& selection);

// Cuts the size of every hit that starts in [start, end) at end, marking the ones cut as
// truncated: a header may state more bytes than the device or range holds after it.
void BoundCarvingHits(DeviceRecord& device, uint64_t start, uint64_t end);

// What a standalone run removes first: with a partition, the first carving pseudo partition
// of the same start, size and file system and every hit outside the partition; with none,
// every carving pseudo partition and every hit.
void RemoveCarvingResults(DeviceRecord& device, const PartitionRecord* partition);

inline constexpr const char* kCarveLogTitle = "Scan FileType";

// The pseudo partition of a carved range.
PartitionRecord CarvingPartition(const DeviceRecord& device, uint64_t start, uint64_t size);

}  // namespace quendra
