#include "fs/SaveTarget.h"

#include <fmt/format.h>

#include "platform/Storage.h"

namespace quendra {

namespace {

void AddSource(const DeviceRecord& d, Storage& out, int depth) {
    if (depth > 8) return;
    auto merge = [&](const std::string& path) {
        Storage s = StorageOfSource(path);
        out.blockDevices.insert(s.blockDevices.begin(), s.blockDevices.end());
        out.files.insert(s.files.begin(), s.files.end());
    };
    switch (d.kind) {
        case DeviceKind::PhysicalDisk:
        case DeviceKind::ImageFile: merge(d.path); break;
        case DeviceKind::VirtualRaid:
            for (const auto& [number, row] : d.layout)
                for (const auto& [key, cell] : row.cells)
                    if (!cell.missing && !cell.memberPath.empty()) merge(cell.memberPath);
            break;
        case DeviceKind::LogicalVolume:
            for (const auto& seg : d.segments)
                if (seg.member) AddSource(*seg.member, out, depth + 1);
            break;
        default: break;
    }
}

}  // namespace

SameDevice DestinationOnSource(const DeviceRecord& source, const std::string& folder) {
    SameDevice r;
    Storage src;
    AddSource(source, src, 0);
    Storage dst = StorageOfFolder(folder, &r.mountSource);
    r.onSource = src.intersects(dst);
    if (r.onSource) r.shared = src.describeShared(dst);
    return r;
}

std::string SameDeviceText(const std::string& folder, const SameDevice& same) {
    return fmt::format("Save file: {} is on {} ({}), the device being recovered; saving there can overwrite what is lost",
                       folder, same.shared, same.mountSource);
}

}  // namespace quendra
