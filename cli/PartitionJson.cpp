/*
 * Writes devices and their partitions as JSON objects; WriteDeviceJson calls WritePartitionJson
 * for each element of the partitions array, inside the array it has just opened.
 */
#include "cli/PartitionJson.h"

namespace quendra::cli {

// index is the partition's position in its device, counted from zero; PartitionSession::open looks
// up -p by the same position.
void WritePartitionJson(JsonWriter& json, const PartitionRecord& p, size_t index) {
    json.beginObject()
        .field("index", static_cast<uint64_t>(index))
        .field("name", p.name)
        .field("label", p.label)
        .field("fileSystem", p.fileSystem)
        .field("originCode", static_cast<uint64_t>(p.originCode))
        .field("start", p.start)
        .field("size", p.size)
        .field("blockSize", static_cast<uint64_t>(p.blockSize))
        .field("sectorSize", static_cast<uint64_t>(p.sectorSize))
        .field("metadataSize", static_cast<uint64_t>(p.metadataSize))
        .field("metadataCount", static_cast<uint64_t>(p.metadataCount))
        .field("extraValue", static_cast<uint64_t>(p.extraValue))
        .field("clusterBase", p.clusterBase)
        .field("metadataPosition", p.metadataPosition)
        .field("extraPosition", p.extraPosition);
    // The key is left out when there is no UUID, so readers must treat it as optional.
    if (!p.uuid.empty()) json.field("uuid", p.uuid);
    json.endObject();
}

const char* DeviceKindName(DeviceKind kind) {
    // With no default branch, compilers can warn when a new DeviceKind has no case; a value
    // outside the enumerators ends up as "Unknown".
    switch (kind) {
        case DeviceKind::PhysicalDisk: return "PhysicalDisk";
        case DeviceKind::VirtualRaid: return "VirtualRaid";
        case DeviceKind::ImageFile: return "ImageFile";
        case DeviceKind::LogicalVolume: return "LogicalVolume";
        case DeviceKind::Memory: return "Memory";
    }
    return "Unknown";
}

void WriteDeviceJson(JsonWriter& json, const DeviceRecord& d) {
    json.beginObject()
        .field("path", d.path)
        .field("displayName", d.displayName)
        .field("serial", d.serial)
        .field("kind", DeviceKindName(d.kind))
        .field("size", d.size)
        .field("sectorSize", static_cast<uint64_t>(d.sectorSize))
        .field("partitionScheme", static_cast<uint64_t>(d.partitionScheme));
    // The array has to be closed before "name" is written, or that field would land inside it.
    json.key("partitions").beginArray();
    for (size_t i = 0; i < d.partitions.size(); ++i) WritePartitionJson(json, d.partitions[i], i);
    // The name a command takes for the device (a logical volume's "VG/LV").
    json.endArray().field("name", d.displayName).endObject();
}

}  // namespace quendra::cli
