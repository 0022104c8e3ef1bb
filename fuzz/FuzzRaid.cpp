// RAID and logical-volume reads over arbitrary layouts (as a loaded configuration can give)
// and arbitrary member bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzDevice.h"
#include "core/Bytes.h"
#include "devices/Device.h"

using namespace quendra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 16) return 0;
    Bytes in(data, size);
    // Header: block exponent, rows, cells per row, member offset, then cells; the rest of the
    // input is the bytes of every member.
    const uint32_t block = 512u << (in.u8(0) % 6);
    const int rows = 1 + in.u8(1) % 5;
    const int cells = 1 + in.u8(2) % 6;
    const uint64_t offset = in.u32le(3) % 65536;
    std::size_t at = 7;
    const std::size_t cellBytes = std::size_t(rows) * cells * 2 + rows;
    if (size < at + cellBytes + 4) return 0;
    fuzz::MemoryImage member(data + at + cellBytes, size - at - cellBytes);
    if (!member.ok()) return 0;

    DeviceRecord raid;
    raid.kind = DeviceKind::VirtualRaid;
    raid.blockSize = block;
    raid.memberOffset = offset;
    uint32_t dataCells = 0, firstRowData = 0;
    for (int r = 0; r < rows; ++r) {
        RaidRow row;
        row.rowNumber = static_cast<uint16_t>(r);
        row.recoveryCode = in.u8(at++) % 4;
        for (int c = 0; c < cells; ++c) {
            uint8_t a = in.u8(at++), b = in.u8(at++);
            RaidCell cell;
            cell.memberPath = member.path();
            cell.role = a % 3;
            cell.missing = (a >> 2) & 1;
            if (cell.role == 0) {
                ++dataCells;
                if (r == 0) ++firstRowData;
            }
            row.cells.emplace(static_cast<uint16_t>(b % 8), cell);
        }
        raid.layout.emplace(row.rowNumber, row);
    }
    raid.cycleBytes = dataCells * block;
    raid.stripeBytes = firstRowData * block;

    std::vector<uint8_t> buffer(4 * block);
    DeviceHandle h(&raid);
    if (OpenDevice(h)) {
        for (uint64_t pos : {uint64_t(0), uint64_t(block / 2), uint64_t(raid.cycleBytes) - 512, uint64_t(3) * block})
            ReadDevice(h, buffer.data(), static_cast<uint32_t>(buffer.size()), pos);
        CloseDevice(h);
    }

    // The same bytes as a volume of three pieces, one of them the RAID.
    DeviceRecord volume;
    volume.kind = DeviceKind::LogicalVolume;
    auto image = std::make_shared<DeviceRecord>(member.record());
    volume.segments.push_back({kNoHandle, image, offset, in.u16le(0) + 1u});
    volume.segments.push_back({kNoHandle, std::make_shared<DeviceRecord>(raid), 0, block * 2u});
    volume.segments.push_back({kNoHandle, image, 0, UINT64_MAX - offset});
    DeviceHandle v(&volume);
    if (OpenDevice(v)) {
        for (uint64_t pos : {uint64_t(0), uint64_t(in.u16le(0)), uint64_t(in.u16le(0)) + block, UINT64_MAX - 8})
            ReadDevice(v, buffer.data(), static_cast<uint32_t>(buffer.size()), pos);
        CloseDevice(v);
    }
    return 0;
}
