#include "fs/Analysis.h"

namespace quendra {

// Placeholder until the engine lands.
bool AnalyseReiser(AnalysisContext&, DeviceHandle&) { return false; }

}  // namespace quendra
