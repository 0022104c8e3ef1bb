/*
 * Reads one partition sector by sector for lost file system metadata and prints what was counted,
 * followed by the device's partition list. Options and scan parameters are checked before the
 * device is opened, so a typing mistake costs no device access. The index, the file system and the
 * file for saving the scan are checked next, and the scan itself comes last. Text and JSON output
 * carry the same counts.
 */
#include <cstdio>
#include <fmt/format.h>

#include "cli/Commands.h"
#include "cli/Json.h"
#include "cli/PartitionJson.h"
#include "cli/Numbers.h"
#include "cli/PartitionSession.h"
#include "cli/ScanCli.h"
#include "cli/Output.h"
#include "cli/ScanInfoOptions.h"
#include "fs/SectorTests.h"

namespace quendra::cli {

namespace {

void WriteFound(JsonWriter& json, const ScanCounts& c) {
    json.key("found").beginObject();
    json.field("extInodeRuns", c.extInodeRuns).field("extDirBlocks", c.extDirBlocks);
    json.field("reiserLeafBlocks", c.reiserLeafBlocks).field("xfsInodeRuns", c.xfsInodeRuns);
    json.field("xfsDirBlocks", c.xfsDirBlocks).field("carvingHits", c.carvingHits);
    json.endObject();
}

}  // namespace

int CmdScan(int argc, char** argv) {
    const std::string usage = fmt::format("usage: quendra scan {} -p INDEX {} [--json]\n", kDeviceUsage, kScanUsage);
    std::set<std::string> values = DeviceValueOptions();
    values.insert("p");
    // The scan's own options are merged in from shared lists, so one added there is accepted here
    // without a change.
    for (const auto& v : ScanValueOptions()) values.insert(v);
    std::set<std::string> known = values;
    known.insert("json");
    for (const auto& f : ScanFlags()) known.insert(f);
    Args args(argc, argv, 2, values);
    std::vector<std::string> unknown = args.unknown(known);
    // Returns 2 so that callers can report and leave in one statement. An empty text prints just
    // the usage.
    auto usageError = [&](const std::string& text) {
        if (!text.empty()) std::fprintf(stderr, "quendra scan: %s\n", text.c_str());
        std::fputs(usage.c_str(), stderr);
        return 2;
    };
    if (!args.ok()) return usageError(args.error());
    // Leaves on the first pass, so only the first unknown option is named.
    for (const auto& u : unknown) return usageError("unknown option '" + u + "'");
    auto index = args.value("p");
    if (!index) return usageError("-p INDEX is required (see quendra partitions)");
    uint64_t i = 0;
    if (!ParseNumber(*index, NumberKind::Index, i)) return usageError("-p " + *index + ": expected a partition index");
    ScanParameters parameters;
    std::string error;
    if (!ScanParametersFromArgs(args, parameters, error)) return usageError(error);

    CliTarget target;
    DeviceRegistry devices;
    DeviceId id = 0;
    size_t used = 0;
    DeviceStatus status = DeviceFromArgs(args, devices, id, used, &target);
    if (status != DeviceStatus::Ok) return static_cast<int>(status);
    DeviceRecord& device = *devices.device(id);
    if (args.positional().size() > used) return usageError("unexpected argument '" + args.positional()[used] + "'");
    // Indexes count from 0: with 3 partitions, 0 to 2 pass and 3 is refused. This must precede the
    // access below.
    if (i >= device.partitions.size())
        return usageError(fmt::format("-p {}: the device has {} partition(s)", i, device.partitions.size()));
    const PartitionRecord& p = device.partitions[i];
    // A partition without a file system the scan can work on ends with a warning and status 1,
    // before anything is read for the scan.
    if (ScanFsOf(p) == FsKind::None) {
        SendLog(&target, "warning", "The file system is not correct", static_cast<uint8_t>(LogLevel::Warning));
        return 1;
    }

    // Settled before the scan, so that a long run is not spent on a result that may not be stored.
    if (!SaveScanTargetAllowed(args, device, target)) return 1;
    // Installed before the scan starts, so that a cancel request during it finds the handler in
    // place.
    InstallCancelHandler();
    CliScanResult run = RunCliScan(device, static_cast<size_t>(i), parameters, target);
    if (args.flag("json")) {
        JsonWriter json;
        json.beginObject();
        WriteFound(json, run.found);
        json.key("partitions").beginArray();
        // Goes through the device's list afresh after the scan, so partitions the scan added are
        // printed too. The reference p is not used past this point, as a growing list could leave
        // it dangling.
        for (size_t k = 0; k < device.partitions.size(); ++k) WritePartitionJson(json, device.partitions[k], k);
        json.endArray().endObject();
        Print(json.text() + "\n");
    } else {
        const ScanCounts& c = run.found;
        Print(fmt::format(
            "found: extInodeRuns {}, extDirBlocks {}, reiserLeafBlocks {}, xfsInodeRuns {}, "
            "xfsDirBlocks {}, carvingHits {}\n",
            c.extInodeRuns, c.extDirBlocks, c.reiserLeafBlocks, c.xfsInodeRuns, c.xfsDirBlocks, c.carvingHits));
        for (size_t k = 0; k < device.partitions.size(); ++k) {
            const PartitionRecord& q = device.partitions[k];
            Print(fmt::format("  {:>3}  {:<12} {:<9} origin {:<2} {:>14} {:>14}  {}\n", k, q.name, q.fileSystem,
                              q.originCode, q.start, q.size, q.label));
        }
    }
    // The results above are printed even when the run did not succeed, and only the status tells
    // the difference.
    return run.succeeded() ? 0 : 1;
}

}  // namespace quendra::cli
