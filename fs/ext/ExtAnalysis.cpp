#include "fs/Analysis.h"

namespace quendra {

// Placeholder until the engine lands.
bool AnalyseExt(AnalysisContext&, DeviceHandle&) { return false; }

}  // namespace quendra
