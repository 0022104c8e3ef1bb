#pragma once
// Stopping the running main program before its files are replaced. Only processes of this user
// whose executable is exactly the given file are touched, found by pid in /proc (never by name).
#include <QString>

#include <sys/types.h>

#include <vector>

#include "core/Report.h"

namespace quendra::update {

// Pids of this user's processes (this one left out) that run the file at executablePath.
std::vector<pid_t> FindProgramProcesses(const QString& executablePath);

struct StopResult {
    int found = 0;
    int killed = 0;    // ended only by SIGKILL after the grace period
    int survived = 0;  // still there after SIGKILL
};

// Asks each such process to end (SIGTERM), waits up to graceMs for all of them, then kills the
// rest (SIGKILL). Each step is logged.
StopResult StopProgram(const QString& executablePath, int graceMs, ReportTarget* log);

}  // namespace quendra::update
