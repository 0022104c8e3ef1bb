#pragma once
// Raw bytes of a device for the device hex view and `quendra hexdump`: open, one read, close.
#include <cstdint>
#include <vector>

#include "core/Report.h"
#include "devices/DeviceRecord.h"

namespace quendra {

// What the view shows at once.
inline constexpr uint32_t kDeviceViewBytes = 0x200000;
// The view's sector number counts 512 bytes whatever the device's sector size.
inline constexpr uint64_t kDeviceViewSectorBytes = 512;

// The byte position of a sector number entered in the view: from the partition's start when a
// partition is shown, else from the device's start. Saturates instead of wrapping.
uint64_t DeviceViewPosition(uint64_t sector, const PartitionRecord* partition);

// Opens the device, reads buffer.size() bytes at position and closes it. bytesRead is how many
// bytes came back; the rest of the buffer is zeroed, so nothing of an earlier read is shown as
// if it were here. False when the device does not open ("打开/创建设备失败:%s"); a failed or
// empty read is logged ("读取设备失败: %s,%I64d") and still returns true.
bool ReadDeviceView(ReportTarget* log, DeviceRecord& device, uint64_t position, std::vector<uint8_t>& buffer,
                    uint32_t& bytesRead);

}  // namespace quendra
