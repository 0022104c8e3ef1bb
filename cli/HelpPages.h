#pragma once
// Everything said about the commands is made from the command table: the command list of
// `quendra --help`, each command's help, the manual pages and the bash completion. A command
// added to the table appears in all of them.
#include <span>
#include <string>
#include <vector>

#include "cli/Commands.h"

namespace quendra::cli {

using CommandTable = std::span<const Command>;

// The summary, or the first sentence of the help on one line.
std::string CommandSummary(const Command& c);
// "usage: quendra COMMAND ..." followed by one line per command.
std::string CommandListText(CommandTable commands);
// The description and the option lines of the declaration.
std::string CommandDescription(const Command& c);
// What `quendra NAME --help` prints.
std::string CommandHelpText(const Command& c);
// Every option the command declares, in declaration order, with --help.
std::vector<std::string> CommandOptions(const Command& c);

// Manual pages in roff: quendra(1) and quendra-NAME(1).
std::string OverviewManPage(CommandTable commands, const std::string& version);
std::string CommandManPage(const Command& c, const std::string& version);
// Writes quendra.1 and quendra-NAME.1 for every command into dir; false (with a message on
// stderr) when a file cannot be written.
bool WriteManPages(CommandTable commands, const std::string& version, const std::string& dir);

// A bash completion script for the commands and their options.
std::string BashCompletion(CommandTable commands);

}  // namespace quendra::cli
