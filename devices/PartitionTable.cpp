#include "devices/PartitionTable.h"

namespace quendra {

// Placeholders until partition detection lands.
bool DetectPartitions(DeviceRecord&, DeviceList&, DeviceHandle&) { return true; }
bool IdentifyFileSystem(DeviceHandle&, DeviceRecord&, uint64_t, uint64_t, uint32_t&) { return false; }
std::string ReadVolumeLabel(DeviceHandle&, const std::string&, uint64_t) { return {}; }

}  // namespace quendra
