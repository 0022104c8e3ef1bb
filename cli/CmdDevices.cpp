/*
 * Lists the disks that enumeration finds, as JSON or as indented text. CmdDevices refuses stray
 * arguments before it touches a disk, fills one DeviceList, then hands its records one by one to
 * the chosen writer. An empty list is not a failure: the command still ends with status 0.
 */
#include <cstdio>
#include <fmt/format.h>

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
    // The sector count is guarded because a record may carry sector size 0: it then prints 0
    // instead of dividing by zero. A disk of 1000204886016 bytes in sectors of 512 prints
    // 1953525168.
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
        for (const auto& d : list) WriteDeviceJson(json, d);
        json.endArray().endObject();
        Print(json.text() + "\n");
    } else {
        for (const auto& d : list) PrintDevice(d);
        // With --json an empty list is already told by the empty array, so the hint belongs to the
        // text form alone.
        if (list.empty()) std::fputs("no disks could be opened (disks usually need root or the disk group)\n", stderr);
    }
    return 0;
}

}  // namespace quendra::cli
