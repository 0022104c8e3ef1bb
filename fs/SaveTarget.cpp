/*
 * Compares the storage beneath a source device with the storage beneath a folder, and words the
 * refusal for when they overlap.
 */
#include "fs/SaveTarget.h"

#include <fmt/format.h>

#include "devices/SourceStorage.h"
#include "platform/Storage.h"

namespace quendra {

SameDevice DestinationOnSource(const DeviceRecord& source, const std::string& folder) {
    SameDevice r;
    Storage src;
    AddSourceStorage(source, src);
    Storage dst = StorageOfFolder(folder, &r.mountSource);
    r.onSource = src.intersects(dst);
    // Stays empty without an overlap, so SameDeviceText reads properly only when onSource is true.
    if (r.onSource) r.shared = src.describeShared(dst);
    return r;
}

std::string SameDeviceText(const std::string& folder, const SameDevice& same) {
    return fmt::format("Save file: {} is on {} ({}), the device being recovered; saving there can overwrite what is lost",
                       folder, same.shared, same.mountSource);
}

}  // namespace quendra
