#pragma once
// The one way any engine reads a device: a DeviceHandle opened with OpenDevice, positioned
// reads with ReadDevice, CloseDevice at the end of the operation. Sources are read-only.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/Report.h"
#include "devices/ByteSource.h"
#include "devices/DeviceRecord.h"

namespace quendra {

struct DeviceHandle {
    OsHandle os = kNoHandle;          // PhysicalDisk and ImageFile
    DeviceRecord* record = nullptr;   // null: an invalid handle

    DeviceHandle() = default;
    explicit DeviceHandle(DeviceRecord* r) : record(r) {}
    DeviceHandle(OsHandle h, DeviceRecord* r) : os(h), record(r) {}
};

// Access is always read; the original callers passed GENERIC_READ and nothing else.
bool OpenDevice(DeviceHandle& handle);
bool CloseDevice(DeviceHandle& handle);
// Reads length bytes of the logical device at byte position; the result is the number of
// bytes placed in buffer, 0 on failure.
uint32_t ReadDevice(DeviceHandle& handle, void* buffer, uint32_t length, uint64_t position);
// The same read with its reason: a short count without an error is the end of the device.
ReadResult ReadDeviceResult(DeviceHandle& handle, void* buffer, uint32_t length, uint64_t position);
// Whether one open handle may be read from several threads at once: positioned reads of files
// (disks, images, RAID and volume members) and fixed bytes in memory can; a test's own byte
// source, which may count or change as it is read, cannot.
bool ReadsFromThreads(const DeviceRecord& device);

// Opens a path read-only for a source (disk, image, member); kNoHandle on failure.
OsHandle OpenSourcePath(const std::string& path);
void CloseOsHandle(OsHandle handle);

// Why a device does not open: the errno of its file, or of the first member file of a RAID
// or volume that does not open; 0 when the files open (the failure lies elsewhere).
int DeviceOpenError(const DeviceRecord& device);

// Device log operations; each sends one LogRecord.
void LogOpenFailed(ReportTarget* log, std::string_view title, std::string_view deviceName, uint8_t level);
// The same with the system's reason appended ("打开/创建设备失败:%s (Permission denied)");
// error 0 gives the plain text.
void LogOpenFailed(ReportTarget* log, std::string_view title, std::string_view deviceName, uint8_t level,
                   int error);
void LogReadFailed(ReportTarget* log, std::string_view title, std::string_view deviceName, uint8_t level,
                   int64_t position);
// The same with why the read stopped ("读取设备失败: %s,%I64d (Input/output error)"): the system's
// text for an I/O error, "end of device" for a read past the end, else the device's own reason.
void LogReadFailed(ReportTarget* log, std::string_view title, std::string_view deviceName, uint8_t level,
                   int64_t position, const ReadResult& why);
std::string ReadFailureReason(const ReadResult& why);
void LogPartitionFound(ReportTarget* log, std::string_view title, std::string_view text1, std::string_view text2,
                       uint8_t level);
void LogParsingScanResults(ReportTarget* log, std::string_view title, uint8_t level);
void LogRaidRefused(std::string_view title, uint8_t selector, uint8_t level, ReportTarget* log);
void LogNotLinuxPartition(ReportTarget* log, std::string_view title, uint8_t level);

// A Memory device over bytes (tests and fuzzing); sector size 512, size the byte count.
DeviceRecord MakeMemoryDevice(std::vector<uint8_t> bytes, std::set<uint64_t> badSectors = {},
                              std::string name = "memory");

// A Memory device reading from a test's source (a FaultSource over an image, for instance).
DeviceRecord MakeSourceDevice(std::shared_ptr<ByteSource> source, uint64_t size, std::string name = "source");

// Device resets.
void ClearScanResults(DeviceRecord& device);
void ClearFoundPartitions(DeviceRecord& device);
void ResetDevice(DeviceRecord& device);

}  // namespace quendra
