/*
 * Formats the front end's own complaints, either straight to stderr or as log records at error
 * level. The prefixes take the command name from one global string without a lock, so
 * SetCommandName has to run before any message is made.
 */
#include "cli/Errors.h"

#include <cstdio>

namespace quendra::cli {

namespace {
std::string g_command;
}

void SetCommandName(std::string_view name) { g_command = name; }
const std::string& CommandName() { return g_command; }

std::string UsagePrefix() { return g_command.empty() ? "quendra: usage: " : "quendra " + g_command + ": usage: "; }
std::string ErrorPrefix() { return g_command.empty() ? "quendra: error: " : "quendra " + g_command + ": error: "; }

// The usage text is printed exactly as given, so it must bring its own line break. An empty
// problem prints the usage alone.
int UsageError(std::string_view problem, std::string_view usage) {
    std::string text;
    if (!problem.empty()) text = UsagePrefix() + std::string(problem) + "\n";
    text += usage;
    std::fputs(text.c_str(), stderr);
    return 2;
}

int UsageUnknown(const std::vector<std::string>& unknown, std::string_view usage) {
    std::string text;
    for (const std::string& u : unknown) text += UsagePrefix() + "unknown option '" + u + "'\n";
    text += usage;
    std::fputs(text.c_str(), stderr);
    return 2;
}

// Unlike UsageError this neither prints the usage text nor returns a status; the caller has to do
// both.
void LogUsageError(ReportTarget* log, std::string text) {
    SendLog(log, kUsageTitle, std::move(text), static_cast<uint8_t>(LogLevel::Error));
}

void LogOwnError(ReportTarget* log, std::string text) {
    SendLog(log, kOwnErrorTitle, std::move(text), static_cast<uint8_t>(LogLevel::Error));
}

}  // namespace quendra::cli
