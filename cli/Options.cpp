/*
 * Holds the option tables of the quendra commands and the lookups that read them. A row gives an
 * option's name, the kind of its value and its help text; rows form groups, and a command's list
 * points to its own group first, then to the shared ones it takes. FindOption, OptionHelpText and
 * OptionSpellings walk a list in that order, so the order decides both the help layout and which
 * of two rows with the same name is used. The tables are compile-time constants, so pointers and
 * spans into them stay valid for the whole run.
 */
#include "cli/Options.h"

#include <fmt/format.h>

#include <algorithm>

namespace quendra::cli {

namespace {

using K = ValueKind;

// Shared by several commands; a command's list names the groups it takes, in help order.

constexpr OptionSpec kRaid[] = {
    {"raid-type", K::Text, "--raid-type 0|4|5|6|hp", "a virtual RAID of that type (hp: HP double cycle)"},
    {"rotation", K::Text, "--rotation ls|la|rs|ra", "parity rotation: left/right, symmetric/asymmetric"},
    {"block", K::Bytes, "--block SIZE", "stripe unit, a power of two from 512 to 32M"},
    {"offset", K::Bytes, "--offset BYTES", "where the array's data starts on each member"},
    {"hp-repeat", K::Count, "--hp-repeat N", "rows of one cycle with --raid-type hp"},
    {"member", K::Path, "--member PATH|missing", "a member in array order; missing marks a lost one"},
    {"raid-config", K::Path, "--raid-config FILE.qxd", "the layout of a saved RAID configuration instead"},
};
// Without a heading, OptionHelpText prints these rows straight on under whatever came before: in
// the "device:" section where the list puts kDeviceGroup ahead of it, below the command's own rows
// for the RAID grid.
constexpr OptionGroup kRaidGroup{nullptr, kRaid};

// IMAGE has no name, so FindOption and OptionSpellings pass over it and only the help shows it.
// --volume and --region are Text although they hold numbers: their values join several parts with
// colons, which no single NumberKind covers.
constexpr OptionSpec kDevice[] = {
    {nullptr, K::Operand, "IMAGE", "an image file or a block device (read only, never written)"},
    {"volume", K::Text, "--volume DEVICE:START:LENGTH",
     "a piece of a logical volume (bytes, decimal or 0x hex);\nrepeat in order to join several pieces"},
    {"lv", K::Text, "--lv VG/LV",
     "a logical volume of the LVM2 physical volumes given as the\nleading IMAGEs (and the --volume or RAID device); quendra\npartitions lists each as a device named VG/LV"},
    {"region", K::Text, "--region START:SIZE",
     "add a region (bytes, decimal or 0x hex) to the device's\npartitions, as \"创建区域\" does; repeatable"},
};
constexpr OptionGroup kDeviceGroup{"device:", kDevice};

constexpr OptionSpec kScanInfo[] = {
    {"scan-info", K::Path, "--scan-info FILE",
     "open this scan information (.qxscn) for the device first, as\n\"打开扫描信息\" does; repeat to merge several files"},
};
constexpr OptionGroup kScanInfoGroup{nullptr, kScanInfo};

// allow-same-device is accepted here but gets no line of its own: its term is null and the text of
// --save-scan explains it. Its help is null too, so OptionHelpText has to test the term before it
// touches the help. carve, carve-all, exact and save-scan depend on --scan; PartitionSession::open
// refuses them without it.
constexpr OptionSpec kPartition[] = {
    {"p", K::Index, "-p INDEX",
     "the partition, numbered as quendra partitions lists them;\nwith one --region and no -p, the region"},
    {"quickscan", K::Flag, "--quickscan",
     "search the whole device for lost file systems first; -p\nthen also counts the finds (as quendra quickscan lists them)"},
    {"scan", K::Flag, "--scan", "scan the partition sector by sector first and use its copy"},
    {"save-scan", K::Path, "--save-scan FILE",
     "with --scan, save the scan information into FILE (with\n--allow-same-device also on the source's own disk)"},
    {"allow-same-device", K::Flag, nullptr, nullptr},
    {"carve", K::List, "--carve TYPE,...", "with --scan, also look for files of these types by their signatures"},
    {"carve-all", K::Flag, "--carve-all", "with --scan, also look for files of every type with a signature"},
    {"exact", K::Flag, "--exact", "with --carve, carved files end where their own structure ends"},
    {"repair", K::Flag, "--repair", "rebuild the group list instead of trusting the descriptors"},
    {"utf8", K::Flag, "--utf8", "decode names as UTF-8"},
    {"ansi-codepage", K::Text, "--ansi-codepage NAME",
     "decode names that are not UTF-8 with this code page\n(default CP936)"},
    {"no-source", K::List, "--no-source LIST",
     "leave out deleted entries found by these sources:\ninode, journal, leftover-extents, slack (repeatable)"},
};
constexpr OptionGroup kPartitionGroup{"partition and analysis:", kPartition};

// The first row of a pair of bounds explains both, so max-size and to have null terms yet are
// still found and spelled. Dates are Text because ParseDate takes several forms. FilterFromArgs
// turns the rows into one FilterSettings and refuses more than one of ext, name and name-contains.
constexpr OptionSpec kFilter[] = {
    {"deleted", K::Flag, "--deleted", "deleted entries"},
    {"normal", K::Flag, "--normal", "entries that are not deleted (neither flag: both)"},
    {"min-size", K::Bytes, "--min-size N, --max-size N", "size bounds in bytes, or N with K, M, G or T"},
    {"max-size", K::Bytes, nullptr, nullptr},
    {"from", K::Text, "--from DATE, --to DATE",
     "modification time bounds: Unix seconds, YYYY-MM-DD or\nYYYY-MM-DDTHH:MM:SS (UTC); a bare --to date means its end"},
    {"to", K::Text, nullptr, nullptr},
    {"ext", K::Text, "--ext EXT", "names with this extension"},
    {"name", K::Text, "--name NAME", "names equal to NAME"},
    {"name-contains", K::Text, "--name-contains TEXT", "names containing TEXT (one of --ext, --name, --name-contains)"},
};
constexpr OptionGroup kFilterGroup{"filter (only the entries it shows are listed, counted or saved):", kFilter};

// Copied into the tables of commands whose JSON needs no further words; the others declare a json
// row with their own text instead.
constexpr OptionSpec kJson{"json", K::Flag, "--json", "one JSON document on standard output"};

// Each command's own options, then its list.

constexpr OptionSpec kDevicesOwn[] = {kJson};
constexpr OptionGroup kDevicesGroup{nullptr, kDevicesOwn};
constexpr const OptionGroup* kDevicesList[] = {&kDevicesGroup};

// Repeats quickscan, save-scan and allow-same-device rather than taking kPartitionGroup, which
// would also bring -p, the scan and the name decoding options. Here allow-same-device has a term
// and so gets its own help line.
constexpr OptionSpec kPartitionsOwn[] = {
    kJson,
    {"quickscan", K::Flag, "--quickscan", "search each device for lost file systems first and list the finds"},
    {"save-scan", K::Path, "--save-scan FILE", "with one device, save its scan information into FILE (.qxscn)"},
    {"allow-same-device", K::Flag, "--allow-same-device", "allow FILE on the source's own disk (default: refused)"},
};
constexpr OptionGroup kPartitionsGroup{nullptr, kPartitionsOwn};
constexpr const OptionGroup* kPartitionsList[] = {&kPartitionsGroup, &kDeviceGroup, &kRaidGroup, &kScanInfoGroup};

constexpr OptionSpec kLsOwn[] = {kJson};
constexpr OptionGroup kLsGroup{nullptr, kLsOwn};
constexpr const OptionGroup* kLsList[] = {&kLsGroup,       &kDeviceGroup,    &kRaidGroup,
                                          &kScanInfoGroup, &kPartitionGroup, &kFilterGroup};

// allow-same-device also stands in kPartition, which the save list takes later. FindOption returns
// this row, the help shows only this one because the other has no term, and OptionSpellings gives
// the name once. One flag thus answers for both DIR and the --save-scan file.
constexpr OptionSpec kSaveOwn[] = {
    {"out", K::Path, "--out DIR", "destination folder, created when missing"},
    {"skip-same-name", K::Flag, "--skip-same-name",
     "skip a file whose name exists in DIR (default: number it,\nphoto.jpg becomes photo#0.jpg)"},
    {"repair-names", K::Flag, "--repair-names",
     "repair every name as FAT, exFAT and NTFS need it, on any\ndestination: / \\ : * ? \" < > | and control characters,\n"
     "trailing dots and blanks become #, and CON, NUL, COM1 ...\nget # after them (default: names as they are, repaired\n"
     "only where the destination cannot store them, such as a\nFAT, exFAT or NTFS stick; each repaired name is logged)"},
    {"symlinks-as-files", K::Flag, "--symlinks-as-files",
     "save a symbolic link as a file holding its target (default: a\nlink with the stored target, never followed)"},
    {"keep-partial", K::Flag, "--keep-partial",
     "keep a file that was interrupted or failed to write as\nNAME.partial with the bytes really written (default: remove it)"},
    {"allow-same-device", K::Flag, "--allow-same-device",
     "allow DIR on a file system of the source's own disk (default:\nrefused, since it can overwrite what is being recovered)"},
    {"writers", K::Count, "--writers N",
     "threads saving folders side by side (default: one per core,\nat most 8)"},
    {"json", K::Flag, "--json",
     "a JSON summary on standard output: files saved, failed and\nskipped, bytes written, errors, the files not saved whole"},
    {nullptr, K::Operand, "PATH", "an entry as ls shows it, e.g. Root/docs/a.txt"},
};
constexpr OptionGroup kSaveGroup{nullptr, kSaveOwn};
constexpr const OptionGroup* kSaveList[] = {&kSaveGroup,     &kDeviceGroup,    &kRaidGroup,
                                            &kScanInfoGroup, &kPartitionGroup, &kFilterGroup};

// There is no json row here or in the shared groups of the cat list, so FindOption returns null
// for it.
constexpr OptionSpec kCatOwn[] = {
    {nullptr, K::Operand, "PATH", "the entry as ls shows it, e.g. Root/docs/a.txt"},
};
constexpr OptionGroup kCatGroup{nullptr, kCatOwn};
constexpr const OptionGroup* kCatList[] = {&kCatGroup,      &kDeviceGroup,    &kRaidGroup,
                                           &kScanInfoGroup, &kPartitionGroup, &kFilterGroup};

constexpr OptionSpec kStatOwn[] = {
    {"json", K::Flag, "--json",
     "one JSON document: the counts, and each named entry with its\nexact size in bytes, times and id"},
    {nullptr, K::Operand, "PATH", "an entry as ls shows it"},
};
constexpr OptionGroup kStatGroup{nullptr, kStatOwn};
constexpr const OptionGroup* kStatList[] = {&kStatGroup,     &kDeviceGroup,    &kRaidGroup,
                                            &kScanInfoGroup, &kPartitionGroup, &kFilterGroup};

constexpr OptionSpec kQuickScanOwn[] = {
    {"p", K::Index, "-p INDEX", "search only the range of that partition"},
    {"save-scan", K::Path, "--save-scan FILE", "save the scan information with the finds into FILE (.qxscn)"},
    {"allow-same-device", K::Flag, "--allow-same-device", "allow FILE on the source's own disk (default: refused)"},
    kJson,
};
constexpr OptionGroup kQuickScanGroup{nullptr, kQuickScanOwn};
constexpr const OptionGroup* kQuickScanList[] = {&kQuickScanGroup, &kDeviceGroup, &kRaidGroup, &kScanInfoGroup};

// members is a count, while member from kRaidGroup names one disk. Both can stand in one list
// because FindOption compares whole names and takes no abbreviations.
constexpr OptionSpec kRaidGridOwn[] = {
    kJson,
    {"save", K::Path, "--save FILE.qxd", "also save the grid and parameters as a RAID configuration"},
    {"allow-same-device", K::Flag, "--allow-same-device", "allow FILE.qxd on a member's own disk (never on a member)"},
    {"members", K::Count, "--members N", "the member count, when no --member is named"},
};
constexpr OptionGroup kRaidGridGroup{nullptr, kRaidGridOwn};
constexpr const OptionGroup* kRaidGridList[] = {&kRaidGridGroup, &kRaidGroup};

// Members are operands here and the list leaves out kRaidGroup, so --member, --block and
// --rotation are not known names for this command.
constexpr OptionSpec kRaidDetectOwn[] = {
    kJson,
    {"save", K::Path, "--save FILE.qxd", "also save them as a RAID configuration"},
    {"allow-same-device", K::Flag, "--allow-same-device", "allow FILE.qxd on a member's own disk (never on a member)"},
    {nullptr, K::Operand, "MEMBER", "a member disk or image, in any order"},
};
constexpr OptionGroup kRaidDetectGroup{nullptr, kRaidDetectOwn};
constexpr const OptionGroup* kRaidDetectList[] = {&kRaidDetectGroup};

constexpr OptionSpec kScanOwn[] = {
    {"p", K::Index, "-p INDEX", "the partition to scan"},
    {"carve", K::List, "--carve TYPE,...", "also look for files of these types by their signatures"},
    {"carve-all", K::Flag, "--carve-all", "also look for files of every type with a signature"},
    {"exact", K::Flag, "--exact", "carved files end where their own structure ends (as carve --exact)"},
    {"save-scan", K::Path, "--save-scan FILE", "save the scan information into FILE (.qxscn)"},
    {"allow-same-device", K::Flag, "--allow-same-device", "allow FILE on the source's own disk (default: refused)"},
    kJson,
};
constexpr OptionGroup kScanGroup{nullptr, kScanOwn};
constexpr const OptionGroup* kScanList[] = {&kScanGroup, &kDeviceGroup, &kRaidGroup, &kScanInfoGroup};

constexpr OptionSpec kCarveOwn[] = {
    {"p", K::Index, "-p INDEX", "carve only that partition (default: the whole device)"},
    {"types", K::List, "--types TYPE,...", "the file types to look for, e.g. JPG,PNG,PDF"},
    {"all", K::Flag, "--all", "every file type with a signature (the default)"},
    {"json", K::Flag, "--json",
     "one JSON document on standard output: the hits, and with --out\nwhat was saved (counts, bytes, errors, files not saved whole)"},
    {"out", K::Path, "--out DIR", "save every hit into DIR as the carved tree names it"},
    {"allow-same-device", K::Flag, "--allow-same-device",
     "allow DIR on a file system of the source's own disk (default:\nrefused, since it can overwrite what is being recovered)"},
    {"exact", K::Flag, "--exact",
     "end each file where its own structure ends, where the format\nallows; hits whose header fails validation are dropped"},
};
constexpr OptionGroup kCarveGroup{nullptr, kCarveOwn};
constexpr const OptionGroup* kCarveList[] = {&kCarveGroup, &kDeviceGroup, &kRaidGroup, &kScanInfoGroup};

// start and size are Bytes, single numbers that NumberKindOf can map, unlike the Text value of
// --region, which joins both with a colon. The list takes kDeviceGroup too, so it knows both
// forms.
constexpr OptionSpec kRegionOwn[] = {
    {"start", K::Bytes, "--start BYTES", "where the region starts on the device (decimal or 0x hex)"},
    {"size", K::Bytes, "--size BYTES", "its size; it must end before the end of the device"},
    kJson,
};
constexpr OptionGroup kRegionGroup{nullptr, kRegionOwn};
constexpr const OptionGroup* kRegionList[] = {&kRegionGroup, &kDeviceGroup, &kRaidGroup, &kScanInfoGroup};

// offset is declared both here and in kRaid. The help prints both lines, since both have a term,
// and the Note row tells the reader which one a typed --offset means.
constexpr OptionSpec kHexdumpOwn[] = {
    {"p", K::Index, "-p INDEX", "count the offset from the start of this partition"},
    {"offset", K::Bytes, "--offset BYTES", "where to start (decimal or 0x hex)"},
    {"length", K::Bytes, "--length BYTES", "how many bytes (default 512)"},
    {"json", K::Flag, "--json", "the bytes as one JSON document: offset, bytes (hex), length"},
    {nullptr, K::Note, nullptr, "With RAID options, --offset is the dump's: give the array's member offset by --raid-config."},
};
constexpr OptionGroup kHexdumpGroup{nullptr, kHexdumpOwn};
// The command's own group has to stay ahead of kRaidGroup: FindOption stops at the first offset,
// and with the order turned round it would return the RAID member offset.
constexpr const OptionGroup* kHexdumpList[] = {&kHexdumpGroup, &kDeviceGroup, &kRaidGroup, &kScanInfoGroup};

// to is a Path here and a date in kFilter. That works because no list holds both groups; adding
// the filter to this one would hide its --to behind the destination.
constexpr OptionSpec kBackupOwn[] = {
    {"start", K::Bytes, "--start BYTES", "where the range starts on the source (bytes, or N with K, M, G, T)"},
    {"size", K::Bytes, "--size BYTES", "how many bytes to copy"},
    {"to", K::Path, "--to DEST", "the destination file or device"},
    {"dest-start", K::Bytes, "--dest-start BYTES", "where the copy starts on the destination (default 0)"},
    {"new", K::Flag, "--new",
     "create the destination file, or empty it when it exists (default:\nwrite into an existing file or device)"},
    {"allow-same-device", K::Flag, "--allow-same-device",
     "allow a destination file on the source's own disk (default:\nrefused, since it can overwrite what is being recovered)"},
    {"json", K::Flag, "--json", "a JSON summary on standard output: range, destination, errors"},
};
constexpr OptionGroup kBackupGroup{nullptr, kBackupOwn};
constexpr const OptionGroup* kBackupList[] = {&kBackupGroup, &kDeviceGroup, &kRaidGroup, &kScanInfoGroup};

constexpr OptionSpec kFreeSpaceOwn[] = {
    {"p", K::Index, "-p INDEX", "the partition, numbered as quendra partitions lists them"},
    {"out", K::Path, "--out FILE", "the output file, created or emptied"},
    {"keep-layout", K::Flag, "--keep-layout",
     "put every free block at its offset in the partition and leave\nholes for used space (a sparse file of the partition's size;\n"
     "stopped or failed, it is kept as FILE.partial);\ndefault: the free blocks one after the other"},
    {"allow-same-device", K::Flag, "--allow-same-device",
     "allow FILE on the source's own disk (default: refused, since it\noverwrites the very free space being extracted)"},
    {"json", K::Flag, "--json", "a JSON summary on standard output: output file, its size, errors"},
};
constexpr OptionGroup kFreeSpaceGroup{nullptr, kFreeSpaceOwn};
constexpr const OptionGroup* kFreeSpaceList[] = {&kFreeSpaceGroup, &kDeviceGroup, &kRaidGroup, &kScanInfoGroup};

// Option lines: two blanks, the term, its text from this column on.
constexpr size_t kTextColumn = 31;

}  // namespace

// A const at namespace scope would have internal linkage; the extern declarations in the header
// make these visible to other sources. A span only views its list, so the array behind it must
// have static storage, as the tables above do.
const OptionList kDevicesOptions = kDevicesList;
const OptionList kPartitionsOptions = kPartitionsList;
const OptionList kLsOptions = kLsList;
const OptionList kSaveOptions = kSaveList;
const OptionList kCatOptions = kCatList;
const OptionList kStatOptions = kStatList;
const OptionList kQuickScanOptions = kQuickScanList;
const OptionList kRaidGridOptions = kRaidGridList;
const OptionList kRaidDetectOptions = kRaidDetectList;
const OptionList kScanOptions = kScanList;
const OptionList kCarveOptions = kCarveList;
const OptionList kRegionOptions = kRegionList;
const OptionList kHexdumpOptions = kHexdumpList;
const OptionList kBackupOptions = kBackupList;
const OptionList kFreeSpaceOptions = kFreeSpaceList;

// The length of the name picks the dashes: "p" gives "-p", "lv" gives "--lv". A row without a name
// would give a bare "--", so OptionSpellings tests IsOption first.
std::string Spelling(const OptionSpec& o) {
    std::string name = o.name ? o.name : "";
    return (name.size() == 1 ? "-" : "--") + name;
}

// Returns the first whole match, comparing text and not pointers. The null test comes first
// because operands and notes carry no name, and building a string_view from a null pointer is
// undefined. The result points into the tables and is not to be freed.
const OptionSpec* FindOption(const OptionList& options, std::string_view name) {
    for (const OptionGroup* g : options)
        for (const OptionSpec& o : g->options)
            if (o.name && name == o.name) return &o;
    return nullptr;
}

// An empty result means that the value is not a plain number. A new numeric ValueKind needs a case
// here, or the default branch silently takes it for non-numeric.
std::optional<NumberKind> NumberKindOf(ValueKind k) {
    switch (k) {
    case ValueKind::Index: return NumberKind::Index;
    case ValueKind::Count: return NumberKind::Count;
    case ValueKind::Bytes: return NumberKind::Bytes;
    default: return std::nullopt;
    }
}

std::string OptionHelpText(const OptionList& options) {
    std::string out;
    for (const OptionGroup* g : options) {
        if (g->heading) out += std::string(g->heading) + "\n";
        for (const OptionSpec& o : g->options) {
            // Tested before the term, because a note has a null term and the next check would drop
            // it. It is printed from column zero, without the two blanks of an option line.
            if (o.kind == ValueKind::Note) {
                out += std::string(o.help) + "\n";
                continue;
            }
            if (!o.term) continue;  // explained on the line before
            std::string_view help = o.help;
            bool first = true;
            while (true) {
                // Cuts the help at its line breaks. When no '\n' is left, find gives npos,
                // substr(0, npos) takes all that remains and the loop ends after printing it, so
                // an empty help still gets its term line.
                size_t nl = help.find('\n');
                std::string_view line = help.substr(0, nl);
                // Two blanks, the term padded to 31 - 3 = 28 characters and one blank put the text
                // at column 31, where continuation lines start too. "--volume DEVICE:START:LENGTH"
                // is exactly 28 long; a longer term is not cut but pushes its first text line to
                // the right.
                if (first) out += fmt::format("  {:<{}} {}\n", o.term, kTextColumn - 3, line);
                else out += std::string(kTextColumn, ' ') + std::string(line) + "\n";
                first = false;
                if (nl == std::string_view::npos) break;
                // Steps over the line break as well; left in place, it would be found again at
                // position 0 and the loop would never end.
                help.remove_prefix(nl + 1);
            }
        }
    }
    return out;
}

std::vector<std::string> OptionSpellings(const OptionList& options) {
    std::vector<std::string> out;
    for (const OptionGroup* g : options)
        for (const OptionSpec& o : g->options) {
            if (!IsOption(o)) continue;
            std::string s = Spelling(o);
            // A name found in two groups is kept once, at its first place: hexdump's offset and
            // the RAID one yield a single --offset. Searching the vector keeps declaration order,
            // which a sorted set would lose.
            if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
        }
    return out;
}

}  // namespace quendra::cli
