/*
 * Turns a sector number into a byte position and fills the caller's buffer from it with a single
 * open, read and close.
 */
#include "devices/DeviceView.h"

#include <algorithm>
#include <cstring>

#include "devices/Device.h"

namespace quendra {

namespace {
constexpr uint8_t kError = static_cast<uint8_t>(LogLevel::Error);
}  // namespace

uint64_t DeviceViewPosition(uint64_t sector, const PartitionRecord* partition) {
    uint64_t bytes = 0, position = 0;
    // Sector 2 in a partition starting at 1048576 gives 1024 + 1048576 = 1049600. Sector 2^55
    // times 512 would be 2^64, which does not fit, so the result is UINT64_MAX.
    if (__builtin_mul_overflow(sector, kDeviceViewSectorBytes, &bytes)) return UINT64_MAX;
    const uint64_t base = partition ? partition->start : 0;
    if (__builtin_add_overflow(bytes, base, &position)) return UINT64_MAX;
    return position;
}

bool ReadDeviceView(ReportTarget* log, DeviceRecord& device, uint64_t position, std::vector<uint8_t>& buffer,
                    uint32_t& bytesRead) {
    bytesRead = 0;
    DeviceHandle handle(&device);
    if (!OpenDevice(handle)) {
        LogOpenFailed(log, "error", device.displayName, kError, DeviceOpenError(device));
        return false;
    }
    const auto length = static_cast<uint32_t>(std::min<size_t>(buffer.size(), UINT32_MAX));
    bytesRead = length ? ReadDevice(handle, buffer.data(), length, position) : 0;
    if (bytesRead == 0 && length != 0)
        LogReadFailed(log, "error", device.displayName, kError, static_cast<int64_t>(position));
    // The cleared tail covers a short or failed read and also whatever a buffer holds beyond the
    // 32-bit length limit.
    if (bytesRead < buffer.size()) std::memset(buffer.data() + bytesRead, 0, buffer.size() - bytesRead);
    CloseDevice(handle);
    return true;
}

}  // namespace quendra
