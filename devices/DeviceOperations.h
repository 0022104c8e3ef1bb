#pragma once
// Changes to the device list that the device window's commands make, on registry ids.
#include "devices/DeviceRegistry.h"

namespace quendra {

// A region made by region creation: its name begins with "Region" and its label is "Region".
bool IsRegion(const PartitionRecord& partition);

// The first logical volume with a piece on the device (null: none). A member stays in the list
// while a volume reads it.
const DeviceRecord* VolumeUsing(const DeviceRegistry& registry, DeviceId device);

// "删除 区域/镜像/RAID": with a partition id, the region of that id is removed from its device;
// without one, the device loses its scan results and partitions (a RAID is also reset) and
// leaves the registry. A partition that is not a region, or an unknown id, changes nothing.
void DeleteDeviceItem(DeviceRegistry& registry, DeviceId device, PartitionId partition);

}  // namespace quendra
