#pragma once
// Saving and opening a scan-information file as jobs, with the records the window and the
// command line write around them.
#include <functional>
#include <string>
#include <vector>

#include "core/Job.h"
#include "devices/DeviceRecord.h"
#include "scan/ScanInfoFile.h"

namespace quendra {

class SaveScanInfoJob final : public Job {
public:
    // allowSameDevice: write the file even into a file system of the device's own disk.
    SaveScanInfoJob(const DeviceRecord& device, std::string path, bool allowSameDevice = false);
    bool run(JobContext& ctx) override;

private:
    const DeviceRecord& m_device;
    std::string m_path;
    bool m_allowSameDevice;
};

// Whether the device's scan results are cleared before the file is read (the open command
// does; a second file merged into the first does not).
enum class ClearFirst : uint8_t { No, Yes };

class OpenScanInfoJob final : public Job {
public:
    OpenScanInfoJob(DeviceRecord& device, std::string path, ClearFirst clear = ClearFirst::Yes);
    bool run(JobContext& ctx) override;
    const ScanInfoLoadResult& result() const { return m_result; }

    // With publish set the file is read into a copy of the device's scan results and partition
    // list, handed over at the end (a window does that on its own thread, as its panes read the
    // list meanwhile). Without it the device is changed where the job runs.
    std::function<void(ScanResults&&, std::vector<PartitionRecord>&&)> publish;

private:
    DeviceRecord& m_device;
    std::string m_path;
    ClearFirst m_clear;
    ScanInfoLoadResult m_result;
};

}  // namespace quendra
