// The quick scan's chunk search over arbitrary bytes: the input as a whole device (a single
// remainder chunk), then placed across the first chunk boundary of a 2 MiB device, so that
// candidates near the end of a chunk reach into the extra sectors and the next chunk.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzDevice.h"
#include "devices/Device.h"
#include "scan/QuickScan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        quendra::fuzz::MemoryImage image(data, size);
        if (!image.ok()) return 0;
        quendra::DeviceRecord record = image.record();
        quendra::QuickScan(record, quendra::QuickScanRangeOf(record, nullptr), nullptr, nullptr);
    }
    constexpr size_t kMaxPlaced = 1 << 20;
    if (size > kMaxPlaced) return 0;
    const size_t at = quendra::kQuickScanChunk - (size / 2 + 511) / 512 * 512;
    std::vector<uint8_t> bytes(at + size + 4096, 0);
    std::copy(data, data + size, bytes.begin() + static_cast<std::ptrdiff_t>(at));
    quendra::DeviceRecord placed = quendra::MakeMemoryDevice(std::move(bytes));
    quendra::QuickScan(placed, quendra::QuickScanRangeOf(placed, nullptr), nullptr, nullptr);
    return 0;
}
