/*
 * Turns a command's arguments into one device in the command's registry. DeviceFromArgs picks one
 * source, trying --lv, then --volume, then the RAID options, then the first positional path, and
 * afterwards lets the scan information and the regions change the registered record in place. The
 * helpers log the reason for a failure or leave that to the call that failed, so a caller just
 * hands any status other than Ok upwards. Id 0 means "no device" throughout.
 */
#include "cli/DeviceOptions.h"
#include "cli/RaidOptions.h"

#include <fmt/format.h>
#include <map>

#include "cli/Numbers.h"
#include "cli/RegionOptions.h"
#include "cli/ScanInfoOptions.h"
#include "devices/LvmVolumes.h"
#include "devices/PartitionTable.h"
#include "devices/SourceDevice.h"
#include <sys/stat.h>

namespace quendra::cli {

namespace {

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
    // "/dev/a:b:0x200:1M" splits into device "/dev/a:b", start 512 and length 1048576. The tests
    // against 0 refuse an empty device name, and the first of them also keeps second - 1 from
    // wrapping around.
    auto second = text.rfind(':');
    if (second == std::string::npos || second == 0) return false;
    auto first = text.rfind(':', second - 1);
    if (first == std::string::npos || first == 0) return false;
    piece.device = text.substr(0, first);
    return ParseNumber(std::string_view(text).substr(first + 1, second - first - 1), NumberKind::Bytes, piece.start) &&
           ParseNumber(std::string_view(text).substr(second + 1), NumberKind::Bytes, piece.length);
}

// The members are registered once each; the volume is assembled by the engine from their ids.
DeviceStatus VolumeFromPieces(const std::vector<std::string>& texts, DeviceRegistry& registry, DeviceId& volume,
                              ReportTarget* log) {
    // Keyed by the path as typed, so several pieces of one path share a single registered member,
    // while two spellings of the same file count as two.
    std::map<std::string, DeviceId> members;
    std::vector<VolumePiece> pieces;
    uint64_t total = 0;
    for (const auto& text : texts) {
        Piece piece;
        if (!ParsePiece(text, piece))
            return UsageError(log, fmt::format("--volume {}: expected DEVICE:START:LENGTH (bytes)", text));
        if (piece.length == 0) return UsageError(log, fmt::format("--volume {}: the length is 0", text));
        DeviceId& member = members[piece.device];
        // operator[] has just inserted 0 for a path not met before; as member is a reference into
        // the map, the id assigned here is found by the next piece of that path.
        if (member == 0) {
            DeviceRecord record;
            if (DeviceStatus s = DeviceFromPath(piece.device, record, log); s != DeviceStatus::Ok) return s;
            member = registry.add(std::move(record));
        }
        uint64_t size = registry.device(member)->size;
        // Compared by subtraction because start + length could wrap. With size 1000, start 900 and
        // length 200, 200 > 100 refuses the piece; the first test keeps size - start from going
        // below 0.
        if (piece.start > size || piece.length > size - piece.start)
            return UsageError(log, fmt::format("--volume {}: the piece ends beyond {} ({} bytes)", text, piece.device,
                                               size));
        if (piece.length > UINT64_MAX - total) return UsageError(log, "--volume: the pieces add up to more than 2^64 bytes");
        total += piece.length;
        pieces.push_back({member, piece.start, piece.length});
    }
    // The window numbers volumes by the device count at creation; the command line has no list.
    volume = AddLogicalVolume(registry, pieces, 0, log);
    return volume != 0 ? DeviceStatus::Ok : DeviceStatus::Failed;
}

// The physical volumes: the --volume or RAID device when given, then the leading positional
// arguments that are physical volumes (the command's own arguments follow them).
DeviceStatus LogicalVolumeFromArgs(const Args& args, const std::string& name, DeviceRegistry& registry,
                                   DeviceRecord& device, std::size_t& positionalUsed, ReportTarget* log) {
    // Physical volumes come first in this list and the assembled logical volumes are appended
    // behind them. The chosen one is moved out to the caller, who registers it.
    DeviceList pvs;
    if (!args.values("volume").empty() || HasRaidOptions(args)) {
        DeviceRecord base;
        DeviceStatus s = DeviceStatus::Ok;
        if (!args.values("volume").empty()) {
            DeviceId id = 0;
            s = VolumeFromPieces(args.values("volume"), registry, id, log);
            // Copied, because the registry keeps its own record of the volume.
            if (s == DeviceStatus::Ok) base = *registry.device(id);
        } else {
            s = RaidFromArgs(args, base, log);
        }
        if (s != DeviceStatus::Ok) return s;
        pvs.push_back(std::move(base));
    }
    for (const std::string& path : args.positional()) {
        struct stat st {};
        // The first argument that is not an existing regular file or block device ends the list
        // and is left to the command. With "a.img b.img /home", /home is a directory, so
        // positionalUsed ends at 2.
        if (::stat(path.c_str(), &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))) break;
        DeviceRecord pv;
        if (DeviceStatus s = DeviceFromPath(path, pv, log); s != DeviceStatus::Ok) return s;
        if (pv.partitionScheme != kSchemeLvm) {
            // An existing file without LVM is an error only while there is no physical volume or
            // base device yet; after one it is taken as the command's own argument.
            if (pvs.empty()) return UsageError(log, fmt::format("--lv {}: {} is not an LVM physical volume", name, path));
            break;
        }
        pvs.push_back(std::move(pv));
        ++positionalUsed;
    }
    if (pvs.empty()) return UsageError(log, fmt::format("--lv {}: name its physical volumes", name));
    // Marks where the appended volumes start: with 2 physical volumes and 3 logical ones the
    // search runs over indices 2 to 4, so a physical volume's display name is never matched.
    const std::size_t given = pvs.size();
    AppendLogicalVolumes(pvs, log);
    std::string known;
    for (std::size_t i = given; i < pvs.size(); ++i) {
        if (pvs[i].displayName == name) {
            device = std::move(pvs[i]);
            return DeviceStatus::Ok;
        }
        known += (known.empty() ? "" : ", ") + pvs[i].displayName;
    }
    SendLog(log, "error",
            fmt::format("--lv {}: no such logical volume can be read from the physical volumes given ({})", name,
                        known.empty() ? std::string("none can") : "readable: " + known),
            static_cast<uint8_t>(LogLevel::Error));
    return DeviceStatus::Failed;
}

}  // namespace

void AppendLogicalVolumes(DeviceList& devices, ReportTarget* log) {
    // Works on copies, completed before the first push_back, since growing devices may move its
    // records. Records of other schemes are passed over, and without any LVM record the list stays
    // as it was.
    std::vector<std::shared_ptr<DeviceRecord>> pvs;
    for (const DeviceRecord& d : devices)
        if (d.partitionScheme == kSchemeLvm) pvs.push_back(std::make_shared<DeviceRecord>(d));
    if (pvs.empty()) return;
    for (DeviceRecord& lv : lvm::AssembleLogicalVolumes(pvs, log)) devices.push_back(std::move(lv));
}

const std::set<std::string>& DeviceValueOptions() {
    // Built on the first call and shared by reference afterwards.
    static const std::set<std::string> options = [] {
        std::set<std::string> o = {"volume", "lv"};
        o.insert(RaidValueOptions().begin(), RaidValueOptions().end());
        o.insert(ScanInfoValueOptions().begin(), ScanInfoValueOptions().end());
        o.insert(RegionValueOptions().begin(), RegionValueOptions().end());
        return o;
    }();
    return options;
}

DeviceStatus DeviceFromPath(const std::string& path, DeviceRecord& device, ReportTarget* log) {
    return OpenSourceDevice(path, device, log) ? DeviceStatus::Ok : DeviceStatus::Failed;
}

DeviceStatus DeviceFromArgs(const Args& args, DeviceRegistry& registry, DeviceId& id, std::size_t& positionalUsed,
                            ReportTarget* log) {
    positionalUsed = 0;
    id = 0;
    DeviceStatus s = DeviceStatus::Ok;
    std::vector<std::string> pieces = args.values("volume");
    if (std::optional<std::string> lv = args.value("lv")) {
        DeviceRecord device;
        s = LogicalVolumeFromArgs(args, *lv, registry, device, positionalUsed, log);
        if (s == DeviceStatus::Ok) id = registry.add(std::move(device));
    } else if (!pieces.empty()) {
        // VolumeFromPieces has already registered the volume, so this branch must not add it again
        // as the other two do.
        s = VolumeFromPieces(pieces, registry, id, log);
    } else {
        DeviceRecord device;
        if (HasRaidOptions(args)) {
            s = RaidFromArgs(args, device, log);
        } else {
            if (args.positional().empty()) return UsageError(log, "no device given: name an image or use --volume");
            // Set before opening, so it stays 1 even if the path cannot be opened.
            positionalUsed = 1;
            s = DeviceFromPath(args.positional().front(), device, log);
        }
        if (s == DeviceStatus::Ok) id = registry.add(std::move(device));
    }
    if (s != DeviceStatus::Ok) {
        id = 0;
        return s;
    }
    // A reference into the registry: the two steps below change the registered record itself, not
    // a copy.
    DeviceRecord& device = *registry.device(id);
    s = ApplyScanInfo(args, device, log);
    // Regions follow what the table and the scan information list, as in the window.
    if (s == DeviceStatus::Ok) s = ApplyRegions(args, device, log);
    // Must follow both steps, since they can add to the record. It runs after a failure too; then
    // only the returned id is cleared and the record stays registered.
    registry.assignIds(id);
    if (s != DeviceStatus::Ok) id = 0;
    return s;
}

}  // namespace quendra::cli
