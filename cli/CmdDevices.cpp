#include <cstdio>
#include <fmt/format.h>

#include "cli/Args.h"
#include "cli/CliTarget.h"
#include "cli/Commands.h"
#include "cli/Json.h"
#include "devices/Discovery.h"

namespace quendra::cli {

namespace {

const char* KindName(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::PhysicalDisk: return "PhysicalDisk";
        case DeviceKind::VirtualRaid: return "VirtualRaid";
        case DeviceKind::ImageFile: return "ImageFile";
        case DeviceKind::LogicalVolume: return "LogicalVolume";
        default: return "Unknown";
    }
}

void WriteDevice(JsonWriter& json, const DeviceRecord& d) {
    json.beginObject()
        .field("path", d.path)
        .field("displayName", d.displayName)
        .field("serial", d.serial)
        .field("kind", KindName(d.kind))
        .field("size", d.size)
        .field("sectorSize", static_cast<uint64_t>(d.sectorSize))
        .field("partitionScheme", static_cast<uint64_t>(d.partitionScheme));
    json.key("partitions").beginArray().endArray();
    json.endObject();
}

void PrintDevice(const DeviceRecord& d) {
    std::string text = fmt::format("{}\n  path {}  serial {}  {} ({} sectors of {} bytes)\n", d.displayName, d.path,
                                   d.serial.empty() ? "-" : d.serial, FormatSize(static_cast<int64_t>(d.size)),
                                   d.sectorSize ? d.size / d.sectorSize : 0, d.sectorSize);
    for (std::size_t i = 0; i < d.partitions.size(); ++i) {
        const auto& p = d.partitions[i];
        text += fmt::format("  {:>3}  {:<20} {:<10} start {:>14}  {}{}\n", i, p.name, p.fileSystem.empty() ? "-" : p.fileSystem,
                            p.start, FormatSize(static_cast<int64_t>(p.size)),
                            p.label.empty() ? "" : "  \"" + p.label + "\"");
    }
    std::fputs(text.c_str(), stdout);
}

}  // namespace

int CmdDevices(int argc, char** argv) {
    Args args(argc, argv, 2, {});
    if (!args.ok() || !args.unknown({"json"}).empty() || !args.positional().empty()) {
        std::fputs("usage: quendra devices [--json]\n", stderr);
        return 2;
    }
    CliTarget log;
    DeviceList list;
    // Drives this user may not open are left out, as enumeration skips drives that do not answer.
    EnumerateDisks(list, &log);
    if (args.flag("json")) {
        JsonWriter json;
        json.beginObject().key("devices").beginArray();
        for (const auto& d : list) WriteDevice(json, d);
        json.endArray().endObject();
        std::fputs((json.text() + "\n").c_str(), stdout);
    } else {
        for (const auto& d : list) PrintDevice(d);
        if (list.empty()) std::fputs("no disks could be opened (disks usually need root or the disk group)\n", stderr);
    }
    return 0;
}

}  // namespace quendra::cli
