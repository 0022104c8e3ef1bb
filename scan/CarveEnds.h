#pragma once
// Exact ends: for the types whose end can be found from their own structure, the length of
// each hit is read from the file itself; a header that fails validation is no hit.
#include <cstdint>
#include <map>

#include "devices/Device.h"
#include "fs/AnalysisContext.h"

namespace quendra {

// Resolves the hits of ctx.device that lie in [start, start + size) through an open handle:
// a hit gets its own length as its size, is removed when its header fails validation, and
// keeps size 0 when its end cannot be found (it then runs to the next hit).
void ResolveExactEnds(AnalysisContext& ctx, DeviceHandle& handle, uint64_t start, uint64_t size);

}  // namespace quendra

namespace quendra {

// What each hit's header states (0: nothing), read again at the hits' offsets; the sizes of
// exact runs are the files' own lengths, this is the header's word for them.
std::map<int64_t, uint64_t> StatedSizes(AnalysisContext& ctx, const std::map<int64_t, CarvingHit>& hits);

}  // namespace quendra
