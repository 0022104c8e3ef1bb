#pragma once
// Filling the device list: physical disks at start-up, image files on request; and the two
// display formatters used wherever sizes and times are shown.
#include <cstdint>
#include <string>

#include <string_view>
#include <vector>

#include "core/Report.h"
#include "devices/DeviceRecord.h"
#include "platform/DiskProvider.h"

namespace quendra {

// Appends one PhysicalDisk record per drive number 0..31 that answers, in number order, with
// its partitions detected, then names the mounted partitions by their mount points. A drive
// whose descriptor or size/geometry cannot be read is reported at level 3 (title "Error").
bool EnumerateDisks(DeviceList& list, DiskProvider& provider, ReportTarget* log);
bool EnumerateDisks(DeviceList& list, ReportTarget* log = nullptr);  // the system's disks
// Drives that are there but refuse to open for lack of rights (EACCES, EPERM). Enumeration
// skips them silently; the window tells the operator how to run with the rights instead.
std::vector<std::string> DisksDeniedAccess(DiskProvider& provider);
std::vector<std::string> DisksDeniedAccess();  // the system's disks

// One drive as enumeration builds it (partitions detected, mount points not yet applied);
// false when the drive does not answer or cannot describe itself. list is the device list the
// record will join (partition detection may look at it).
bool DescribeDisk(DiskProvider& provider, int number, DeviceRecord& record, DeviceList& list, ReportTarget* log);
// The drive number of a path (symbolic links resolved), -1 when it is no numbered drive.
int DriveNumberOf(DiskProvider& provider, const std::string& path);

// A disk enumeration appended: its index in the device list and its drive number.
struct NumberedDisk {
    std::size_t index = 0;
    int number = 0;
};
// Names every partition of the first disk with a volume's drive number that starts where the
// volume starts by the volume's mount point (the last step of EnumerateDisks).
void NameMountedPartitions(DeviceList& list, const std::vector<NumberedDisk>& disks,
                           const std::vector<MountedVolume>& mounts);

// A descriptor string: hexadecimal text is decoded to its bytes, plain printable text is kept,
// anything else is empty; swapPairs exchanges the bytes of each pair (an odd last byte is
// dropped); surrounding white space is removed.
std::string DecodeDescriptorString(std::string_view text, bool swapPairs);

// Opens a raw image file, detects its partitions and appends it; false when it cannot be opened.
bool OpenImageFile(const std::string& path, DeviceList& list);

std::string FormatSize(int64_t bytes);
std::string FormatTimestamp(int64_t seconds);

}  // namespace quendra
