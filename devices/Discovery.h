#pragma once
// Filling the device list: physical disks at start-up, image files on request; and the two
// display formatters used wherever sizes and times are shown.
#include <cstdint>
#include <string>

#include "devices/DeviceRecord.h"

namespace quendra {

// Opens a raw image file, detects its partitions and appends it; false when it cannot be opened.
bool OpenImageFile(const std::string& path, DeviceList& list);

std::string FormatSize(int64_t bytes);
std::string FormatTimestamp(uint32_t seconds);

}  // namespace quendra
