// Partition tables and file-system identification over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "FuzzDevice.h"
#include "devices/Device.h"
#include "devices/PartitionTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quendra::fuzz::MemoryImage image(data, size);
    if (!image.ok()) return 0;
    quendra::DeviceRecord record = image.record();
    quendra::DeviceList list;
    quendra::DeviceHandle handle(&record);
    if (!quendra::OpenDevice(handle)) return 0;
    quendra::DetectPartitions(record, list, handle);
    quendra::CloseDevice(handle);
    return 0;
}
