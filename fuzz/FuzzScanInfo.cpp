// The scan-information reader over arbitrary bytes, merged into a device that already holds a
// table partition and scan results (the merge rules run too), then written back and read again
// so the writer meets whatever the reader let through.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzDevice.h"
#include "scan/ScanInfoFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quendra::fuzz::MemoryImage image(data, size);
    if (!image.ok()) return 0;
    quendra::DeviceRecord device = image.record();
    quendra::PartitionRecord table;
    table.devicePath = device.path;
    table.name = "Partition1";
    table.fileSystem = "Ext4";
    table.size = 1 << 20;
    device.partitions.push_back(table);
    device.scan.extInodeRuns[4096] = 8;
    device.scan.carvingHits[512] = {3, 0};
    quendra::OpenScanInformation(device, image.path(), nullptr);

    static const std::string out = [] {
        // Memory-backed when the system has it: the writer syncs its file.
        const char* dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/fuzz-scaninfo-" + std::to_string(::getpid()) + ".qxscn";
    }();
    if (quendra::SaveScanInformation(device, out, nullptr, 150)) {
        quendra::DeviceRecord again = image.record();
        if (!quendra::OpenScanInformation(again, out, nullptr)) std::abort();  // our own file must read whole
    }
    return 0;
}
