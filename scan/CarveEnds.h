#pragma once
// Exact ends: for the types whose end can be found from their own structure, the length of
// each hit is read from the file itself; a header that fails validation is no hit.
#include <cstdint>
#include <map>

#include "devices/Device.h"
#include "fs/AnalysisContext.h"
#include "fs/FileTypes.h"

namespace quendra {

// Resolves the hits of ctx.device that lie in [start, start + size) through an open handle:
// a hit gets its own length as its size (and the hits inside that length go: they are its
// thumbnails or members), is removed when its header fails validation, takes the kind its
// structure shows (an archive's directory names an office document), and is marked damaged
// when the structure stops short of its end: its size is then the bytes that were valid, or 0
// (it runs to the next hit) when they cannot be told. With a selection, hits whose kind it
// does not select go.
void ResolveExactEnds(AnalysisContext& ctx, DeviceHandle& handle, uint64_t start, uint64_t size,
                      const FileTypeSelection* selection = nullptr);

}  // namespace quendra

namespace quendra {

// What each hit's header states (0: nothing), read again at the hits' offsets; the sizes of
// exact runs are the files' own lengths, this is the header's word for them.
std::map<int64_t, uint64_t> StatedSizes(AnalysisContext& ctx, const std::map<int64_t, CarvingHit>& hits);

}  // namespace quendra
