#pragma once
// Saving onto the device being recovered can overwrite the very blocks that hold the lost
// files. This tells whether a destination folder lies on the source: on one of its disks or
// partitions (or those under a RAID or volume built from them), or in a file system mounted
// from the image itself through a loop device. Saving beside an image file is normal.
#include <string>

#include "devices/DeviceRecord.h"
#include "devices/WriteGuard.h"

namespace quendra {

struct SameDevice {
    bool onSource = false;
    std::string shared;       // what both have in common ("sda", "the image file")
    std::string mountSource;  // where the destination's file system is mounted from
};

// The write guard's verdict on folder (WriteGuard::checkFolder), in the form saving shows it.
SameDevice DestinationOnSource(const DeviceRecord& source, const std::string& folder);

// The refusal record's text: "Save file: <folder> is on <shared> (<mount source>), the device
// being recovered; saving there can overwrite what is lost".
std::string SameDeviceText(const std::string& folder, const SameDevice& same);

// The refusal record for a save target the write guard refused: the text above for a folder on
// the source's disk, "Save file: <target> is the source itself; it is not written there" and
// the like for what is read itself.
std::string SaveRefusalText(const WriteVerdict& verdict);

}  // namespace quendra
