#pragma once
// The device a command reads, named on the command line: an image file or block device given
// as a path, or a logical volume built from repeated "--volume DEVICE:START:LENGTH" pieces
// (bytes, decimal or 0x hexadecimal; the DEVICE part may itself contain colons). Virtual RAID
// options join here later. Every record comes back with its partitions detected.
#include <cstddef>
#include <set>
#include <string>

#include "cli/Args.h"
#include "core/Report.h"
#include "devices/DeviceRecord.h"
#include "devices/DeviceRegistry.h"

namespace quendra::cli {

// Value options DeviceFromArgs reads; merge them into the command's Args value set and its
// known set.
const std::set<std::string>& DeviceValueOptions();
// One usage line fragment for the help text.
inline constexpr const char* kDeviceUsage =
    "(IMAGE | --volume DEVICE:START:LENGTH... | --raid-type T [RAID OPTIONS] --member PATH|missing... | "
    "--raid-config FILE.qxd --member PATH|missing...) [--lv VG/LV] [--scan-info FILE] [--region START:SIZE...]";

// Result of building a device; the values are the command's exit status.
enum class DeviceStatus : int { Ok = 0, Failed = 1, Usage = 2 };

// An image file or block device by path: kind ImageFile for a regular file, PhysicalDisk for a
// block device; size, sector size 512 and partitions filled. Failures are logged to log.
DeviceStatus DeviceFromPath(const std::string& path, DeviceRecord& device, ReportTarget* log);

// The logical volumes of the LVM physical volumes among devices, appended after them.
void AppendLogicalVolumes(DeviceList& devices, ReportTarget* log);

// The device of a command, registered in the command's registry as the window registers its
// devices (a volume's members are registered too): with --lv VG/LV, that logical volume of the
// physical volumes named by the leading positional arguments (after the --volume or RAID
// device, when one is given); otherwise the logical volume of the --volume pieces
// when any are given, otherwise the first positional argument; then the --scan-info files are
// opened for it (cli/ScanInfoOptions.h) and the --region options add their regions
// (cli/RegionOptions.h). id receives the device's id (0 unless Ok). positionalUsed is how many
// leading positional arguments named the device; the command's own positional
// arguments follow them. Usage errors are logged too (title "usage").
DeviceStatus DeviceFromArgs(const Args& args, DeviceRegistry& registry, DeviceId& id, std::size_t& positionalUsed,
                            ReportTarget* log);

}  // namespace quendra::cli
