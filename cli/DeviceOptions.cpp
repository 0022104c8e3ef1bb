#include "cli/DeviceOptions.h"
#include "cli/RaidOptions.h"

#include <sys/stat.h>

#include <charconv>
#include <fmt/format.h>
#include <map>
#include <memory>

#include "devices/Device.h"
#include "devices/Discovery.h"
#include "devices/PartitionTable.h"
#include "platform/DiskProvider.h"
#include "platform/File.h"

namespace quendra::cli {

namespace {

bool ParseNumber(std::string_view text, uint64_t& value) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size();
}

DeviceStatus UsageError(ReportTarget* log, const std::string& text) {
    SendLog(log, "usage", text, static_cast<uint8_t>(LogLevel::Error));
    return DeviceStatus::Usage;
}

struct Piece {
    std::string device;
    uint64_t start = 0;
    uint64_t length = 0;
};

// DEVICE:START:LENGTH, split at the last two colons so device paths may contain colons.
bool ParsePiece(const std::string& text, Piece& piece) {
    auto second = text.rfind(':');
    if (second == std::string::npos || second == 0) return false;
    auto first = text.rfind(':', second - 1);
    if (first == std::string::npos || first == 0) return false;
    piece.device = text.substr(0, first);
    return ParseNumber(std::string_view(text).substr(first + 1, second - first - 1), piece.start) &&
           ParseNumber(std::string_view(text).substr(second + 1), piece.length);
}

DeviceStatus VolumeFromPieces(const std::vector<std::string>& texts, DeviceRecord& volume, ReportTarget* log) {
    std::map<std::string, std::shared_ptr<DeviceRecord>> members;
    volume = DeviceRecord{};
    volume.kind = DeviceKind::LogicalVolume;
    // The GUI numbers volumes by the device count at creation; the command line has no list.
    volume.path = volume.displayName = "Logic Volume0";
    volume.serial = "0";
    volume.sectorSize = 512;
    for (const auto& text : texts) {
        Piece piece;
        if (!ParsePiece(text, piece))
            return UsageError(log, fmt::format("--volume {}: expected DEVICE:START:LENGTH (bytes)", text));
        if (piece.length == 0) return UsageError(log, fmt::format("--volume {}: the length is 0", text));
        auto& member = members[piece.device];
        if (!member) {
            member = std::make_shared<DeviceRecord>();
            if (DeviceStatus s = DeviceFromPath(piece.device, *member, log); s != DeviceStatus::Ok) return s;
        }
        if (piece.start > member->size || piece.length > member->size - piece.start)
            return UsageError(log, fmt::format("--volume {}: the piece ends beyond {} ({} bytes)", text,
                                               piece.device, member->size));
        if (piece.length > UINT64_MAX - volume.size)
            return UsageError(log, "--volume: the pieces add up to more than 2^64 bytes");
        VolumeSegment seg;
        seg.member = member;
        seg.start = piece.start;
        seg.length = piece.length;
        volume.segments.push_back(std::move(seg));
        volume.size += piece.length;
    }
    // Every piece gets its own copy of the member, as volumes made in the GUI do.
    for (auto& seg : volume.segments) seg.member = std::make_shared<DeviceRecord>(*seg.member);
    DeviceHandle handle(&volume);
    if (!OpenDevice(handle)) {
        LogOpenFailed(log, "error", volume.displayName, static_cast<uint8_t>(LogLevel::Error));
        return DeviceStatus::Failed;
    }
    DeviceList list;
    DetectPartitions(volume, list, handle);
    CloseDevice(handle);
    return DeviceStatus::Ok;
}

}  // namespace

const std::set<std::string>& DeviceValueOptions() {
    static const std::set<std::string> options = [] {
        std::set<std::string> o = {"volume"};
        o.insert(RaidValueOptions().begin(), RaidValueOptions().end());
        return o;
    }();
    return options;
}

DeviceStatus DeviceFromPath(const std::string& path, DeviceRecord& device, ReportTarget* log) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        LogOpenFailed(log, "error", path, static_cast<uint8_t>(LogLevel::Error));
        return DeviceStatus::Failed;
    }
    if (S_ISREG(st.st_mode)) {
        DeviceList list;
        if (!OpenImageFile(path, list) || list.empty()) {
            LogOpenFailed(log, "error", path, static_cast<uint8_t>(LogLevel::Error));
            return DeviceStatus::Failed;
        }
        device = std::move(list.back());
        return DeviceStatus::Ok;
    }
    if (!S_ISBLK(st.st_mode)) {
        SendLog(log, "error", fmt::format("{}: neither an image file nor a block device", path),
                static_cast<uint8_t>(LogLevel::Error));
        return DeviceStatus::Failed;
    }
    // A numbered whole disk is described as the device list shows it; anything else (a
    // partition, a mapped device) is read as a plain disk under its path.
    auto provider = MakeSystemDiskProvider();
    if (int n = DriveNumberOf(*provider, path); n >= 0) {
        DeviceList list;
        if (DescribeDisk(*provider, n, device, list, log)) {
            list.push_back(device);
            NameMountedPartitions(list, {{0, n}}, provider->mountedVolumes());
            device = std::move(list.front());
            return DeviceStatus::Ok;
        }
    }
    DeviceRecord record;
    record.kind = DeviceKind::PhysicalDisk;
    record.path = path;
    record.displayName = path;
    record.sectorSize = 512;
    DeviceHandle handle(&record);
    if (!OpenDevice(handle)) {
        LogOpenFailed(log, "error", path, static_cast<uint8_t>(LogLevel::Error));
        return DeviceStatus::Failed;
    }
    {
        File probe;
        if (probe.open(path, File::Mode::ReadOnly)) record.size = probe.size();
    }
    DeviceList list;
    DetectPartitions(record, list, handle);
    CloseDevice(handle);
    device = std::move(record);
    return DeviceStatus::Ok;
}

DeviceStatus DeviceFromArgs(const Args& args, DeviceRecord& device, std::size_t& positionalUsed,
                            ReportTarget* log) {
    positionalUsed = 0;
    std::vector<std::string> pieces = args.values("volume");
    if (!pieces.empty()) return VolumeFromPieces(pieces, device, log);
    if (HasRaidOptions(args)) return RaidFromArgs(args, device, log);
    if (args.positional().empty()) return UsageError(log, "no device given: name an image or use --volume");
    positionalUsed = 1;
    return DeviceFromPath(args.positional().front(), device, log);
}

}  // namespace quendra::cli
