#pragma once
// The JSON objects of a device and its partitions, shared by the commands that print them
// (partitions, devices, ls).
#include <cstddef>

#include "cli/Json.h"
#include "devices/DeviceRecord.h"

namespace quendra::cli {

// {"index","name","label","fileSystem","originCode","start","size","blockSize","sectorSize",
//  "metadataSize","metadataCount","extraValue","clusterBase","metadataPosition","extraPosition"}
void WritePartitionJson(JsonWriter& json, const PartitionRecord& partition, size_t index);

// {"path","displayName","serial","kind","size","sectorSize","partitionScheme","partitions":[...],"name"}
void WriteDeviceJson(JsonWriter& json, const DeviceRecord& device);

// The table `quendra partitions` prints without --json.
void PrintDeviceTable(const DeviceList& devices);

// "PhysicalDisk", "VirtualRaid", "ImageFile", "LogicalVolume"
const char* DeviceKindName(DeviceKind kind);

}  // namespace quendra::cli
