#include <cstdio>
#include <fmt/format.h>

#include "cli/Errors.h"
#include "cli/Args.h"
#include "cli/CliTarget.h"
#include "cli/Commands.h"
#include "cli/DeviceOptions.h"
#include "cli/Numbers.h"
#include "cli/PartitionSession.h"
#include "fs/FreeSpace.h"

#include <filesystem>

#include "cli/Json.h"
#include "cli/Output.h"

namespace quendra::cli {

int CmdFreeSpace(int argc, char** argv) {
    const std::string usage =
        fmt::format("usage: quendra freespace {} -p INDEX --out FILE [--keep-layout] [--allow-same-device] [--json]\n",
                    kDeviceUsage);
    Args args(argc, argv, 2, kFreeSpaceOptions);
    auto usageError = [&](const std::string& text) {
        return UsageError(text, usage);
    };
    if (!args.ok()) return usageError(args.error());
    for (const auto& u : args.unknown()) return usageError("unknown option '" + u + "'");
    auto index = args.value("p");
    if (!index) return usageError("-p INDEX is required (see quendra partitions)");
    uint64_t i = 0;
    if (!args.number("p", i)) return usageError("-p " + *index + ": expected a partition index");
    auto out = args.value("out");
    if (!out || out->empty()) return usageError("--out FILE is required");

    CliTarget target;
    DeviceRegistry devices;
    DeviceId id = 0;
    size_t used = 0;
    DeviceStatus status = DeviceFromArgs(args, devices, id, used, &target);
    if (status != DeviceStatus::Ok) return static_cast<int>(status);
    DeviceRecord& device = *devices.device(id);
    if (args.positional().size() > used) return usageError("unexpected argument '" + args.positional()[used] + "'");
    if (i >= device.partitions.size())
        return usageError(fmt::format("-p {}: the device has {} partition(s)", i, device.partitions.size()));
    const PartitionRecord& p = device.partitions[i];
    if (!HasFreeSpaceMap(p.fileSystem)) {
        SendLog(&target, "error",
                fmt::format("Extract free space: {} holds {}; free space is read from Ext2/3/4, ReiserFS and XFS only",
                            p.name, p.fileSystem),
                static_cast<uint8_t>(LogLevel::Error));
        return 1;
    }
    InstallCancelHandler();
    target.setLabel("Extract free space");
    FreeSpaceJob job(device, p, *out, args.flag("keep-layout") ? FreeSpaceMode::KeepLayout : FreeSpaceMode::Packed,
                     args.flag("allow-same-device"));
    JobResult r = RunCommandJob(job, target);
    target.finishBar();
    if (args.flag("json")) {
        // What is on disk now: the file, or the partial one a stopped layout keeps.
        std::error_code ec;
        std::string written = *out;
        if (!std::filesystem::exists(written, ec)) written += ".partial";
        const uint64_t bytes = std::filesystem::exists(written, ec) ? std::filesystem::file_size(written, ec) : 0;
        JsonWriter json;
        json.beginObject()
            .field("partition", i)
            .field("out", std::filesystem::exists(written, ec) ? written : std::string())
            .field("layout", args.flag("keep-layout") ? "keep-layout" : "packed")
            .field("bytes", ec ? uint64_t{0} : bytes)
            .field("errors", uint64_t{target.count(LogLevel::Error)});
        json.key("stopped").boolean(Cancelled()).key("complete").boolean(r.succeeded()).endObject();
        Print(json.text() + "\n");
    }
    return r.succeeded() ? 0 : 1;
}

}  // namespace quendra::cli
