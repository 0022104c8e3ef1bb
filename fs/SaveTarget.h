#pragma once
// Saving onto the device being recovered can overwrite the very blocks that hold the lost
// files. The write guard tells whether a destination folder lies on the source: on one of its
// disks or partitions (or those under a RAID or volume built from them), or in a file system
// mounted from the image itself through a loop device. Saving beside an image file is normal.
#include <string>

#include "devices/WriteGuard.h"

namespace quendra {

// The refusal record for a save target the write guard refused, empty when it allowed it: for
// a folder on the source's disk "Save file: <folder> is on <shared> (<mount source>), the
// device being recovered; saving there can overwrite what is lost"; for what is read itself
// "Save file: <target> is the source itself; it is not written there" and the like.
std::string SaveRefusalText(const WriteVerdict& verdict);

}  // namespace quendra
