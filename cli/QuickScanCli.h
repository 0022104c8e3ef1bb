#pragma once
// The quick scan on the command line: `quendra quickscan` and the --quickscan option of the
// partition commands, which scans the whole device first so that -p indexes the list with the
// finds appended.
#include "cli/CliTarget.h"
#include "devices/DeviceRecord.h"

namespace quendra::cli {

inline constexpr const char* kQuickScanFlag = "quickscan";

// Quick-scans the whole device with the hub's log lines and a progress bar. False when the
// scan was cancelled or could not read the device (the finds made so far stay).
bool QuickScanOption(DeviceRecord& device, CliTarget& target);

}  // namespace quendra::cli
