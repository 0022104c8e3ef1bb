#include "cli/Signals.h"

#include <csignal>

#include "core/Report.h"

namespace quendra::cli {

namespace {

volatile std::sig_atomic_t g_caught = 0;

void OnStopSignal(int sig) {
    if (g_caught != 0) {
        // The operator insists: end now with the signal's own status.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    g_caught = sig;
    g_bCancel.store(1);
}

}  // namespace

void InstallSignalHandlers() {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    // Reads and writes go on after the handler; the engines see the flag between units.
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

int CaughtSignal() { return g_caught; }

int ExitStatus(int status) { return g_caught != 0 ? 128 + g_caught : status; }

}  // namespace quendra::cli
