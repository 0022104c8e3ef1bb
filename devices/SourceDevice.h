#pragma once
// Building the device records of sources named by path, and logical volumes made of pieces of
// registered devices. The window's dialogs and the command line's device options both build
// their devices here, into a DeviceRegistry.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Report.h"
#include "devices/DeviceRegistry.h"

namespace quendra {

// An image file or block device by path: kind ImageFile for a regular file, PhysicalDisk for a
// block device (a numbered whole disk described as the device list shows it, anything else
// read as a plain disk under its path); size, sector size and partitions filled. False with
// the failure logged.
bool OpenSourceDevice(const std::string& path, DeviceRecord& device, ReportTarget* log);

struct VolumePiece {
    DeviceId member = 0;  // a registered device
    uint64_t start = 0;   // byte offset on the member
    uint64_t length = 0;  // bytes
};

// A logical volume of the pieces in order, named "Logic Volume<number>" (serial "<number>"),
// opened, its partitions detected, and registered. Every piece refers to its registered
// member (the record itself, not a copy), so the volume reads what the member is at the time.
// 0 when a piece names a member no longer registered, is empty or lies beyond its member, the
// pieces overflow (each refused with a record of title "Logic Volume"), or the volume cannot
// be opened ("打开/创建设备失败:Logic Volume<number>").
DeviceId AddLogicalVolume(DeviceRegistry& registry, const std::vector<VolumePiece>& pieces, uint32_t number,
                          ReportTarget* log);

}  // namespace quendra
