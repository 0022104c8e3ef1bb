#pragma once
// Logical volumes read from the metadata of LVM2 physical volumes: each visible linear or
// striped volume becomes a LogicalVolume record named "VG/LV" whose pieces are extents of the
// physical volumes given (a striped segment is a piece that is itself a striped volume).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/Report.h"
#include "devices/DeviceRecord.h"
#include "devices/DeviceRegistry.h"

namespace quendra::lvm {

struct Area {
    uint64_t offset = 0;  // bytes on the PV
    uint64_t size = 0;    // bytes; 0 for a data area means "to the end of the PV"
};

struct PvLabel {
    uint64_t sector = 0;  // where the label was found (0..3)
    std::string uuid;     // 32 characters, no dashes
    uint64_t deviceSize = 0;
    std::vector<Area> dataAreas;
    std::vector<Area> metadataAreas;
};

// The label in the first four 512-byte sectors of head (its checksum and type checked), or nothing.
std::optional<PvLabel> FindPvLabel(Bytes head);

// LVM's checksum: CRC-32 (reflected 0xEDB88320) from kCrcInitial, without a final inversion.
uint32_t LvmCrc(const uint8_t* data, size_t size, uint32_t crc);

// The logical volumes of every volume group whose physical volumes are among devices (records
// that are not physical volumes are passed over; each is opened and closed here). Volumes
// that need a physical volume not given, snapshots, thin volumes and other kinds are named in
// the log and not built. Each record comes back with its partitions detected.
std::vector<DeviceRecord> AssembleLogicalVolumes(const std::vector<std::shared_ptr<DeviceRecord>>& devices,
                                                 ReportTarget* log);

// The logical volumes of the physical volumes registered, read through the registered records,
// registered after them; a volume already registered under its name is left as it is. The
// number of volumes added.
size_t RegisterLogicalVolumes(DeviceRegistry& registry, ReportTarget* log);

}  // namespace quendra::lvm
