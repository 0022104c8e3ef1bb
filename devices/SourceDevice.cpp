#include "devices/SourceDevice.h"

#include <sys/stat.h>

#include <cerrno>
#include <fmt/format.h>

#include "devices/Device.h"
#include "devices/Discovery.h"
#include "devices/PartitionTable.h"
#include "platform/DiskProvider.h"
#include "platform/File.h"

namespace quendra {

namespace {
constexpr uint8_t kError = static_cast<uint8_t>(LogLevel::Error);
}  // namespace

bool OpenSourceDevice(const std::string& path, DeviceRecord& device, ReportTarget* log) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        LogOpenFailed(log, "error", path, kError, errno);
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        DeviceList list;
        if (!OpenImageFile(path, list) || list.empty()) {
            LogOpenFailed(log, "error", path, kError, OpenErrorOf(path));
            return false;
        }
        device = std::move(list.back());
        return true;
    }
    if (!S_ISBLK(st.st_mode)) {
        SendLog(log, "error", fmt::format("{}: neither an image file nor a block device", path), kError);
        return false;
    }
    auto provider = MakeSystemDiskProvider();
    if (int n = DriveNumberOf(*provider, path); n >= 0) {
        DeviceList list;
        if (DescribeDisk(*provider, n, device, list, log)) {
            list.push_back(device);
            NameMountedPartitions(list, {{0, n}}, provider->mountedVolumes());
            device = std::move(list.front());
            return true;
        }
    }
    DeviceRecord record;
    record.kind = DeviceKind::PhysicalDisk;
    record.path = path;
    record.displayName = path;
    record.sectorSize = 512;
    DeviceHandle handle(&record);
    if (!OpenDevice(handle)) {
        LogOpenFailed(log, "error", path, kError, OpenErrorOf(path));
        return false;
    }
    {
        File probe;
        if (probe.open(path, File::Mode::ReadOnly)) record.size = probe.size();
    }
    DeviceList list;
    DetectPartitions(record, list, handle);
    CloseDevice(handle);
    device = std::move(record);
    return true;
}

DeviceId AddLogicalVolume(DeviceRegistry& registry, const std::vector<VolumePiece>& pieces, uint32_t number,
                          ReportTarget* log) {
    DeviceRecord volume;
    volume.kind = DeviceKind::LogicalVolume;
    volume.path = volume.displayName = fmt::format("Logic Volume{}", number);
    volume.serial = fmt::format("{}", number);
    volume.sectorSize = 512;
    for (const VolumePiece& piece : pieces) {
        const DeviceRecord* member = registry.device(piece.member);
        if (!member || piece.length == 0 || piece.start > member->size ||
            piece.length > member->size - piece.start || piece.length > UINT64_MAX - volume.size) {
            LogOpenFailed(log, "error", volume.displayName, kError);
            return 0;
        }
        VolumeSegment seg;
        // Every piece gets its own copy of the member, so the volume reads on after a member record changes.
        seg.member = std::make_shared<DeviceRecord>(*member);
        seg.start = piece.start;
        seg.length = piece.length;
        volume.segments.push_back(std::move(seg));
        volume.size += piece.length;
    }
    DeviceHandle handle(&volume);
    if (!OpenDevice(handle)) {
        LogOpenFailed(log, "error", volume.displayName, kError, DeviceOpenError(volume));
        return 0;
    }
    DeviceList list;
    DetectPartitions(volume, list, handle);
    CloseDevice(handle);
    return registry.add(std::move(volume));
}

}  // namespace quendra
