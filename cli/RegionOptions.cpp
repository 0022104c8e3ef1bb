#include "cli/RegionOptions.h"

#include <fmt/format.h>

#include "cli/Numbers.h"
#include "devices/Region.h"

namespace quendra::cli {

namespace {

DeviceStatus UsageError(ReportTarget* log, const std::string& text) {
    SendLog(log, "usage", text, static_cast<uint8_t>(LogLevel::Error));
    return DeviceStatus::Usage;
}

}  // namespace

const std::set<std::string>& RegionValueOptions() {
    static const std::set<std::string> options = {"region"};
    return options;
}

DeviceStatus AddRegion(DeviceRecord& device, uint64_t start, uint64_t size, ReportTarget* log) {
    if (!RegionFits(device.size, start, size))
        return UsageError(log, fmt::format("parameter error! the region {}+{} must be non-empty and end before the "
                                           "end of {} ({} bytes)",
                                           start, size, device.displayName, device.size));
    return CreateRegion(log, device, start, size) ? DeviceStatus::Ok : DeviceStatus::Failed;
}

DeviceStatus ApplyRegions(const Args& args, DeviceRecord& device, ReportTarget* log) {
    for (const std::string& text : args.values("region")) {
        auto colon = text.find(':');
        uint64_t start = 0, size = 0;
        if (colon == std::string::npos || !ParseNumber(std::string_view(text).substr(0, colon), NumberKind::Bytes, start) ||
            !ParseNumber(std::string_view(text).substr(colon + 1), NumberKind::Bytes, size))
            return UsageError(log, fmt::format("--region {}: expected START:SIZE (bytes)", text));
        if (DeviceStatus s = AddRegion(device, start, size, log); s != DeviceStatus::Ok) return s;
    }
    return DeviceStatus::Ok;
}

}  // namespace quendra::cli
