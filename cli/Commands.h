#pragma once
// Each command lives in its own file and is listed in main.cpp. A command returns the exit
// status: 0 success, 1 the operation failed, 2 usage error; main turns it into 128 + N when
// signal N stopped the command.
#include "cli/Options.h"

namespace quendra::cli {

using CommandFn = int (*)(int argc, char** argv);  // argv[0] is the program, argv[1] the command

struct Command {
    const char* name;
    const char* usage;
    CommandFn run;
    const char* help = nullptr;  // what `quendra help NAME` says before the option lines
    // One line for `quendra --help` and the manual page's name line; without it, the first
    // sentence of help.
    const char* summary = nullptr;
    const OptionList* options = nullptr;  // its declaration: parsing, help, pages, completion
};

int CmdDevices(int argc, char** argv);
int CmdPartitions(int argc, char** argv);
int CmdLs(int argc, char** argv);
int CmdSave(int argc, char** argv);
int CmdCat(int argc, char** argv);
int CmdStat(int argc, char** argv);
int CmdQuickScan(int argc, char** argv);
int CmdRaidGrid(int argc, char** argv);
int CmdRaidDetect(int argc, char** argv);
int CmdScan(int argc, char** argv);
int CmdCarve(int argc, char** argv);
int CmdRegion(int argc, char** argv);
int CmdHexdump(int argc, char** argv);
int CmdBackup(int argc, char** argv);
int CmdFreeSpace(int argc, char** argv);

}  // namespace quendra::cli
