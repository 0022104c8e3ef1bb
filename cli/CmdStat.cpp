#include <cstdio>
#include <fmt/format.h>

#include "cli/Commands.h"
#include "cli/PartitionSession.h"

namespace quendra::cli {

int CmdStat(int argc, char** argv) {
    std::set<std::string> known = PartitionFlags();
    std::set<std::string> values = PartitionValueOptions();
    known.insert(values.begin(), values.end());
    Args args(argc, argv, 2, values);
    const std::string usage = fmt::format("usage: quendra stat {} {} [PATH...]\n", kDeviceUsage, kPartitionUsage);
    if (!args.ok() || !args.unknown(known).empty()) {
        for (const auto& u : args.unknown(known)) std::fprintf(stderr, "quendra stat: unknown option '%s'\n", u.c_str());
        if (!args.ok()) std::fprintf(stderr, "quendra stat: %s\n", args.error().c_str());
        std::fputs(usage.c_str(), stderr);
        return 2;
    }
    PartitionSession s;
    size_t used = 0;
    if (int status = s.open(args, "stat", used); status != 0) return status;
    std::vector<std::string> paths(args.positional().begin() + static_cast<std::ptrdiff_t>(used),
                                   args.positional().end());
    bool found = true;
    std::vector<EntryRef> entries = s.resolve(paths, found);
    std::fputs((FormatStatistics(Statistics(entries, s.generation)) + "\n").c_str(), stdout);
    return found ? 0 : 1;
}

}  // namespace quendra::cli
