#include "fs/Analysis.h"

namespace quendra {

// Placeholder until the engine lands.
bool AnalyseXfs(AnalysisContext&, DeviceHandle&) { return false; }

}  // namespace quendra
