#include <cstdio>

#include "cli/Commands.h"

namespace quendra::cli {

// Filled in with partition detection.
int CmdPartitions(int, char**) {
    std::fputs("quendra partitions: not available yet\n", stderr);
    return 1;
}

}  // namespace quendra::cli
