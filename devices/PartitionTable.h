#pragma once
// Partition tables and file-system identification.
#include <cstdint>
#include <string>

#include "devices/Device.h"

namespace quendra {

// Fills device.partitions and partitionScheme; false only when the first read fails.
bool DetectPartitions(DeviceRecord& device, DeviceList& list, DeviceHandle& handle);
// Appends at most one PartitionRecord for the sectors [startSector, startSector + sectorCount).
bool IdentifyFileSystem(DeviceHandle& handle, DeviceRecord& device, uint64_t startSector, uint64_t sectorCount,
                        uint32_t& counter);
std::string ReadVolumeLabel(DeviceHandle& handle, const std::string& fileSystem, uint64_t partitionStart);

}  // namespace quendra
