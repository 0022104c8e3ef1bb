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
// opened, its partitions detected, and registered. Every piece holds its own copy of its member.
// 0 when a piece names an unknown member, lies beyond it, the pieces overflow, or the volume
// cannot be opened (logged as the window logs a failed volume).
DeviceId AddLogicalVolume(DeviceRegistry& registry, const std::vector<VolumePiece>& pieces, uint32_t number,
                          ReportTarget* log);

}  // namespace quendra
