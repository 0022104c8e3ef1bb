#include "fs/SaveTarget.h"

#include <fmt/format.h>


namespace quendra {

SameDevice DestinationOnSource(const DeviceRecord& source, const std::string& folder) {
    SameDevice r;
    const WriteVerdict v = WriteGuard(source).checkFolder(folder);
    r.onSource = v.refused();
    r.shared = v.shared.empty() ? v.readPath : v.shared;
    r.mountSource = v.mountSource;
    return r;
}

std::string SameDeviceText(const std::string& folder, const SameDevice& same) {
    return fmt::format("Save file: {} is on {} ({}), the device being recovered; saving there can overwrite what is lost",
                       folder, same.shared, same.mountSource);
}

std::string SaveRefusalText(const WriteVerdict& verdict) {
    if (!verdict.refused()) return {};
    return "Save file: " + verdict.text() +
           (verdict.sameDeviceOnly() ? "; saving there can overwrite what is lost" : "; it is not written there");
}

}  // namespace quendra
