#pragma once
// What the partition commands (ls, save, cat, stat) share: the device and partition named on
// the command line, the analysis options, the display filter, and the analysis itself with
// the log lines the GUI writes around it.
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/Args.h"
#include "cli/CliTarget.h"
#include "cli/DeviceOptions.h"
#include "fs/AnalysePartition.h"
#include "fs/AnalysisOptions.h"

namespace quendra::cli {

inline constexpr const char* kPartitionUsage =
    "[-p INDEX] [--quickscan] [--scan [--save-scan FILE]] [--repair] [--utf8] [--ansi-codepage NAME] [--no-source LIST] [--deleted] [--normal] [--min-size N] [--max-size N] "
    "[--from DATE] [--to DATE] [--ext EXT | --name NAME | --name-contains TEXT]";

// Parses a partition command's arguments by its declaration. On a usage error it prints the
// problem and usage on stderr and returns nothing.
std::optional<Args> ParsePartitionArgs(int argc, char** argv, const char* command, const OptionList& options,
                                       const std::string& usage);

// --no-source inode,journal,leftover-extents,slack,older-generation (given once or more): the sources of deleted
// entries the analysis leaves out. False with a message on an unknown name.
bool SourcesFromArgs(const Args& args, AnalysisOptions& options, std::string& error);

// The filter of the command line. Without any filter option nothing is hidden (generation 0);
// with one, the settings are applied as the settings panel's "确定" would (generation 1).
// False with a message on a malformed value.
bool FilterFromArgs(const Args& args, FilterSettings& settings, uint32_t& generation, std::string& error);

// Dates: Unix seconds, YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS, read as UTC like the times shown; a
// bare --to date means its end. (Sizes are read by cli/Numbers.h.)
bool ParseDate(const std::string& text, bool endOfDay, uint64_t& seconds);

class PartitionSession {
public:
    PartitionSession();
    ~PartitionSession();
    PartitionSession(const PartitionSession&) = delete;
    PartitionSession& operator=(const PartitionSession&) = delete;

    // Builds the device, picks the partition, analyses and marks it. Returns the exit status
    // (0 when the tree is ready). positionalUsed: the leading positional arguments that named
    // the device.
    int open(const Args& args, const char* command, std::size_t& positionalUsed);

    // The entries named by paths ("Root/dir/file"), or both top-level entries when paths is
    // empty; an unknown path is logged and makes ok false.
    std::vector<EntryRef> resolve(const std::vector<std::string>& paths, bool& ok);

    // Called by open once the device and partition are known, before the analysis; a non-zero
    // status ends open with it (a command's checks that need the device, made before the wait).
    std::function<int()> beforeAnalysis;
    // Called by open once the device has taken its positional arguments (positionalUsed),
    // before any scan or analysis: a non-zero status ends open with it, so a stray argument
    // is refused before the operator waits for the analysis.
    std::function<int(std::size_t positionalUsed)> checkArguments;

    CliTarget target;
    DeviceRegistry devices;          // the device named on the command line (and a volume's members)
    DeviceRecord* device = nullptr;  // set by open
    PartitionRecord* partition = nullptr;
    AnalysisContext ctx;
    FsKind kind = FsKind::None;
    FilterSettings filter;
    uint32_t generation = 0;
};

// JSON and listing names of the entry kinds.
const char* KindName(uint8_t kind);

// A Ctrl-C sets the cancel flag once (the engines stop between units and keep what they have);
// a second one ends the program.
void InstallCancelHandler();

}  // namespace quendra::cli
