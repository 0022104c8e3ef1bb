#include <cstdio>

#include "cli/Commands.h"

namespace quendra::cli {

// Filled in with disk discovery.
int CmdDevices(int, char**) {
    std::fputs("{\"devices\":[]}\n", stdout);
    return 0;
}

}  // namespace quendra::cli
