#pragma once
// The front end's own complaints, one style for every command on stderr:
//   quendra CMD: usage: TEXT   a usage error (exit 2), followed by the command's usage line
//   quendra CMD: error: TEXT   an error of the command line itself (a refused target, ...)
// Log records of the engines keep their "LEVEL TITLE: TEXT" form.
#include <string>
#include <string_view>
#include <vector>

#include "core/Report.h"

namespace quendra::cli {

// Record titles CliTarget prints in the front end's style.
inline constexpr const char* kUsageTitle = "usage";
inline constexpr const char* kOwnErrorTitle = "quendra";

// The command being run ("ls"); set by main before the command starts.
void SetCommandName(std::string_view name);
const std::string& CommandName();

// "quendra CMD: usage: " and "quendra CMD: error: ".
std::string UsagePrefix();
std::string ErrorPrefix();

// Prints "quendra CMD: usage: PROBLEM" (when there is one) and the usage text; returns 2.
int UsageError(std::string_view problem, std::string_view usage);

// One "unknown option 'NAME'" line for each, then the usage text; returns 2.
int UsageUnknown(const std::vector<std::string>& unknown, std::string_view usage);

// A usage error or an error of the front end as a log record (counted by the target).
void LogUsageError(ReportTarget* log, std::string text);
void LogOwnError(ReportTarget* log, std::string text);

}  // namespace quendra::cli
