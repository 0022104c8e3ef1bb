#include <cstdio>
#include <cstring>
#include <iterator>

#include "cli/Commands.h"

using namespace quendra::cli;

namespace {
const Command kCommands[] = {
    {"devices", "devices [--json]", CmdDevices},
    {"partitions", "partitions [--json] IMAGE...", CmdPartitions},
    {"ls", "ls [--json] IMAGE -p INDEX [FILTER...]", CmdLs},
    {"save", "save IMAGE -p INDEX --out DIR [--skip-same-name] [--repair-names] [--symlinks-as-files] [FILTER...] [PATH...]", CmdSave},
    {"cat", "cat IMAGE -p INDEX PATH", CmdCat},
    {"stat", "stat IMAGE -p INDEX [FILTER...] [PATH...]", CmdStat},
    {"quickscan", "quickscan IMAGE [-p INDEX] [--json]", CmdQuickScan},
    {"raid-grid", "raid-grid [--json] [--save FILE.qxd] (--raid-type T [RAID OPTIONS] | --raid-config FILE.qxd) (--member M... | --members N)", CmdRaidGrid},
    {"raid-detect", "raid-detect [--json] [--save FILE.qxd] MEMBER...", CmdRaidDetect},
    {"scan", "scan IMAGE -p INDEX [--carve TYPE,...|--carve-all] [--save-scan FILE] [--json]", CmdScan},
    {"carve", "carve IMAGE [-p INDEX] [--types JPG,PNG,...|--all] [--json] [--out DIR] [--exact]", CmdCarve},
};

void Usage(FILE* out) {
    std::fputs("usage: quendra COMMAND [OPTIONS]\ncommands:\n", out);
    for (const auto& c : kCommands) std::fprintf(out, "  quendra %s\n", c.usage);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        Usage(stderr);
        return 2;
    }
    if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "help") || !std::strcmp(argv[1], "-h")) {
        Usage(stdout);
        return 0;
    }
    for (const auto& c : kCommands)
        if (!std::strcmp(argv[1], c.name)) return c.run(argc, argv);
    std::fprintf(stderr, "quendra: unknown command '%s'\n", argv[1]);
    Usage(stderr);
    return 2;
}
