#pragma once
// Saving and opening a scan-information file as jobs, with the records the window and the
// command line write around them.
#include <string>

#include "core/Job.h"
#include "devices/DeviceRecord.h"
#include "scan/ScanInfoFile.h"

namespace quendra {

class SaveScanInfoJob final : public Job {
public:
    SaveScanInfoJob(const DeviceRecord& device, std::string path);
    bool run(JobContext& ctx) override;

private:
    const DeviceRecord& m_device;
    std::string m_path;
};

// Whether the device's scan results are cleared before the file is read. The window clears on
// its own thread before the worker starts (its tree shows the partitions being removed).
enum class ClearFirst : uint8_t { No, Yes };

class OpenScanInfoJob final : public Job {
public:
    OpenScanInfoJob(DeviceRecord& device, std::string path, ClearFirst clear = ClearFirst::Yes);
    bool run(JobContext& ctx) override;
    const ScanInfoLoadResult& result() const { return m_result; }

private:
    DeviceRecord& m_device;
    std::string m_path;
    ClearFirst m_clear;
    ScanInfoLoadResult m_result;
};

}  // namespace quendra
