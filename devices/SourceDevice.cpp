/*
 * Turns a path, or a list of pieces of registered devices, into a device record with its
 * partitions detected. A path is sorted by what stat reports: a regular file goes to the image
 * opener, while a block device is first tried as a numbered disk and otherwise opened as a plain
 * one. A volume is checked piece by piece, and it enters the registry only after it has opened, so
 * a refusal leaves the registry as it was.
 */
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
    // stat follows symbolic links, so a link to an image or a disk is classed by its target.
    if (::stat(path.c_str(), &st) != 0) {
        LogOpenFailed(log, "error", path, kError, errno);
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        DeviceList list;
        // An empty list counts as a failure even when the opener reports success, because back()
        // needs an element.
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
    // A negative number means no numbered disk. That case and a failed description both fall
    // through to the plain open below.
    if (int n = DriveNumberOf(*provider, path); n >= 0) {
        DeviceList list;
        if (DescribeDisk(*provider, n, device, list, log)) {
            // Mounted names are assigned on a list, so the record goes in and is taken out again
            // afterwards.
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
    // The handle points at the local record, so it is closed before the record is moved out.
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
    // Logs the reason and yields id 0, so each check below can refuse in one statement. Messages
    // count pieces from 1.
    auto refuse = [&](const std::string& text) {
        SendLog(log, "Logic Volume", text, kError);
        return DeviceId{0};
    };
    for (size_t k = 0; k < pieces.size(); ++k) {
        const VolumePiece& piece = pieces[k];
        // A row whose device was removed after it was added must not become a piece without a member.
        std::shared_ptr<DeviceRecord> member = registry.shared(piece.member);
        if (!member) return refuse(fmt::format("Piece {}: its device is no longer in the device list", k + 1));
        if (piece.length == 0) return refuse(fmt::format("Piece {} of {}: the size is 0", k + 1, member->displayName));
        // Written without start + length, which could wrap. On a 1000-byte member, start 600
        // leaves 400: length 400 passes, 401 is refused. The first test keeps the subtraction from
        // going below zero.
        if (piece.start > member->size || piece.length > member->size - piece.start)
            return refuse(fmt::format("Piece {}: {} + {} bytes lies beyond the end of {} ({} bytes)", k + 1,
                                      piece.start, piece.length, member->displayName, member->size));
        // Tested before the addition at the end of the loop, so the running size cannot wrap.
        if (piece.length > UINT64_MAX - volume.size) return refuse("The pieces add up to more than 2^64 bytes");
        VolumeSegment seg;
        // The piece refers to the registered member: a RAID submitted again later is read with
        // its new layout, and an open of the volume opens the member as it is then.
        seg.member = std::move(member);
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
