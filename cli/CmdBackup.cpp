#include <cstdio>

#include "cli/Json.h"
#include "cli/Output.h"
#include <fmt/format.h>

#include "cli/Errors.h"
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
        "[--allow-same-device] [--json]\n",
        kDeviceUsage);
    Args args(argc, argv, 2, kBackupOptions);
    auto usageError = [&](const std::string& text) {
        return UsageError(text, usage);
    };
    if (!args.ok()) return usageError(args.error());
    for (const auto& u : args.unknown()) return usageError("unknown option '" + u + "'");
    BackupRequest request;
    auto number = [&](const char* name, uint64_t& out, bool required) {
        auto v = args.value(name);
        if (!v) return !required;
        return args.number(name, out);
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
    if (args.positional().size() > used) return usageError("unexpected argument '" + args.positional()[used] + "'");
    request.sourceName = device.path;
    InstallCancelHandler();
    target.setLabel("Create Backup");
    BackupJob job(device, request, {}, args.flag("allow-same-device"));
    JobResult r = RunCommandJob(job, target);
    target.finishBar();
    if (args.flag("json")) {
        JsonWriter json;
        json.beginObject()
            .field("source", device.path)
            .field("start", request.sourceStart)
            .field("size", request.size)
            .field("to", request.destinationName)
            .field("destStart", request.destinationStart)
            .field("errors", uint64_t{target.count(LogLevel::Error)});
        json.key("stopped").boolean(Cancelled()).key("complete").boolean(r.succeeded()).endObject();
        Print(json.text() + "\n");
    }
    return r.succeeded() ? 0 : 1;
}

}  // namespace quendra::cli
