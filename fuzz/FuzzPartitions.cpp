// Partition tables and file-system identification over arbitrary bytes: the whole-device
// detection, then identification and every volume-label reader directly at offset 0, so a
// superblock in the input is parsed even when the bytes also look like a partition table.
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

    quendra::DeviceRecord direct = image.record();
    quendra::DeviceHandle directHandle(&direct);
    if (!quendra::OpenDevice(directHandle)) return 0;
    uint32_t counter = 0;
    quendra::IdentifyFileSystem(directHandle, direct, 0, direct.size / 512, counter);
    for (const char* fs : {"NTFS", "FAT32", "FAT16", "EXFAT"}) quendra::ReadVolumeLabel(directHandle, fs, 0);
    quendra::CloseDevice(directHandle);
    return 0;
}
