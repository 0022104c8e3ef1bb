#pragma once
// The options of every command, declared once: the parser takes its value options and its
// known names from here, `CMD --help`, the manual pages and the bash completion their lines.
// An option a command accepts is therefore always documented. Adding one is one line in
// Options.cpp (in the command's own group or a shared one).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/Numbers.h"

namespace quendra::cli {

enum class ValueKind : uint8_t {
    Flag,     // no value
    Index,    // a partition index (NumberKind::Index)
    Count,    // a count (NumberKind::Count)
    Bytes,    // a byte position or size, with K, M, G, T (NumberKind::Bytes)
    Path,     // a file or device
    List,     // comma-separated names
    Text,     // anything else the command reads itself (dates, START:SIZE, names)
    Operand,  // a positional argument, documented only
    Note,     // a line of text between the options, documented only
};

struct OptionSpec {
    const char* name;  // without dashes: "p" is -p, "raid-type" is --raid-type; nullptr for Operand/Note
    ValueKind kind;
    // The help's left column ("-p INDEX"); nullptr: explained on the line before, as
    // "--min-size N, --max-size N" does for --max-size.
    const char* term;
    const char* help;  // lines separated by '\n'
};

struct OptionGroup {
    const char* heading;  // "device:", or nullptr
    std::span<const OptionSpec> options;
};

using OptionList = std::span<const OptionGroup* const>;

// "-p" or "--name".
std::string Spelling(const OptionSpec& o);
inline bool TakesValue(ValueKind k) { return k != ValueKind::Flag && k != ValueKind::Operand && k != ValueKind::Note; }
inline bool IsOption(const OptionSpec& o) { return o.name != nullptr; }
// The declaration of name in options, or nullptr. The first one wins (hexdump's --offset
// before the RAID one).
const OptionSpec* FindOption(const OptionList& options, std::string_view name);
// The number kind of a numeric value kind.
std::optional<NumberKind> NumberKindOf(ValueKind k);

// The option lines of the help, groups in order, each under its heading.
std::string OptionHelpText(const OptionList& options);
// Every option spelled as typed, in declaration order, once each.
std::vector<std::string> OptionSpellings(const OptionList& options);

// Each command's options.
extern const OptionList kDevicesOptions;
extern const OptionList kPartitionsOptions;
extern const OptionList kLsOptions;
extern const OptionList kSaveOptions;
extern const OptionList kCatOptions;
extern const OptionList kStatOptions;
extern const OptionList kQuickScanOptions;
extern const OptionList kRaidGridOptions;
extern const OptionList kRaidDetectOptions;
extern const OptionList kScanOptions;
extern const OptionList kCarveOptions;
extern const OptionList kRegionOptions;
extern const OptionList kHexdumpOptions;
extern const OptionList kBackupOptions;
extern const OptionList kFreeSpaceOptions;

}  // namespace quendra::cli
