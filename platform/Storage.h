#pragma once
// Where bytes live underneath a path, as far as the block layer tells: the whole disks under a
// block device (a partition leads to its disk, device-mapper and md devices to their slaves),
// and the image files under loop devices. Saving compares the source's storage with the
// destination's, so that recovered files are never written onto the disk being recovered.
// Found through the mount table and sysfs, never by comparing st_dev of files (which names a
// file system, not the disk under it).
#include <cstdint>
#include <set>
#include <string>
#include <utility>

namespace quendra {

struct Storage {
    std::set<std::pair<uint32_t, uint32_t>> blockDevices;  // major, minor: every device on the way down
    std::set<std::pair<uint64_t, uint64_t>> files;         // st_dev, st_ino of image files
    bool intersects(const Storage& other) const;
    // "sda, loop0 (/img/a.img)": the names of what is shared with other, for messages.
    std::string describeShared(const Storage& other) const;
};

// Where the system's tables are read; tests point these at a made-up tree.
struct StorageTables {
    std::string sysRoot = "/sys";
    std::string mountInfo = "/proc/self/mountinfo";
};

// What a source reads: a block device and everything under it (a loop device's backing file
// too), or an image file itself.
Storage StorageOfSource(const std::string& path, const StorageTables& tables = {});
// The same for a block device by its number (a descriptor's st_rdev).
Storage StorageOfBlockDevice(uint32_t major, uint32_t minor, const StorageTables& tables = {});

// Where writes into folder land: the block device its file system is mounted from and
// everything under it; for a loop device also the disks under the file system that holds its
// backing file. Empty for file systems without a block device (tmpfs, network).
// mountSource receives the mount table's source of that file system ("/dev/sda2").
Storage StorageOfFolder(const std::string& folder, std::string* mountSource = nullptr,
                        const StorageTables& tables = {});

}  // namespace quendra
