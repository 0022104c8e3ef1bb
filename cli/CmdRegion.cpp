// quendra region: the window's "创建区域" on a device named on the command line; prints the
// record the region became.
#include <cstdio>
#include <fmt/format.h>

#include "cli/Errors.h"
#include "cli/Args.h"
#include "cli/CliTarget.h"
#include "cli/Commands.h"
#include "cli/DeviceOptions.h"
#include "cli/Json.h"
#include "cli/Numbers.h"
#include "cli/PartitionJson.h"
#include "cli/RegionOptions.h"
#include "cli/Output.h"
#include "devices/Discovery.h"

namespace quendra::cli {

int CmdRegion(int argc, char** argv) {
    const std::string usage = fmt::format("usage: quendra region {} --start BYTES --size BYTES [--json]\n", kDeviceUsage);
    Args args(argc, argv, 2, kRegionOptions);
    std::vector<std::string> unknown = args.unknown();
    uint64_t start = 0, size = 0;
    auto startText = args.value("start"), sizeText = args.value("size");
    bool numbers = startText && sizeText && args.number("start", start) && args.number("size", size);
    if (!args.ok() || !unknown.empty() || !numbers) {
        if (!args.ok()) return UsageError(args.error(), usage);
        if (!unknown.empty()) return UsageUnknown(unknown, usage);
        return UsageError("--start and --size are required, in bytes (decimal or 0x hex)", usage);
    }
    CliTarget target;
    DeviceRegistry devices;
    DeviceId id = 0;
    size_t used = 0;
    if (DeviceStatus s = DeviceFromArgs(args, devices, id, used, &target); s != DeviceStatus::Ok) return static_cast<int>(s);
    DeviceRecord& device = *devices.device(id);
    if (args.positional().size() > used)
        return UsageError("unexpected argument '" + TerminalSafe(args.positional()[used]) + "'", usage);
    if (DeviceStatus s = AddRegion(device, start, size, &target); s != DeviceStatus::Ok) return static_cast<int>(s);
    const size_t index = device.partitions.size() - 1;
    const PartitionRecord& r = device.partitions[index];
    if (args.flag("json")) {
        JsonWriter json;
        json.beginObject().field("device", device.displayName).key("region");
        WritePartitionJson(json, r, index);
        json.endObject();
        Print(json.text() + "\n");
    } else {
        Print(fmt::format("{}\n  label {}  file system {}  start {}  size {} ({})  block {}  sector {}\n", r.name,
                          r.label, r.fileSystem, r.start, r.size, FormatSize(static_cast<int64_t>(r.size)), r.blockSize,
                          r.sectorSize));
    }
    return target.count(LogLevel::Error) == 0 ? 0 : 1;
}

}  // namespace quendra::cli
