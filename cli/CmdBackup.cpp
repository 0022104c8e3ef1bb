/*
 * Turns the backup options into a request, opens the source device and runs the backup as a job
 * under a progress bar. What can be judged from the options alone is checked first, so such a
 * usage error returns 2 before a device is looked up; surplus positional arguments can only be
 * found once the lookup says how many it used. A device lookup that fails ends the command with
 * its own status, and the job's result gives 0 or 1.
 */
#include <cstdio>
#include <fmt/format.h>

#include "cli/Args.h"
#include "cli/CliTarget.h"
#include "cli/Commands.h"
#include "cli/DeviceOptions.h"
#include "cli/Numbers.h"
#include "cli/PartitionSession.h"
#include "devices/Backup.h"

namespace quendra::cli {

int CmdBackup(int argc, char** argv) {
    const std::string usage = fmt::format(
        "usage: quendra backup {} --start BYTES --size BYTES --to DEST [--dest-start BYTES] [--new] "
        "[--allow-same-device]\n",
        kDeviceUsage);
    std::set<std::string> values = DeviceValueOptions();
    values.insert({"start", "size", "to", "dest-start"});
    std::set<std::string> known = values;
    known.insert({"new", "allow-same-device"});
    Args args(argc, argv, 2, values);
    auto usageError = [&](const std::string& text) {
        std::fprintf(stderr, "quendra backup: %s\n", text.c_str());
        std::fputs(usage.c_str(), stderr);
        return 2;
    };
    if (!args.ok()) return usageError(args.error());
    for (const auto& u : args.unknown(known)) return usageError("unknown option '" + u + "'");
    BackupRequest request;
    // False means a usage error: a required option is missing, or ParseNumber rejects the text. An
    // optional one left out returns true and leaves the request's default in place.
    auto number = [&](const char* name, uint64_t& out, bool required) {
        auto v = args.value(name);
        if (!v) return !required;
        return ParseNumber(*v, NumberKind::Bytes, out);
    };
    if (!number("start", request.sourceStart, true)) return usageError("--start BYTES is required (a byte count)");
    if (!number("size", request.size, true) || request.size == 0)
        return usageError("--size BYTES is required (a byte count above 0)");
    if (!number("dest-start", request.destinationStart, false)) return usageError("--dest-start: expected a byte count");
    auto to = args.value("to");
    if (!to || to->empty()) return usageError("--to DEST is required");
    request.destinationName = *to;
    request.newFile = args.flag("new") ? 1 : 0;

    CliTarget target;
    DeviceRegistry devices;
    DeviceId id = 0;
    size_t used = 0;
    DeviceStatus status = DeviceFromArgs(args, devices, id, used, &target);
    if (status != DeviceStatus::Ok) return static_cast<int>(status);
    DeviceRecord& device = *devices.device(id);
    // used is how many positional arguments went into naming the device, so the first surplus one
    // sits at index used.
    if (args.positional().size() > used) return usageError("unexpected argument '" + args.positional()[used] + "'");
    request.sourceName = device.path;
    InstallCancelHandler();
    target.setLabel("Create Backup");
    BackupJob job(device, request, {}, args.flag("allow-same-device"));
    JobResult r = RunCommandJob(job, target);
    target.finishBar();
    return r.succeeded() ? 0 : 1;
}

}  // namespace quendra::cli
