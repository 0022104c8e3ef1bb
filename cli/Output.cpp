#include "cli/Output.h"

#include <cerrno>
#include <cstdio>
#include <fmt/format.h>

#include "cli/CliTarget.h"
#include "platform/File.h"

namespace quendra::cli {

namespace {

int g_error = 0;  // errno of the first failed write to standard output

void Remember(int error) {
    if (g_error == 0) g_error = error != 0 ? error : EIO;
}

}  // namespace

bool Print(std::string_view text) {
    if (g_error != 0) return false;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::ferror(stdout)) Remember(errno);
    return g_error == 0;
}

bool OutputFailed() { return g_error != 0 || std::ferror(stdout); }

std::string StdoutFailedText(int error) {
    return fmt::format("Write to standard output failed ({})", SystemErrorText(error));
}

int FinishOutput(int status) {
    errno = 0;
    // A write made around Print still shows in the stream's error flag.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) Remember(errno);
    if (g_error == 0) return status;
    CliTarget log;
    SendLog(&log, "error", StdoutFailedText(g_error), static_cast<uint8_t>(LogLevel::Error));
    return status == 0 ? 1 : status;
}

}  // namespace quendra::cli
