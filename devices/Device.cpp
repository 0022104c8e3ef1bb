#include "devices/Device.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

namespace quendra {

OsHandle OpenSourcePath(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd < 0 ? kNoHandle : fd;
}

void CloseOsHandle(OsHandle handle) {
    if (handle >= 0) ::close(handle);
}

namespace {
uint32_t ReadOs(OsHandle fd, void* buffer, uint32_t length, uint64_t position) {
    if (fd < 0) return 0;
    uint32_t done = 0;
    auto* out = static_cast<char*>(buffer);
    while (done < length) {
        ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(position + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    return done;
}
}  // namespace

// Physical disks and image files only so far; RAID and logical volumes follow.
bool OpenDevice(DeviceHandle& handle) {
    if (!handle.record) return false;
    switch (handle.record->kind) {
        case DeviceKind::PhysicalDisk:
        case DeviceKind::ImageFile:
            handle.os = OpenSourcePath(handle.record->path);
            return handle.os != kNoHandle;
        default: return false;
    }
}

bool CloseDevice(DeviceHandle& handle) {
    if (!handle.record) return false;
    switch (handle.record->kind) {
        case DeviceKind::PhysicalDisk:
        case DeviceKind::ImageFile:
            CloseOsHandle(handle.os);
            handle.os = kNoHandle;
            return true;
        default: return false;
    }
}

uint32_t ReadDevice(DeviceHandle& handle, void* buffer, uint32_t length, uint64_t position) {
    if (!handle.record) return 0;
    switch (handle.record->kind) {
        case DeviceKind::PhysicalDisk:
        case DeviceKind::ImageFile: return ReadOs(handle.os, buffer, length, position);
        default: return 0;
    }
}

void LogOpenFailed(ReportTarget* log, std::string_view title, std::string_view deviceName, uint8_t level) {
    SendLog(log, title, fmt::format("打开/创建设备失败:{}", deviceName), level);
}

void LogReadFailed(ReportTarget* log, std::string_view title, std::string_view deviceName, uint8_t level,
                   int64_t position) {
    SendLog(log, title, fmt::format("读取设备失败: {},{}", deviceName, position), level);
}

}  // namespace quendra
