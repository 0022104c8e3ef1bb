/*
 * Opens a partition, resolves the given paths to entries and prints the statistics counted over
 * them.
 */
#include <cstdio>
#include <fmt/format.h>

#include "cli/Commands.h"
#include "cli/PartitionSession.h"
#include "cli/Output.h"

namespace quendra::cli {

int CmdStat(int argc, char** argv) {
    const std::string usage = fmt::format("usage: quendra stat {} {} [PATH...]\n", kDeviceUsage, kPartitionUsage);
    std::optional<Args> parsed = ParsePartitionArgs(argc, argv, "stat", {}, {}, usage);
    if (!parsed) return 2;
    const Args& args = *parsed;
    PartitionSession s;
    size_t used = 0;
    if (int status = s.open(args, "stat", used); status != 0) return status;
    std::vector<std::string> paths(args.positional().begin() + static_cast<std::ptrdiff_t>(used),
                                   args.positional().end());
    bool found = true;
    std::vector<EntryRef> entries = s.resolve(paths, found);
    Print(FormatStatistics(Statistics(entries, s.generation)) + "\n");
    // The counts are printed in either case, but a path that was not found or an error logged
    // during the analysis turns the status into 1.
    return found && s.target.count(LogLevel::Error) == 0 ? 0 : 1;
}

}  // namespace quendra::cli
