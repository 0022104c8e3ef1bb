#include "devices/Discovery.h"

#include <fmt/format.h>

#include "devices/Device.h"
#include "devices/PartitionTable.h"
#include "platform/File.h"

namespace quendra {

bool OpenImageFile(const std::string& path, DeviceList& list) {
    DeviceRecord record;
    record.kind = DeviceKind::ImageFile;
    record.path = path;
    record.displayName = path;
    record.serial = "vmdk";
    record.sectorSize = 512;
    DeviceHandle handle(&record);
    if (!OpenDevice(handle)) return false;
    {
        File probe;
        if (probe.open(path, File::Mode::ReadOnly)) record.size = probe.size();
    }
    DetectPartitions(record, list, handle);
    CloseDevice(handle);
    list.push_back(record);
    return true;
}

std::string FormatSize(int64_t bytes) {
    double k = static_cast<double>(bytes) / 1024.0;
    double m = k / 1024.0;
    double g = m / 1024.0;
    if (g < 0.0001) return fmt::format("{:.1f} KB", k);
    if (g > 0.0001 && g < 0.1) return fmt::format("{:.1f} MB", m);
    if (g / 1024.0 > 1.0) return fmt::format("{:.1f} TB", g / 1024.0);
    return fmt::format("{:.1f} GB", g);
}

std::string FormatTimestamp(uint32_t seconds) {
    uint32_t days = seconds / 86400;
    uint32_t rest = seconds % 86400;
    int year = 1970;
    auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    while (days >= static_cast<uint32_t>(leap(year) ? 366 : 365)) {
        days -= leap(year) ? 366 : 365;
        ++year;
    }
    const int lengths[12] = {31, leap(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 0;
    while (month < 11 && days >= static_cast<uint32_t>(lengths[month])) days -= lengths[month++];
    return fmt::format("{}-{}-{} {}:{}:{}", year, month + 1, days + 1, rest / 3600, rest % 3600 / 60, rest % 60);
}

}  // namespace quendra
