#pragma once
// Partition tables and file-system identification.
#include <cstdint>
#include <string>

#include "core/Report.h"
#include "devices/Device.h"

namespace quendra {

// DeviceRecord::partitionScheme values.
inline constexpr uint32_t kSchemeMbr = 0;
inline constexpr uint32_t kSchemeApple = 1;
inline constexpr uint32_t kSchemeGpt = 2;
inline constexpr uint32_t kSchemeNone = 3;  // no partition table: the device is one partition
inline constexpr uint32_t kSchemeLvm = 4;   // an LVM2 physical volume: its logical volumes are the devices

// Fills device.partitions and partitionScheme; false only when the first read fails.
bool DetectPartitions(DeviceRecord& device, DeviceList& list, DeviceHandle& handle);
// Appends at most one PartitionRecord for the sectors [startSector, startSector + sectorCount).
bool IdentifyFileSystem(DeviceHandle& handle, DeviceRecord& device, uint64_t startSector, uint64_t sectorCount,
                        uint32_t& counter);
std::string ReadVolumeLabel(DeviceHandle& handle, const std::string& fileSystem, uint64_t partitionStart);
// One warning record for each listed partition that extends past the end of its device (a
// table from a larger disk, a truncated image): listed all the same, its end cannot be read.
void WarnPartitionsPastEnd(const DeviceRecord& device, ReportTarget* log);

}  // namespace quendra
