#include <cstdio>
#include <fmt/format.h>

#include "cli/Errors.h"
#include "cli/Args.h"
#include "cli/CliTarget.h"
#include "cli/Commands.h"
#include "cli/Json.h"
#include "cli/PartitionJson.h"
#include "cli/Output.h"
#include "devices/Discovery.h"

namespace quendra::cli {

namespace {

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
    Print(text);
}

}  // namespace

int CmdDevices(int argc, char** argv) {
    Args args(argc, argv, 2, kDevicesOptions);
    if (!args.ok() || !args.unknown().empty() || !args.positional().empty()) {
        const char* usage = "usage: quendra devices [--json]\n";
        if (!args.ok()) return UsageError(args.error(), usage);
        if (!args.unknown().empty()) return UsageUnknown(args.unknown(), usage);
        return UsageError("unexpected argument '" + TerminalSafe(args.positional().front()) + "'", usage);
    }
    CliTarget log;
    DeviceList list;
    // Drives this user may not open are left out, as enumeration skips drives that do not answer.
    EnumerateDisks(list, &log);
    // What is there but refused this user is said, not silently left out.
    const std::vector<std::string> denied = DisksDeniedAccess();
    std::string complaints;
    for (const std::string& path : denied)
        complaints += ErrorPrefix() + TerminalSafe(path) + ": permission denied\n";
    if (list.empty())
        complaints += ErrorPrefix() + "no disks could be opened (disks usually need root or the disk group)\n";
    std::fputs(complaints.c_str(), stderr);
    if (args.flag("json")) {
        JsonWriter json;
        json.beginObject().key("devices").beginArray();
        for (const auto& d : list) WriteDeviceJson(json, d);
        json.endArray().key("denied").beginArray();
        for (const std::string& path : denied) json.str(path);
        json.endArray().endObject();
        Print(json.text() + "\n");
    } else {
        for (const auto& d : list) PrintDevice(d);
    }
    return list.empty() ? 1 : 0;
}

}  // namespace quendra::cli
