/*
 * Runs a quick scan over a device, or with one partition selected, and prints the device with what
 * was found. CmdQuickScan and QuickScanOption share Scan, which runs the job and reports whether
 * it succeeded; the results are read back from the DeviceRecord the job was given. CmdQuickScan
 * settles arguments, partition and save target before the scan, then saves, then prints. A failed
 * scan or save turns the exit status to 1 but does not hold back the listing.
 */
#include <cstdio>
#include <fmt/format.h>

#include "cli/Args.h"
#include "cli/Commands.h"
#include "cli/ScanInfoOptions.h"
#include "cli/DeviceOptions.h"
#include "cli/Json.h"
#include "cli/Numbers.h"
#include "cli/PartitionJson.h"
#include "cli/PartitionSession.h"
#include "cli/QuickScanCli.h"
#include "cli/Output.h"
#include "devices/Discovery.h"
#include "scan/QuickScanJob.h"

namespace quendra::cli {

namespace {

// A scan with unreadable chunks or a Stop request does not end as a clean one.
bool Scan(DeviceRecord& device, const PartitionRecord* selected, CliTarget& target) {
    InstallCancelHandler();
    target.setLabel("Quick scan");
    QuickScanJob job(device, selected);
    JobResult result = RunCommandJob(job, target);
    target.finishBar();
    return result.succeeded();
}

}  // namespace

// Entry for other commands: the null pointer says that no partition was selected. A false result
// leaves it to the caller to go on or stop.
bool QuickScanOption(DeviceRecord& device, CliTarget& target) { return Scan(device, nullptr, target); }

int CmdQuickScan(int argc, char** argv) {
    const std::string usage =
        fmt::format("usage: quendra quickscan {} [-p INDEX] [--save-scan FILE] [--json]\n", kDeviceUsage);
    std::set<std::string> values = DeviceValueOptions();
    values.insert("p");
    values.insert(SaveScanValueOptions().begin(), SaveScanValueOptions().end());
    std::set<std::string> known = values;
    known.insert({"json", "allow-same-device"});
    Args args(argc, argv, 2, values);
    std::vector<std::string> unknown = args.unknown(known);
    if (!args.ok() || !unknown.empty()) {
        if (!args.ok()) std::fprintf(stderr, "quendra quickscan: %s\n", args.error().c_str());
        for (const auto& u : unknown) std::fprintf(stderr, "quendra quickscan: unknown option '%s'\n", u.c_str());
        std::fputs(usage.c_str(), stderr);
        return 2;
    }
    uint64_t index = 0;
    // Without -p the index stays 0, which is also a valid partition. The code below therefore asks
    // again whether -p was given instead of testing the number.
    if (auto p = args.value("p"); p && !ParseNumber(*p, NumberKind::Index, index)) {
        std::fprintf(stderr, "quendra quickscan: -p %s: expected a partition index\n%s", p->c_str(), usage.c_str());
        return 2;
    }
    CliTarget target;
    DeviceRegistry devices;
    DeviceId id = 0;
    size_t used = 0;
    DeviceStatus status = DeviceFromArgs(args, devices, id, used, &target);
    if (status != DeviceStatus::Ok) return static_cast<int>(status);
    DeviceRecord& device = *devices.device(id);
    if (args.positional().size() > used) {
        std::fputs(usage.c_str(), stderr);
        return 2;
    }
    // Points into device.partitions, so it holds only as long as that vector is not reallocated.
    // It is set after the device is open and is not used once Scan returns.
    const PartitionRecord* selected = nullptr;
    if (args.value("p")) {
        if (index >= device.partitions.size()) {
            SendLog(&target, "usage",
                    fmt::format("quendra quickscan: -p {}: the device has {} partition(s)", index,
                                device.partitions.size()),
                    static_cast<uint8_t>(LogLevel::Error));
            return 2;
        }
        selected = &device.partitions[index];
    }
    // Asked before the scan, so that a refused target does not cost a whole scan first.
    if (!SaveScanTargetAllowed(args, device, target)) return 1;
    bool ok = Scan(device, selected, target);
    // The finds are printed even after a stop (they are what the scan got to); no scan file is.
    if (args.value("save-scan") && !SaveScanIfAsked(args, device, target)) ok = false;
    if (args.flag("json")) {
        JsonWriter json;
        json.beginObject().key("devices").beginArray();
        WriteDeviceJson(json, device);
        json.endArray().endObject();
        Print(json.text());
        Print("\n");
    } else {
        // The braces make a list of one record, the form the table printer takes.
        PrintDeviceTable({device});
    }
    return ok ? 0 : 1;
}

}  // namespace quendra::cli
