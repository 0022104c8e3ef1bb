#include <cstdio>

#include "cli/Commands.h"

namespace quendra::cli {

// Filled in with disk discovery.
int CmdDevices(int, char**) {
    std::fputs("{\"devices\":[]}\n", stdout);
    return 0;
}

int CmdPartitions(int, char**) {
    std::fputs("quendra partitions: not available yet\n", stderr);
    return 1;
}

}  // namespace quendra::cli
