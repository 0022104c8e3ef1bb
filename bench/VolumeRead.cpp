// Throughput of logical-volume reads against the image they are cut from: one temporary file
// read front to back in 2 MiB calls directly, then as a volume of four pieces whose joints
// fall inside the calls (pieces a sector off the 2 MiB grid); page cache warm.
// Usage: bench_VolumeRead [MiB, default 256]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "devices/Device.h"

using namespace quendra;

namespace {

double ReadAll(DeviceRecord& device, uint64_t& done) {
    std::vector<uint8_t> buffer(2 << 20);
    DeviceHandle h(&device);
    if (!OpenDevice(h)) return -1;
    auto t0 = std::chrono::steady_clock::now();
    done = 0;
    for (uint64_t pos = 0; pos < device.size; pos += buffer.size()) {
        uint32_t got = ReadDevice(h, buffer.data(), static_cast<uint32_t>(buffer.size()), pos);
        if (!got) break;
        done += got;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    CloseDevice(h);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    auto path = std::filesystem::temp_directory_path() / ("quendra-bench-volume-" + std::to_string(::getpid()));
    {
        std::ofstream out(path, std::ios::binary);
        std::mt19937 gen(1);
        std::vector<char> chunk(1 << 20);
        for (uint64_t i = 0; i < mib; ++i) {
            for (auto& b : chunk) b = static_cast<char>(gen());
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
    }
    DeviceRecord image;
    image.kind = DeviceKind::ImageFile;
    image.path = image.displayName = path.string();
    image.sectorSize = 512;
    image.size = mib << 20;
    auto member = std::make_shared<DeviceRecord>(image);

    DeviceRecord volume;
    volume.kind = DeviceKind::LogicalVolume;
    volume.sectorSize = 512;
    const uint64_t piece = image.size / 4 - 512;
    for (int i = 0; i < 4; ++i) {
        volume.segments.push_back({kNoHandle, member, i * piece, piece});
        volume.size += piece;
    }
    for (auto* d : {&image, &volume}) {
        uint64_t done = 0;
        for (int pass = 0; pass < 2; ++pass) {  // the first pass warms the page cache
            double s = ReadAll(*d, done);
            if (s < 0) return 1;
            if (pass == 1)
                std::printf("%-14s %8.1f MiB in %.3f s: %.0f MiB/s\n", d == &image ? "image" : "volume of 4",
                            done / 1048576.0, s, done / 1048576.0 / s);
        }
    }
    std::filesystem::remove(path);
    return 0;
}
