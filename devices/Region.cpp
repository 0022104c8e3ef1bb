/*
 * Turns a byte range of a device into one more partition record, with its file system identified
 * from the bytes at the start of the range. Opening, reading and probing share one handle, and the
 * record is appended last, so a device that does not open leaves the partition list as it was.
 * Creating a region does not run the range test itself.
 */
#include "devices/Region.h"

#include <algorithm>
#include <fmt/format.h>

#include "devices/Device.h"
#include "devices/FileSystemId.h"

namespace quendra {

namespace {
constexpr uint8_t kError = static_cast<uint8_t>(LogLevel::Error);
}  // namespace

bool RegionFits(uint64_t deviceSize, uint64_t start, uint64_t size) {
    // Testing start first keeps deviceSize - start from wrapping. With a device of 1000 bytes and
    // start 400, size 599 passes and 600 does not.
    return size != 0 && start < deviceSize && size < deviceSize - start;
}

bool CreateRegion(ReportTarget* log, DeviceRecord& device, uint64_t start, uint64_t size) {
    DeviceHandle handle(&device);
    if (!OpenDevice(handle)) {
        LogOpenFailed(log, "error", device.displayName, kError, DeviceOpenError(device));
        return false;
    }
    const uint32_t ss = device.sectorSize ? device.sectorSize : 512;
    std::vector<uint8_t> headBytes(uint64_t{kProbeSectors} * ss);
    const ReadResult why = ReadDeviceResult(handle, headBytes.data(), static_cast<uint32_t>(headBytes.size()), start);
    // Cut to what was really read, so that the buffer's zero fill after a short read is not taken
    // for disk content.
    headBytes.resize(std::min<size_t>(why.bytes, headBytes.size()));
    if (headBytes.empty()) LogReadFailed(log, "error", device.displayName, kError, static_cast<int64_t>(start), why);

    PartitionRecord r;
    r.devicePath = device.path;
    r.name = fmt::format("Region{} On {}", device.partitions.size() + 1, device.displayName);
    r.originCode = static_cast<uint8_t>(OriginCode::PartitionTable);
    r.start = start;
    r.size = size;
    r.tableEnd = AddSat(start, size);
    r.sectorSize = ss;
    r.metadataPosition = 0;
    // The same tests as for a partition of a table, in the same order. A region is never taken
    // for VxFS or JFS, the last two tests, and keeps no volume label.
    Bytes head(headBytes.data(), headBytes.size());
    r.fileSystem = headBytes.empty() ? "Unknown" : MatchFileSystem(head, start);
    if (r.fileSystem == "VXFS" || r.fileSystem == "JFS") r.fileSystem = "Unknown";
    if (r.fileSystem != "Unknown") FillFileSystemFields(r, r.fileSystem, head, ss);
    if (!headBytes.empty()) ProbeBtrfsCopies(handle, r);
    r.label = "Region";
    CloseDevice(handle);
    device.partitions.push_back(std::move(r));
    return true;
}

}  // namespace quendra
