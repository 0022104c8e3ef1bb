/*
 * Ties command names to their handlers, syntax lines, help texts and option declarations, and
 * looks commands up by name. Callers can take the whole table or ask for one command, and both
 * ways read the same constant array, so one new row serves both. The columns are positional: name,
 * syntax, handler, long help, short summary, options. Long help and summary are both strings, so
 * swapping them would still compile. Handlers such as CmdRegion and CmdSave build their own usage
 * text, so a changed option has to be edited there as well as in its row here.
 */
#include "cli/CommandTable.h"

#include <cstring>

#include "cli/Options.h"

namespace quendra::cli {

namespace {

// The option lines of each help come from the command's declaration (cli/Options.cpp); help
// here is what comes before them.
const Command kCommands[] = {
    {"devices", "devices [--json]", CmdDevices,
     "Lists the disks of this machine (drive numbers 0 to 31) with their partitions.\n",
     "list the disks of this machine with their partitions", &kDevicesOptions},
    {"partitions",
     "partitions [--json] [--quickscan] [--save-scan FILE [--allow-same-device]] IMAGE... "
     "[--volume DEVICE:START:LENGTH...] [--region START:SIZE...]",
     CmdPartitions, "Lists the partitions and file systems of images, block devices or a logical volume.\n",
     "list the partitions and file systems of images, disks or a logical volume", &kPartitionsOptions},
    {"ls", "ls [--json] IMAGE [--region START:SIZE] -p INDEX [FILTER...]", CmdLs,
     "Analyses a partition and lists every entry found, live and deleted, under \"Root\" and\n"
     "\"Extra Found Files\". Names are shown with control characters escaped.\n",
     "list every entry of a partition, live and deleted", &kLsOptions},
    {"save",
     "save IMAGE [--region START:SIZE] -p INDEX --out DIR [--skip-same-name] [--repair-names] [--symlinks-as-files] [--keep-partial] "
     "[--allow-same-device] [--writers N] [--json] "
     "[FILTER...] [PATH...]",
     CmdSave,
     "Analyses a partition and saves the named entries (default: \"Root\" and \"Extra Found\n"
     "Files\") with their folders into DIR. Existing files are never overwritten. On FAT and\n"
     "exFAT, where Photos and photos are one name, both are saved into one folder and what\n"
     "meets there is numbered; a link, which they cannot hold, becomes a file holding its target.\n",
     "save entries of a partition into a folder", &kSaveOptions},
    {"cat", "cat IMAGE [--region START:SIZE] -p INDEX PATH", CmdCat,
     "Analyses a partition and writes the content of one file entry to standard output.\n",
     "write the content of one file entry to standard output", &kCatOptions},
    {"stat", "stat [--json] IMAGE [--region START:SIZE] -p INDEX [FILTER...] [PATH...]", CmdStat,
     "Analyses a partition and counts the folders, files and bytes of the named entries\n"
     "(default: all).\n",
     "count the folders, files and bytes of entries", &kStatOptions},
    {"quickscan", "quickscan IMAGE [-p INDEX] [--save-scan FILE [--allow-same-device]] [--json]", CmdQuickScan,
     "Searches a device for the superblocks of lost Ext, ReiserFS and XFS file systems and lists\n"
     "the device's partitions followed by every file system it accepts.\n",
     "search a device for lost Ext, ReiserFS and XFS file systems", &kQuickScanOptions},
    {"raid-grid",
     "raid-grid [--json] [--save FILE.qxd [--allow-same-device]] (--raid-type T [RAID OPTIONS] | --raid-config FILE.qxd) "
     "(--member M... | --members N)",
     CmdRaidGrid, "Prints the layout grid the RAID form generates for the options (or loads from a .qxd).\n",
     "print the layout grid of a virtual RAID", &kRaidGridOptions},
    {"raid-detect", "raid-detect [--json] [--save FILE.qxd [--allow-same-device]] MEMBER...", CmdRaidDetect,
     "Reads the md superblocks of the members and prints the RAID form's values that read the\n"
     "array they describe.\n",
     "read the RAID layout from the md superblocks of member disks", &kRaidDetectOptions},
    {"scan", "scan IMAGE -p INDEX [--carve TYPE,...|--carve-all] [--exact] [--save-scan FILE [--allow-same-device]] [--json]", CmdScan,
     "Reads every sector of a partition for inode tables, directory blocks and tree leaves and\n"
     "adds the scanned copy of the partition (analysed with ls, save, cat or stat -p on it).\n",
     "scan a partition sector by sector for lost metadata", &kScanOptions},
    {"carve", "carve IMAGE [-p INDEX] [--types JPG,PNG,...|--all] [--json] [--out DIR [--allow-same-device]] [--exact]", CmdCarve,
     "Looks for files by their signatures, in one partition or on the whole device, and lists or\n"
     "saves every hit.\n",
     "find files by their signatures and list or save them", &kCarveOptions},
    {"region", "region IMAGE --start BYTES --size BYTES [--json]", CmdRegion,
     "Makes a byte range of a device a region, as \"创建区域\" does: the file system at its start\n"
     "is identified and the region record is printed (name \"Region<n> On <device>\", label\n"
     "\"Region\"). Other commands take the same range as --region START:SIZE.\n",
     "make a byte range of a device a region and identify its file system", &kRegionOptions},
    {"hexdump", "hexdump IMAGE [-p INDEX] --offset BYTES [--length BYTES] [--json]", CmdHexdump,
     "Prints raw bytes of a device as the device hex view shows them: 16 to a row, each row\n"
     "with its byte position on the device.\n",
     "print raw bytes of a device or partition in hexadecimal", &kHexdumpOptions},
    {"backup",
     "backup IMAGE --start BYTES --size BYTES --to DEST [--dest-start BYTES] [--new] [--allow-same-device] [--json]",
     CmdBackup,
     "Copies a byte range of a device raw into a file or onto a device, in 2 MiB chunks. Sectors\n"
     "that cannot be read are written as zeros and logged; the copy keeps its size and layout.\n",
     "copy a byte range of a device into an image file or onto a device", &kBackupOptions},
    {"freespace", "freespace IMAGE -p INDEX --out FILE [--keep-layout] [--allow-same-device] [--json]", CmdFreeSpace,
     "Writes the free blocks of an Ext2/3/4, ReiserFS or XFS partition, as its allocation bitmaps\n"
     "or free-space trees name them, into one file.\n",
     "write the free blocks of a partition into one file", &kFreeSpaceOptions},
};

}  // namespace

// Hands out the rows in the order they are written, from devices to freespace, so moving a row
// changes the order a caller sees when it walks the table. Only the array is passed, with no count
// beside it, and adding a row therefore needs no change here.
CommandTable AllCommands() { return kCommands; }

// Compares the name with each row from the top and returns the first that is equal. The match is
// on the whole name and on case: "stat" passes over devices, partitions, ls, save and cat before
// it hits its row, while "Stat" hits none. If two rows had the same name, the later one could
// never be reached. The result points into the static table, so it stays valid for the whole run
// and must not be freed.
const Command* FindCommand(std::string_view name) {
    // The loop variable has to be a reference. With a copy, the returned address would be that of
    // a local that is gone once the function returns.
    for (const Command& c : kCommands)
        if (name == c.name) return &c;
    // Reached for an unknown name, for a shortened one such as "raid", and for an empty one, since
    // no row has an empty name. Callers must test for null before they use the handler or the
    // texts.
    return nullptr;
}

}  // namespace quendra::cli
