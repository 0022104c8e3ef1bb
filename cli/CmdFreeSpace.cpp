/*
 * Extracts the free space of one partition to a file. CmdFreeSpace checks the options before it
 * opens a device, then checks what needs the open device: leftover arguments, the partition index
 * and the file system. A FreeSpaceJob does the extraction and RunCommandJob runs it. Usage errors
 * end with 2, an unsupported file system or a failed job with 1, and a device that does not open
 * with its DeviceStatus value.
 */
#include <cstdio>
#include <fmt/format.h>

#include "cli/Args.h"
#include "cli/CliTarget.h"
#include "cli/Commands.h"
#include "cli/DeviceOptions.h"
#include "cli/Numbers.h"
#include "cli/PartitionSession.h"
#include "fs/FreeSpace.h"

namespace quendra::cli {

int CmdFreeSpace(int argc, char** argv) {
    const std::string usage =
        fmt::format("usage: quendra freespace {} -p INDEX --out FILE [--keep-layout] [--allow-same-device]\n",
                    kDeviceUsage);
    std::set<std::string> values = DeviceValueOptions();
    values.insert({"p", "out"});
    // Options that take a value go in both sets, plain flags in known alone, so that Args does not
    // take the word after a flag as its value.
    std::set<std::string> known = values;
    known.insert({"keep-layout", "allow-same-device"});
    Args args(argc, argv, 2, values);
    auto usageError = [&](const std::string& text) {
        std::fprintf(stderr, "quendra freespace: %s\n", text.c_str());
        std::fputs(usage.c_str(), stderr);
        return 2;
    };
    if (!args.ok()) return usageError(args.error());
    // Returns in the first pass, so one unknown option is named even when there are several.
    for (const auto& u : args.unknown(known)) return usageError("unknown option '" + u + "'");
    auto index = args.value("p");
    if (!index) return usageError("-p INDEX is required (see quendra partitions)");
    uint64_t i = 0;
    if (!ParseNumber(*index, NumberKind::Index, i)) return usageError("-p " + *index + ": expected a partition index");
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
    // Indexes start at 0: with 3 partitions 0 to 2 pass, and with none each index is refused
    // before the access below.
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
    return r.succeeded() ? 0 : 1;
}

}  // namespace quendra::cli
