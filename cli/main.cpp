/*
 * Entry point of the quendra command line: it picks a command by the first argument, runs it and
 * turns the outcome into the exit status. One table, kCommands, drives all of it; lookup, the
 * command list, each command's help page, the shell completion and the manual pages are read from
 * it, so they cannot disagree about which commands exist. Control goes from main to Run, which
 * first answers the requests about the program itself, then finds the table row and calls its
 * function with the untouched argument vector. Text that was asked for goes to standard output
 * with status 0, while usage mistakes go to standard error with status 2. The signal handlers must
 * be in place before Run starts, and the status passes through the output check and then the
 * signal check on the way out.
 */
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "cli/Commands.h"
#include "cli/HelpPages.h"
#include "cli/Signals.h"
#include "cli/Output.h"

using namespace quendra::cli;

namespace {

// Option texts shared by several commands.
#define QUENDRA_RAID_HELP                                                                         \
    "  --raid-type 0|4|5|6|hp       a virtual RAID of that type (hp: HP double cycle)\n"         \
    "  --rotation ls|la|rs|ra       parity rotation: left/right, symmetric/asymmetric\n"         \
    "  --block SIZE                 stripe unit, a power of two from 512 to 32M\n"               \
    "  --offset BYTES               where the array's data starts on each member\n"             \
    "  --hp-repeat N                rows of one cycle with --raid-type hp\n"                     \
    "  --member PATH|missing        a member in array order; missing marks a lost one\n"        \
    "  --raid-config FILE.qxd       the layout of a saved RAID configuration instead\n"

// These shared texts are macros because the compiler joins neighbouring string literals only; a
// const char* could not be pasted into the middle of a table row. Each ends in a newline so the
// next piece starts on a fresh line. This one ends with QUENDRA_RAID_HELP, which has no heading of
// its own and so continues the "device:" section. A command that takes a device uses this macro
// alone, and adding the RAID text beside it would print those options twice. raid-grid takes
// members instead of an image and uses the RAID text directly.
#define QUENDRA_DEVICE_HELP                                                                       \
    "device:\n"                                                                                   \
    "  IMAGE                        an image file or a block device (read only, never written)\n" \
    "  --volume DEVICE:START:LENGTH a piece of a logical volume (bytes, decimal or 0x hex);\n"    \
    "                               repeat in order to join several pieces\n"                    \
    "  --lv VG/LV                   a logical volume of the LVM2 physical volumes given as the\n" \
    "                               leading IMAGEs (and the --volume or RAID device); quendra\n"  \
    "                               partitions lists each as a device named VG/LV\n"             \
    "  --region START:SIZE          add a region (bytes, decimal or 0x hex) to the device's\n"    \
    "                               partitions, as \"创建区域\" does; repeatable\n" QUENDRA_RAID_HELP

// Used by ls, save, cat and stat, the commands that analyse a partition and then select entries
// from it. It goes after QUENDRA_DEVICE_HELP, since the -p text relies on --region being explained
// there. scan, carve, quickscan, hexdump and freespace describe -p in their own rows, as it means
// something slightly different for each of them. Defaults named here, such as CP936, are plain
// text and not taken from the option parser, so a changed default has to be edited here as well.
#define QUENDRA_PARTITION_HELP                                                                    \
    "partition and analysis:\n"                                                                   \
    "  -p INDEX                     the partition, numbered as quendra partitions lists them;\n"  \
    "                               with one --region and no -p, the region\n"                   \
    "  --quickscan                  search the whole device for lost file systems first; -p\n"    \
    "                               then also counts the finds (as quendra quickscan lists them)\n" \
    "  --scan                       scan the partition sector by sector first and use its copy\n" \
    "  --save-scan FILE             with --scan, save the scan information into FILE\n"          \
    "  --repair                     rebuild the group list instead of trusting the descriptors\n" \
    "  --utf8                       decode names as UTF-8\n"                                      \
    "  --ansi-codepage NAME         decode names that are not UTF-8 with this code page\n"       \
    "                               (default CP936)\n"                                            \
    "filter (only the entries it shows are listed, counted or saved):\n"                          \
    "  --deleted                    deleted entries\n"                                            \
    "  --normal                     entries that are not deleted (neither flag: both)\n"          \
    "  --min-size N, --max-size N   size bounds in bytes, or N with K, M, G or T\n"               \
    "  --from DATE, --to DATE       modification time bounds: Unix seconds, YYYY-MM-DD or\n"      \
    "                               YYYY-MM-DDTHH:MM:SS (UTC); a bare --to date means its end\n"  \
    "  --ext EXT                    names with this extension\n"                                  \
    "  --name NAME                  names equal to NAME\n"                                        \
    "  --name-contains TEXT         names containing TEXT (one of --ext, --name, --name-contains)\n"

// Each row gives, by position: the name typed by the user, the synopsis, the function to run, the
// help text and the one-line summary. Four of the five are strings, so two swapped strings still
// compile and only show up in the printed help. The synopsis repeats the name, so a rename touches
// both. Take care with the comma after the help text: without it the summary literal is silently
// joined onto the help. Row order is the order in which --commands prints the names, and names
// must be unique because Find stops at the first match.
const Command kCommands[] = {
    {"devices", "devices [--json]", CmdDevices,
     "Lists the disks of this machine (drive numbers 0 to 31) with their partitions.\n"
     "  --json                       one JSON document on standard output\n",
     "list the disks of this machine with their partitions"},
    {"partitions", "partitions [--json] [--quickscan] IMAGE... [--volume DEVICE:START:LENGTH...] [--region START:SIZE...]",
     CmdPartitions,
     "Lists the partitions and file systems of images, block devices or a logical volume.\n"
     "  --json                       one JSON document on standard output\n"
     "  --quickscan                  search each device for lost file systems first and list the finds\n"
     QUENDRA_DEVICE_HELP,
     "list the partitions and file systems of images, disks or a logical volume"},
    {"ls", "ls [--json] IMAGE [--region START:SIZE] -p INDEX [FILTER...]", CmdLs,
     "Analyses a partition and lists every entry found, live and deleted, under \"Root\" and\n"
     "\"Extra Found Files\". Names are shown with control characters escaped.\n"
     "  --json                       one JSON document on standard output\n" QUENDRA_DEVICE_HELP
         QUENDRA_PARTITION_HELP,
     "list every entry of a partition, live and deleted"},
    {"save",
     "save IMAGE [--region START:SIZE] -p INDEX --out DIR [--skip-same-name] [--repair-names] [--symlinks-as-files] [--keep-partial] "
     "[--allow-same-device] [--writers N] "
     "[FILTER...] [PATH...]",
     CmdSave,
     "Analyses a partition and saves the named entries (default: \"Root\" and \"Extra Found\n"
     "Files\") with their folders into DIR. Existing files are never overwritten.\n"
     "  --out DIR                    destination folder, created when missing\n"
     "  --skip-same-name             skip a file whose name exists in DIR (default: number it,\n"
     "                               photo.jpg becomes photo#0.jpg)\n"
     "  --repair-names               replace / * ? < > \" | \\ : in names by # (default: names\n"
     "                               as they are; one that cannot be created is logged)\n"
     "  --symlinks-as-files          save a symbolic link as a file holding its target (default: a\n"
     "                               link with the stored target, never followed)\n"
     "  --keep-partial               keep a file that was interrupted or failed to write as\n"
     "                               NAME.partial with the bytes really written (default: remove it)\n"
     "  --allow-same-device          allow DIR on a file system of the source's own disk (default:\n"
     "                               refused, since it can overwrite what is being recovered)\n"
     "  --writers N                  threads saving folders side by side (default: one per core,\n"
     "                               at most 8)\n"
     "  PATH                         an entry as ls shows it, e.g. Root/docs/a.txt\n" QUENDRA_DEVICE_HELP
         QUENDRA_PARTITION_HELP,
     "save entries of a partition into a folder"},
    {"cat", "cat IMAGE [--region START:SIZE] -p INDEX PATH", CmdCat,
     "Analyses a partition and writes the content of one file entry to standard output.\n"
     "  PATH                         the entry as ls shows it, e.g. Root/docs/a.txt\n" QUENDRA_DEVICE_HELP
         QUENDRA_PARTITION_HELP,
     "write the content of one file entry to standard output"},
    {"stat", "stat IMAGE [--region START:SIZE] -p INDEX [FILTER...] [PATH...]", CmdStat,
     "Analyses a partition and counts the folders, files and bytes of the named entries\n"
     "(default: all).\n"
     "  PATH                         an entry as ls shows it\n" QUENDRA_DEVICE_HELP QUENDRA_PARTITION_HELP,
     "count the folders, files and bytes of entries"},
    {"quickscan", "quickscan IMAGE [-p INDEX] [--save-scan FILE [--allow-same-device]] [--json]", CmdQuickScan,
     "Searches a device for the superblocks of lost Ext, ReiserFS and XFS file systems and lists\n"
     "the device's partitions followed by every file system it accepts.\n"
     "  -p INDEX                     search only the range of that partition\n"
     "  --save-scan FILE             save the scan information with the finds into FILE (.qxscn)\n"
     "  --allow-same-device          allow FILE on the source's own disk (default: refused)\n"
     "  --json                       one JSON document on standard output\n" QUENDRA_DEVICE_HELP,
     "search a device for lost Ext, ReiserFS and XFS file systems"},
    {"raid-grid",
     "raid-grid [--json] [--save FILE.qxd [--allow-same-device]] (--raid-type T [RAID OPTIONS] | --raid-config FILE.qxd) "
     "(--member M... | --members N)",
     CmdRaidGrid,
     "Prints the layout grid the RAID form generates for the options (or loads from a .qxd).\n"
     "  --json                       one JSON document on standard output\n"
     "  --save FILE.qxd              also save the grid and parameters as a RAID configuration\n"
     "  --allow-same-device          allow FILE.qxd on a member's own disk (never on a member)\n"
     "  --members N                  the member count, when no --member is named\n" QUENDRA_RAID_HELP,
     "print the layout grid of a virtual RAID"},
    {"raid-detect", "raid-detect [--json] [--save FILE.qxd [--allow-same-device]] MEMBER...", CmdRaidDetect,
     "Reads the md superblocks of the members and prints the RAID form's values that read the\n"
     "array they describe.\n"
     "  --json                       one JSON document on standard output\n"
     "  --save FILE.qxd              also save them as a RAID configuration\n"
     "  --allow-same-device          allow FILE.qxd on a member's own disk (never on a member)\n"
     "  MEMBER                       a member disk or image, in any order\n",
     "read the RAID layout from the md superblocks of member disks"},
    {"scan", "scan IMAGE -p INDEX [--carve TYPE,...|--carve-all] [--exact] [--save-scan FILE [--allow-same-device]] [--json]", CmdScan,
     "Reads every sector of a partition for inode tables, directory blocks and tree leaves and\n"
     "adds the scanned copy of the partition (analysed with ls, save, cat or stat -p on it).\n"
     "  -p INDEX                     the partition to scan\n"
     "  --carve TYPE,...             also look for files of these types by their signatures\n"
     "  --carve-all                  also look for files of every type with a signature\n"
     "  --exact                      carved files end where their own structure ends (as carve --exact)\n"
     "  --save-scan FILE             save the scan information into FILE (.qxscn)\n"
     "  --allow-same-device          allow FILE on the source's own disk (default: refused)\n"
     "  --json                       one JSON document on standard output\n" QUENDRA_DEVICE_HELP,
     "scan a partition sector by sector for lost metadata"},
    {"carve", "carve IMAGE [-p INDEX] [--types JPG,PNG,...|--all] [--json] [--out DIR [--allow-same-device]] [--exact]", CmdCarve,
     "Looks for files by their signatures, in one partition or on the whole device, and lists or\n"
     "saves every hit.\n"
     "  -p INDEX                     carve only that partition (default: the whole device)\n"
     "  --types TYPE,...             the file types to look for, e.g. JPG,PNG,PDF\n"
     "  --all                        every file type with a signature (the default)\n"
     "  --json                       one JSON document on standard output\n"
     "  --out DIR                    save every hit into DIR as the carved tree names it\n"
     "  --allow-same-device          allow DIR on a file system of the source's own disk (default:\n"
     "                               refused, since it can overwrite what is being recovered)\n"
     "  --exact                      end each file where its own structure ends, where the format\n"
     "                               allows; hits whose header fails validation are dropped\n" QUENDRA_DEVICE_HELP,
     "find files by their signatures and list or save them"},
    {"region", "region IMAGE --start BYTES --size BYTES [--json]", CmdRegion,
     "Makes a byte range of a device a region, as \"创建区域\" does: the file system at its start\n"
     "is identified and the region record is printed (name \"Region<n> On <device>\", label\n"
     "\"Region\"). Other commands take the same range as --region START:SIZE.\n"
     "  --start BYTES                where the region starts on the device (decimal or 0x hex)\n"
     "  --size BYTES                 its size; it must end before the end of the device\n"
     "  --json                       one JSON document on standard output\n" QUENDRA_DEVICE_HELP,
     "make a byte range of a device a region and identify its file system"},
    {"hexdump", "hexdump IMAGE [-p INDEX] --offset BYTES [--length BYTES]", CmdHexdump,
     "Prints raw bytes of a device as the device hex view shows them: 16 to a row, each row\n"
     "with its byte position on the device.\n"
     "  -p INDEX                     count the offset from the start of this partition\n"
     "  --offset BYTES               where to start (decimal or 0x hex)\n"
     "  --length BYTES               how many bytes (default 512)\n"
     "With RAID options, --offset is the dump's: give the array's member offset by --raid-config.\n"
     QUENDRA_DEVICE_HELP,
     "print raw bytes of a device or partition in hexadecimal"},
    {"backup",
     "backup IMAGE --start BYTES --size BYTES --to DEST [--dest-start BYTES] [--new] [--allow-same-device]",
     CmdBackup,
     "Copies a byte range of a device raw into a file or onto a device, in 2 MiB chunks. Sectors\n"
     "that cannot be read are written as zeros and logged; the copy keeps its size and layout.\n"
     "  --start BYTES                where the range starts on the source (bytes, or N with K, M, G, T)\n"
     "  --size BYTES                 how many bytes to copy\n"
     "  --to DEST                    the destination file or device\n"
     "  --dest-start BYTES           where the copy starts on the destination (default 0)\n"
     "  --new                        create the destination file, or empty it when it exists (default:\n"
     "                               write into an existing file or device)\n"
     "  --allow-same-device          allow a destination file on the source's own disk (default:\n"
     "                               refused, since it can overwrite what is being recovered)\n" QUENDRA_DEVICE_HELP,
     "copy a byte range of a device into an image file or onto a device"},
    {"freespace", "freespace IMAGE -p INDEX --out FILE [--keep-layout] [--allow-same-device]", CmdFreeSpace,
     "Writes the free blocks of an Ext2/3/4, ReiserFS or XFS partition, as its allocation bitmaps\n"
     "or free-space trees name them, into one file.\n"
     "  -p INDEX                     the partition, numbered as quendra partitions lists them\n"
     "  --out FILE                   the output file, created or emptied\n"
     "  --keep-layout                put every free block at its offset in the partition and leave\n"
     "                               holes for used space (a sparse file of the partition's size;\n"
     "                               stopped or failed, it is kept as FILE.partial);\n"
     "                               default: the free blocks one after the other\n"
     "  --allow-same-device          allow FILE on the source's own disk (default: refused, since it\n"
     "                               overwrites the very free space being extracted)\n" QUENDRA_DEVICE_HELP,
     "write the free blocks of a partition into one file"},
};

// Prints the command list to the stream that fits the reason: stdout when the user asked for it,
// stderr when it accompanies a usage error, so that a pipe reading standard output never receives
// it as data. The string that CommandListText returns lives until the end of the full expression,
// which keeps the c_str() pointer valid for the fputs call.
void Usage(FILE* out) {
    if (out == stdout) Print(CommandListText(kCommands));
    else std::fputs(CommandListText(kCommands).c_str(), out);
}

// Walks the table and compares whole names, case included: "ls" matches, "LS" and "l" do not. The
// result points into the static table, so it stays valid for the whole run and the caller must not
// free it.
const Command* Find(const char* name) {
    for (const auto& c : kCommands)
        if (!std::strcmp(name, c.name)) return &c;
    // Null means no such command. Both callers in Run test for it before using the pointer, and
    // answer with a message, the command list on stderr and status 2.
    return nullptr;
}

// Serves both "quendra help save" and "quendra save --help", so the two print the same page. It
// takes a reference, so the caller has to rule out a null result of Find first.
void CommandHelp(const Command& c) { Print(CommandHelpText(c)); }

// strcmp gives 0 for equal strings, hence the negations. The bare word "help" is left out on
// purpose of this test: Run accepts it only in the command position, so "quendra partitions help"
// still means an image named help.
bool IsHelp(const char* a) { return !std::strcmp(a, "--help") || !std::strcmp(a, "-h"); }

// Returns the exit status before output errors and signals are taken into account: 0 for text that
// was asked for, 2 for a missing or unknown command, 1 when the manual pages could not be written,
// otherwise whatever the command returns. The order of the tests matters, because argv[1] is first
// compared with the program's own options and only then looked up as a command name.
int Run(int argc, char** argv) {
    // This has to come first, since every test below reads argv[1].
    if (argc < 2) {
        Usage(stderr);
        return 2;
    }
    if (!std::strcmp(argv[1], "--version")) {
        // The std::string on the left is what makes + join text; two plain literals cannot be
        // added.
        Print(std::string("quendra ") + QUENDRA_VERSION + "\n");
        return 0;
    }
    // For the build: the completion script and the manual pages come from this table.
    if (!std::strcmp(argv[1], "--commands")) {
        // Bare names, one to a line in table order, so a build script can read them without
        // parsing the help layout.
        for (const auto& c : kCommands) Print(std::string(c.name) + "\n");
        return 0;
    }
    if (!std::strcmp(argv[1], "--bash-completion")) {
        Print(BashCompletion(kCommands));
        return 0;
    }
    // Needs exactly one argument after the option, which is handed to WriteManPages. With none or
    // more than one the test fails and control falls through to the command lookup, where
    // "--man-pages" is reported as an unknown command with status 2.
    if (!std::strcmp(argv[1], "--man-pages") && argc == 3) return WriteManPages(kCommands, QUENDRA_VERSION, argv[2]) ? 0 : 1;
    // "help", "--help" and "-h" are equal here: alone they print the command list, and with a name
    // after them the page of that command. Arguments after the name are ignored.
    if (IsHelp(argv[1]) || !std::strcmp(argv[1], "help")) {
        if (argc < 3) {
            Usage(stdout);
            return 0;
        }
        const Command* c = Find(argv[2]);
        if (!c) {
            std::fprintf(stderr, "quendra help: unknown command '%s'\n", argv[2]);
            Usage(stderr);
            return 2;
        }
        CommandHelp(*c);
        return 0;
    }
    // Past this point argv[1] can only be a command name or a mistake.
    const Command* c = Find(argv[1]);
    if (!c) {
        std::fprintf(stderr, "quendra: unknown command '%s'\n", argv[1]);
        Usage(stderr);
        return 2;
    }
    // Help wins over everything else given, up to a "--" that ends the options.
    for (int i = 2; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (IsHelp(argv[i])) {
            // The page is printed before the command sees its arguments, so "quendra save -h"
            // works without the IMAGE and --out that save otherwise asks for. After a "--" the
            // scan has stopped, and a later "-h" reaches the command as an ordinary argument.
            CommandHelp(*c);
            return 0;
        }
    // The vector is passed unshifted: argv[1] is still the command's name and its own arguments
    // start at argv[2].
    return c->run(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before Run so that a first Ctrl+C, even an early one, is recorded and requests a stop
    // instead of killing the process.
    InstallSignalHandlers();
    // Whatever ran, output that did not reach standard output makes the command fail.
    return ExitStatus(FinishOutput(Run(argc, argv)));
}
