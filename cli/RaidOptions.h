#pragma once
// The virtual RAID of the command line: "--raid-type 0|4|5|6|hp [--rotation ls|la|rs|ra]
// [--block SIZE] [--offset BYTES] [--hp-repeat N] --member PATH|missing ..." or
// "--raid-config FILE.qxd --member ...". The grid is generated (or loaded) and submitted
// exactly as the RAID form does.
#include <set>
#include <string>
#include <vector>

#include "cli/Args.h"
#include "cli/DeviceOptions.h"
#include "core/Report.h"
#include "devices/RaidForm.h"

namespace quendra::cli {

inline constexpr const char* kRaidUsage =
    "--raid-type 0|4|5|6|hp [--rotation ls|la|rs|ra] [--block SIZE] [--offset BYTES] [--hp-repeat N] "
    "--member PATH|missing... | --raid-config FILE.qxd --member PATH|missing...";

// True when any RAID option is present.
bool HasRaidOptions(const Args& args);

// Parameters and grid from the options. memberCount is the number of grid columns to generate
// for. False with a usage text in error.
bool RaidGridFromArgs(const Args& args, int memberCount, RaidParameters& params, RaidGrid& grid, std::string& error);

// The array of the options: members opened for their sizes, the grid submitted to a fresh
// VirtualRaid record, partitions detected.
DeviceStatus RaidFromArgs(const Args& args, DeviceRecord& device, ReportTarget* log);

}  // namespace quendra::cli
