#include "scan/CarveEnds.h"

namespace quendra {

void ResolveExactEnds(AnalysisContext&, DeviceHandle&, uint64_t, uint64_t) {}

}  // namespace quendra
