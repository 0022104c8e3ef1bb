// quendra region: the window's "创建区域" on a device named on the command line; prints the
// record the region became.
#include <cstdio>
#include <fmt/format.h>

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

// Checks the command line, then finds the device, adds the region to it and prints the record.
// Exit status 2 means wrong usage, a device or region failure returns its DeviceStatus as the
// status, and 1 means an error was logged although the record was printed.
int CmdRegion(int argc, char** argv) {
    const std::string usage = fmt::format("usage: quendra region {} --start BYTES --size BYTES [--json]\n", kDeviceUsage);
    std::set<std::string> values = DeviceValueOptions();
    values.insert({"start", "size"});
    // json goes into known but not into values, so it is accepted as a flag and does not swallow
    // the argument after it.
    std::set<std::string> known = values;
    known.insert("json");
    Args args(argc, argv, 2, values);
    std::vector<std::string> unknown = args.unknown(known);
    uint64_t start = 0, size = 0;
    auto startText = args.value("start"), sizeText = args.value("size");
    // The tests stop at the first failure, so neither optional is dereferenced while empty.
    bool numbers = startText && sizeText && ParseNumber(*startText, NumberKind::Bytes, start) &&
                   ParseNumber(*sizeText, NumberKind::Bytes, size);
    if (!args.ok() || !unknown.empty() || !numbers) {
        if (!args.ok()) std::fprintf(stderr, "quendra region: %s\n", args.error().c_str());
        for (const auto& u : unknown) std::fprintf(stderr, "quendra region: unknown option '%s'\n", u.c_str());
        // Printed only when nothing else was wrong, so that a misspelt option is not also reported
        // as a missing number.
        if (args.ok() && unknown.empty())
            std::fputs("quendra region: --start and --size are required, in bytes (decimal or 0x hex)\n", stderr);
        std::fputs(usage.c_str(), stderr);
        return 2;
    }
    CliTarget target;
    DeviceRegistry devices;
    DeviceId id = 0;
    size_t used = 0;
    if (DeviceStatus s = DeviceFromArgs(args, devices, id, used, &target); s != DeviceStatus::Ok) return static_cast<int>(s);
    DeviceRecord& device = *devices.device(id);
    // How many positional arguments name the device is known only after DeviceFromArgs has set
    // used, so leftovers are refused here and not with the options above.
    if (args.positional().size() > used) {
        std::fputs(usage.c_str(), stderr);
        return 2;
    }
    if (DeviceStatus s = AddRegion(device, start, size, &target); s != DeviceStatus::Ok) return static_cast<int>(s);
    // The new region is the last record: on a device that had 2 partitions it gets index 2.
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
    // Errors logged to the target on the way make the command fail even though a record was
    // printed.
    return target.count(LogLevel::Error) == 0 ? 0 : 1;
}

}  // namespace quendra::cli
