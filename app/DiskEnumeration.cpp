#include "app/DiskEnumeration.h"

namespace quendra::app {

void EnumerateMachineDisks(DeviceList& /*list*/) {
    // Disk enumeration is not in the engine yet; the window starts with opened images only.
}

}  // namespace quendra::app
