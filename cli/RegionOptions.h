#pragma once
// "--region START:SIZE" (bytes, decimal or 0x hexadecimal; repeatable): each adds a region to
// the device's partitions in the same process, as the window's "创建区域" does, so the
// command then lists or analyses it like any partition.
#include <cstdint>
#include <set>
#include <string>

#include "cli/Args.h"
#include "cli/DeviceOptions.h"
#include "core/Report.h"
#include "devices/DeviceRecord.h"

namespace quendra::cli {

const std::set<std::string>& RegionValueOptions();

// Creates one region of start and size on the device; a range the region dialog would refuse
// is a usage error (logged), a device that does not open a failure.
DeviceStatus AddRegion(DeviceRecord& device, uint64_t start, uint64_t size, ReportTarget* log);

// Adds the regions of every --region option in order.
DeviceStatus ApplyRegions(const Args& args, DeviceRecord& device, ReportTarget* log);

}  // namespace quendra::cli
