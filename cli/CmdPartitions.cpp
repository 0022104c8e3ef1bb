#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <vector>
#include <fmt/format.h>

#include "cli/Args.h"
#include "platform/File.h"
#include "cli/CliTarget.h"
#include "cli/DeviceOptions.h"
#include "cli/Commands.h"
#include "cli/RaidOptions.h"
#include "cli/RegionOptions.h"
#include "cli/Json.h"
#include "cli/ScanInfoOptions.h"
#include "cli/PartitionJson.h"
#include "cli/QuickScanCli.h"
#include "cli/Output.h"
#include "devices/Discovery.h"
#include "devices/PartitionTable.h"

namespace quendra::cli {

namespace {

const char* SchemeName(uint32_t scheme) {
    switch (scheme) {
        case 0: return "MBR";
        case 1: return "Apple";
        case 2: return "GPT";
        case 3: return "no partition table";
        case 4: return "LVM2 physical volume";
        default: return "?";
    }
}

// A position that was never set prints as "-" and not as a huge number.
std::string Position(uint64_t value) { return value == kUnsetPosition ? std::string("-") : std::to_string(value); }

}  // namespace

void PrintDeviceTable(const DeviceList& devices) {
    for (size_t d = 0; d < devices.size(); ++d) {
        const DeviceRecord& dev = devices[d];
        if (d) Print("\n");
        // A device without a table and without a file system lists nothing: say so, not "0".
        std::string count = (dev.partitionScheme == kSchemeNone || dev.partitionScheme == kSchemeLvm) && dev.partitions.empty()
                                ? std::string()
                                : fmt::format("  {} partition(s)", dev.partitions.size());
        Print(fmt::format("{}  {}  {} bytes  sector {}  {}{}\n", dev.displayName,
                          FormatSize(static_cast<int64_t>(dev.size)), dev.size, dev.sectorSize,
                          SchemeName(dev.partitionScheme), count));
        if (dev.partitions.empty()) continue;
        Print(fmt::format("  {:>3}  {:<12} {:<9} {:>14} {:>14} {:>10}  {:>6} {:>6}  {:<16} {}\n", "#", "Name", "FS",
                          "Start", "Size", "", "Block", "Sector", "Label", "Metadata"));
        for (size_t i = 0; i < dev.partitions.size(); ++i) {
            const PartitionRecord& p = dev.partitions[i];
            Print(fmt::format("  {:>3}  {:<12} {:<9} {:>14} {:>14} {:>10}  {:>6} {:>6}  {:<16} {}\n", i, p.name,
                              p.fileSystem, p.start, p.size, FormatSize(static_cast<int64_t>(p.size)), p.blockSize,
                              p.sectorSize, p.label, Position(p.metadataPosition)));
        }
    }
}

int CmdPartitions(int argc, char** argv) {
    std::set<std::string> valueOptions = DeviceValueOptions();
    valueOptions.insert(SaveScanValueOptions().begin(), SaveScanValueOptions().end());
    std::set<std::string> known = valueOptions;
    known.insert("json");
    known.insert(kQuickScanFlag);
    known.insert("allow-same-device");
    Args args(argc, argv, 2, valueOptions);
    const std::string usage = std::string(
        "usage: quendra partitions [--json] [--quickscan] IMAGE... [--volume DEVICE:START:LENGTH...] [RAID OPTIONS] "
        "[--scan-info FILE] [--save-scan FILE] [--region START:SIZE...]\n");
    std::vector<std::string> unknown = args.unknown(known);
    if (!args.ok() || !unknown.empty() || (args.positional().empty() && args.values("volume").empty() && !HasRaidOptions(args))) {
        if (!args.ok()) std::fprintf(stderr, "quendra partitions: %s\n", args.error().c_str());
        for (const auto& u : unknown) std::fprintf(stderr, "quendra partitions: unknown option '%s'\n", u.c_str());
        std::fputs(usage.c_str(), stderr);
        return 2;
    }
    CliTarget target;
    // A scan-information file belongs to one device.
    const bool scanInfo = !args.values("scan-info").empty();
    const bool virtualDevice = !args.values("volume").empty() || HasRaidOptions(args);
    const bool regions = !args.values("region").empty();
    if ((scanInfo || regions || args.value("save-scan")) && args.positional().size() + (virtualDevice ? 1 : 0) != 1) {
        std::fputs("quendra partitions: --scan-info, --region and --save-scan need exactly one device\n", stderr);
        std::fputs(usage.c_str(), stderr);
        return 2;
    }
    DeviceList devices;
    int status = 0;
    if (!args.values("volume").empty() || HasRaidOptions(args)) {
        // The logical volume of the --volume pieces (or the RAID) comes first, then the images named.
        // It is built in a registry of its own, with its members; the list shows the volume.
        DeviceRegistry built;
        DeviceId id = 0;
        std::size_t used = 0;
        DeviceStatus s = DeviceFromArgs(args, built, id, used, &target);
        if (s == DeviceStatus::Usage) return 2;
        if (s == DeviceStatus::Ok) devices.push_back(*built.device(id));
        else status = 1;
    }
    for (const auto& path : args.positional()) {
        bool already = false;
        for (const auto& d : devices) already = already || d.displayName == path;
        if (already) {
            SendLog(&target, "warning", "This file is already opened", static_cast<uint8_t>(LogLevel::Warning));
            continue;
        }
        struct stat st {};
        // Block devices are described like enumerated disks; anything else that is not a
        // regular file (a folder, a pipe) is refused there rather than read as an image.
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            DeviceRecord disk;
            if (DeviceFromPath(path, disk, &target) == DeviceStatus::Ok) devices.push_back(std::move(disk));
            else status = 1;
            continue;
        }
        if (!OpenImageFile(path, devices)) {
            int reason = OpenErrorOf(path);
            SendLog(&target, "error",
                    reason ? fmt::format("Open: {} failed ({})", path, SystemErrorText(reason))
                           : fmt::format("Open: {} failed", path),
                    static_cast<uint8_t>(LogLevel::Error));
            status = 1;
        }
    }
    // The --volume or RAID device had its files opened as it was built.
    if (scanInfo && !virtualDevice && devices.size() == 1 &&
        ApplyScanInfo(args, devices.front(), &target) != DeviceStatus::Ok)
        return 1;
    // The --volume or RAID device got its regions as it was built.
    if (regions && !virtualDevice && devices.size() == 1) {
        DeviceStatus s = ApplyRegions(args, devices.front(), &target);
        if (s != DeviceStatus::Ok) return static_cast<int>(s);
    }
    // Physical volumes read as their logical volumes, each listed as a device after them.
    AppendLogicalVolumes(devices, &target);
    if (args.flag(kQuickScanFlag))
        for (auto& d : devices)
            if (!QuickScanOption(d, target)) status = 1;
    for (const auto& d : devices) WarnPartitionsPastEnd(d, &target);
    // Writes the device's scan results back, for instance merged from several --scan-info files.
    if (args.value("save-scan") && devices.size() == 1 && !SaveScanIfAsked(args, devices.front(), target)) status = 1;
    if (args.flag("json")) {
        JsonWriter json;
        json.beginObject().key("devices").beginArray();
        for (const auto& d : devices) WriteDeviceJson(json, d);
        json.endArray().endObject();
        Print(json.text());
        Print("\n");
    } else {
        PrintDeviceTable(devices);
    }
    return status;
}

}  // namespace quendra::cli
