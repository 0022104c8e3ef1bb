#pragma once
// SIGINT, SIGTERM and SIGHUP stop the running command the way the window's stop button does:
// the first one sets g_bCancel and the engines return at their next unit of work; a second
// one ends the program at once. A command that was stopped exits with 128 + the signal.
namespace quendra::cli {

// Idempotent; keeps a signal that already arrived.
void InstallSignalHandlers();
// The first signal caught, 0 when none.
int CaughtSignal();
// The exit status of a command that returned status: 128 + the signal once one was caught.
int ExitStatus(int status);

}  // namespace quendra::cli
