#include "devices/DeviceRecord.h"

namespace quendra {

DeviceRecord::DeviceRecord(const DeviceRecord& other)
    : path(other.path), serial(other.serial), product(other.product), vendor(other.vendor),
      revision(other.revision), displayName(other.displayName), size(other.size),
      cylinders(other.cylinders), tracksPerCylinder(other.tracksPerCylinder),
      sectorsPerTrack(other.sectorsPerTrack), sectorSize(other.sectorSize),
      partitionScheme(other.partitionScheme), partitions(other.partitions), kind(other.kind),
      cycleBytes(other.cycleBytes), stripeBytes(other.stripeBytes), blockSize(other.blockSize),
      memberOffset(other.memberOffset), layout(other.layout), segments(other.segments),
      scanFields(other.scanFields), scan(other.scan), memory(other.memory),
      source(other.source) {
    // Segments refer to their members, which stay registered devices of their own: a copy of a
    // volume reads the same members, as they are now (a RAID re-submitted with a new layout).
}

DeviceRecord& DeviceRecord::operator=(const DeviceRecord& other) {
    if (this != &other) {
        DeviceRecord copy(other);
        *this = std::move(copy);
    }
    return *this;
}

}  // namespace quendra
