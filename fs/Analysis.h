#pragma once
// Analysis entry points. Each engine analyses ctx.partition of ctx.device through an open
// handle, fills its own tree in ctx and assembles it under "Root" and "Extra Found Files".
// False when the partition cannot be analysed at all (the reason is logged); a cancelled or
// partly damaged analysis still returns true with what it found.
#include "devices/Device.h"
#include "fs/AnalysisContext.h"

namespace quendra {

bool AnalyseExt(AnalysisContext& ctx, DeviceHandle& device);
bool AnalyseReiser(AnalysisContext& ctx, DeviceHandle& device);
bool AnalyseXfs(AnalysisContext& ctx, DeviceHandle& device);
bool AnalyseBtrfs(AnalysisContext& ctx, DeviceHandle& device);

}  // namespace quendra
