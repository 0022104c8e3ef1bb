#pragma once
// The one analysis call of the front ends: reset, open, the engine of the partition's file
// system, close, and the marking pass with the display settings.
#include <cstdint>

#include "fs/Filter.h"

namespace quendra {

// Clears the containers of one file-system kind (and VisitedBlocks) before it is analysed
// again; the trees of other kinds stay.
void ResetAnalysis(AnalysisContext& ctx, FsKind kind);

// Analyses ctx.partition of ctx.device with ctx.options. settings and generation are the
// display filter of the window; the marking pass uses them with the flags byte of a fresh
// analysis. False when the partition is no Linux file system, the device cannot be opened or
// the engine could not analyse it (each logged).
bool AnalysePartition(AnalysisContext& ctx, const FilterSettings& settings, uint32_t generation);

}  // namespace quendra
