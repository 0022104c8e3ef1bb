/*
 * Resolves device and partition ids through the registry, then finds a volume that reads a device,
 * or deletes one region or a whole device.
 */
#include "devices/DeviceOperations.h"

#include <string_view>

#include "devices/Device.h"

namespace quendra {

namespace {
bool NamedRegion(const PartitionRecord& p) { return std::string_view(p.name).starts_with("Region"); }
}  // namespace

bool IsRegion(const PartitionRecord& partition) { return NamedRegion(partition) && partition.label == "Region"; }

// Members are compared by address: a segment shares the registered record itself, so an equal copy
// of the device does not match.
const DeviceRecord* VolumeUsing(const DeviceRegistry& registry, DeviceId deviceId) {
    const DeviceRecord* member = registry.device(deviceId);
    if (!member) return nullptr;
    for (const DeviceRecord& d : registry)
        for (const VolumeSegment& s : d.segments)
            if (s.member.get() == member) return &d;
    return nullptr;
}

void DeleteDeviceItem(DeviceRegistry& registry, DeviceId deviceId, PartitionId partitionId) {
    if (partitionId != 0) {
        // Only regions are deleted from a device; the command is offered for nothing else.
        const PartitionRecord* p = registry.partition(deviceId, partitionId);
        if (p && NamedRegion(*p)) registry.removePartition(deviceId, partitionId);
        return;
    }
    DeviceRecord* d = registry.device(deviceId);
    if (!d) return;
    // The record is emptied before it is unregistered, since d may dangle afterwards. A volume
    // segment that shares the record keeps it alive, by then without partitions.
    ClearScanResults(*d);
    d->partitions.clear();
    if (d->kind == DeviceKind::VirtualRaid) ResetDevice(*d);
    registry.remove(deviceId);
}

}  // namespace quendra
