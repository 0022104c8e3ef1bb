#pragma once
// What a device reads from on this machine: the block devices and files under it, through the
// members of a RAID and the pieces of a logical volume.
#include <string>
#include <vector>

#include "devices/DeviceRecord.h"
#include "platform/Storage.h"

namespace quendra {

// Adds the storage of every path the device reads to out; paths, when given, gets each path.
void AddSourceStorage(const DeviceRecord& device, Storage& out, std::vector<std::string>* paths = nullptr);

}  // namespace quendra
