#include "cli/ScanInfoOptions.h"

#include "devices/Device.h"
#include "devices/WriteGuard.h"
#include "scan/ScanInfoFile.h"
#include "scan/ScanInfoJob.h"

namespace quendra::cli {

const std::set<std::string>& ScanInfoValueOptions() {
    static const std::set<std::string> options = {"scan-info"};
    return options;
}

const std::set<std::string>& SaveScanValueOptions() {
    static const std::set<std::string> options = {"save-scan"};
    return options;
}

DeviceStatus ApplyScanInfo(const Args& args, DeviceRecord& device, ReportTarget* log) {
    const std::vector<std::string> files = args.values("scan-info");
    if (files.empty()) return DeviceStatus::Ok;
    ReportTarget& target = log ? *log : NullTarget();
    // Cleared once before the loop, and each job is told not to clear, so a later file adds to the
    // earlier ones. Without --scan-info the return above leaves the device's results alone.
    ClearScanResults(device);
    for (const std::string& file : files) {
        OpenScanInfoJob job(device, file, ClearFirst::No);
        if (!RunCommandJob(job, target).succeeded()) return DeviceStatus::Failed;
    }
    return DeviceStatus::Ok;
}

bool SaveScanIfAsked(const Args& args, const DeviceRecord& device, ReportTarget& log) {
    auto file = args.value("save-scan");
    if (!file) return true;
    // The format has no mark for an unfinished scan: a file written now would open as a whole one.
    if (Cancelled()) {
        SendLog(&log, "warning",
                "Save scan information: " + *file + " not written: the scan was stopped before its end",
                static_cast<uint8_t>(LogLevel::Warning));
        return false;
    }
    SaveScanInfoJob job(device, *file, args.flag("allow-same-device"));
    return RunCommandJob(job, log).succeeded();
}

bool SaveScanTargetAllowed(const Args& args, const DeviceRecord& device, ReportTarget& log) {
    auto file = args.value("save-scan");
    if (!file) return true;
    const WriteVerdict v = WriteGuard(device, args.flag("allow-same-device")).check(*file);
    if (!v.refused()) return true;
    SendLog(&log, "error",
            ScanInfoRefusalText(device, v) + (v.sameDeviceOnly() ? "; give --allow-same-device to write there anyway" : ""),
            static_cast<uint8_t>(LogLevel::Error));
    return false;
}

}  // namespace quendra::cli
