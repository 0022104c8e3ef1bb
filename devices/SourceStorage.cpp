/*
 * Walks a device down to the paths it reads and merges the storage behind each into one result.
 * Disks and images give their own path, a RAID the paths in its layout cells, and a volume
 * recurses into its members.
 */
#include "devices/SourceStorage.h"

namespace quendra {

namespace {

void Add(const DeviceRecord& d, Storage& out, std::vector<std::string>* paths, int depth) {
    // The starting device is depth 0; anything nested below depth 8 is left out, which also ends a
    // cycle of volumes.
    if (depth > 8) return;
    auto merge = [&](const std::string& path) {
        Storage s = StorageOfSource(path);
        out.blockDevices.insert(s.blockDevices.begin(), s.blockDevices.end());
        out.files.insert(s.files.begin(), s.files.end());
        if (paths) paths->push_back(path);
    };
    switch (d.kind) {
        case DeviceKind::PhysicalDisk:
        case DeviceKind::ImageFile: merge(d.path); break;
        case DeviceKind::VirtualRaid:
            // A member recurs in many rows, so paths can receive it repeatedly.
            for (const auto& [number, row] : d.layout)
                for (const auto& [key, cell] : row.cells)
                    if (!cell.missing && !cell.memberPath.empty()) merge(cell.memberPath);
            break;
        case DeviceKind::LogicalVolume:
            for (const auto& seg : d.segments)
                if (seg.member) Add(*seg.member, out, paths, depth + 1);
            break;
        default: break;
    }
}

}  // namespace

void AddSourceStorage(const DeviceRecord& device, Storage& out, std::vector<std::string>* paths) {
    Add(device, out, paths, 0);
}

}  // namespace quendra
