#pragma once
// The commands of quendra, each with its usage line, its description and its options.
#include <string_view>

#include "cli/HelpPages.h"

namespace quendra::cli {

CommandTable AllCommands();
const Command* FindCommand(std::string_view name);

}  // namespace quendra::cli
