#pragma once
// The partition scan on the command line: `quendra scan` and the --scan option of the
// partition commands share the options and the run.
#include <optional>
#include <set>
#include <string>

#include "cli/Args.h"
#include "cli/CliTarget.h"
#include "scan/PartitionScanJob.h"

namespace quendra::cli {

inline constexpr const char* kScanUsage = "[--carve TYPE,TYPE...|--carve-all] [--exact] [--save-scan FILE]";

// Scan parameters from the options; false with a message on a bad value.
bool ScanParametersFromArgs(const Args& args, ScanParameters& parameters, std::string& error);

struct CliScanResult {
    bool ok = false;         // the scan ran (also when cancelled)
    bool cancelled = false;
    unsigned errors = 0;     // error records (unreadable chunks)
    ScanCounts found;        // what each map gained
    size_t copyIndex = 0;    // the appended copy (origin 1)
    bool succeeded() const { return ok && !cancelled && errors == 0; }
};

// Scans device.partitions[index] with the records the window writes; the scan map is shown
// as a progress bar on a terminal. An earlier copy of the partition is replaced.
CliScanResult RunCliScan(DeviceRecord& device, size_t index, const ScanParameters& parameters, CliTarget& target);

}  // namespace quendra::cli
