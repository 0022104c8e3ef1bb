#pragma once
// Scan-information files on the command line, so scan results carry from one process to the
// next:
//   --scan-info FILE  (every command that names a device) opens FILE for that device before the
//                     command runs, as "打开扫描信息" does: the device's scan results are cleared,
//                     then the file is read; repeated, the files are merged in order. The
//                     restored partitions follow the table's, so -p can name them.
//   --save-scan FILE  (the scan commands) writes FILE at the end of the scan; a stopped scan
//                     writes none.
#include <set>
#include <string>

#include "cli/Args.h"
#include "cli/DeviceOptions.h"
#include "core/Report.h"
#include "devices/DeviceRecord.h"

namespace quendra::cli {

inline constexpr const char* kScanInfoUsage = "[--scan-info FILE]";
inline constexpr const char* kSaveScanUsage = "[--save-scan FILE]";

const std::set<std::string>& ScanInfoValueOptions();  // scan-info
const std::set<std::string>& SaveScanValueOptions();  // save-scan

// Opens the --scan-info files into device. Ok when none is named. A file that cannot be
// opened, is not a scan-information file or is read only in part fails the command: what it
// restored would be incomplete without the command saying so in its status.
DeviceStatus ApplyScanInfo(const Args& args, DeviceRecord& device, ReportTarget* log);

// Writes the --save-scan file when one is named; true when none is or it was written. After a
// Stop request nothing is written (logged), and the answer is false.
bool SaveScanIfAsked(const Args& args, const DeviceRecord& device, ReportTarget& log);

// False (logged) when the --save-scan file would land on what device reads: checked before a
// scan, so the operator does not wait for a result that cannot be written.
bool SaveScanTargetAllowed(const Args& args, const DeviceRecord& device, ReportTarget& log);

}  // namespace quendra::cli
