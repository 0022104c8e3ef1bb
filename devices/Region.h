#pragma once
// Regions: a byte range of a device named by the operator and treated as one more partition of
// it, so that a file system whose table entry is lost or wrong is identified and analysed from
// where it really starts.
#include <cstdint>

#include "core/Report.h"
#include "devices/DeviceRecord.h"

namespace quendra {

// What the region dialog accepts: a non-empty range that ends before the end of the device.
bool RegionFits(uint64_t deviceSize, uint64_t start, uint64_t size);

// Opens the device for reading, identifies the file system at start and appends the region
// ("Region<n> On <device>", label "Region", origin 0) to its partitions; size becomes the file
// system's own size when one is recognised. False (and "打开/创建设备失败:<device>") only when
// the device does not open; a failed read is logged and the region is kept as "Unknown".
bool CreateRegion(ReportTarget* log, DeviceRecord& device, uint64_t start, uint64_t size);

}  // namespace quendra
