#pragma once
// Standard output of every command goes through here. A write that fails (a full disk, a pipe
// whose reader is gone while SIGPIPE is ignored) is remembered with its reason, and main ends
// the command with one error line and exit 1: a listing nobody received is no success.
#include <string>
#include <string_view>

namespace quendra::cli {

// Writes text to standard output; false once any write there has failed.
bool Print(std::string_view text);

// True once a write to standard output has failed; long output may stop early then.
bool OutputFailed();

// The error text of a failed write to standard output with its errno.
std::string StdoutFailedText(int error);

// Flushes standard output. When anything written there was lost, logs StdoutFailedText on
// stderr and returns 1 in place of a 0 status; otherwise returns status.
int FinishOutput(int status);

}  // namespace quendra::cli
