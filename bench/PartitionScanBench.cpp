// Partition scan speed against `dd bs=2M` of the same image, both from the page cache. Usage:
//   bench_PartitionScanBench [--size GIB] [--threads N] [IMAGE]
// Without IMAGE it fills a file of GIB GiB (default 4) with pseudo-random bytes, puts an Ext4
// file system at its start (mke2fs writes only its metadata and discards nothing, the rest
// stays like a used disk; the allocated size is printed to show it),
// reads it once into the page cache, then times dd and the scan (one thread, then N threads,
// default automatic) and prints the rates and the ratio to dd. The maps of every run must be
// equal; the bench says so when they are not.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "devices/Device.h"
#include "devices/Discovery.h"
#include "scan/PartitionScan.h"

namespace fs = std::filesystem;
using namespace quendra;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

bool FillRandom(const fs::path& image, uint64_t bytes) {
    int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (uint64_t done = 0; done < bytes; done += block.size() * 8) {
        for (auto& v : block) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            v = x;
        }
        if (::write(fd, block.data(), block.size() * 8) != static_cast<ssize_t>(block.size() * 8)) {
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

// Reads the whole file once so that both timed runs find it in the page cache.
void Warm(const fs::path& image) {
    int fd = ::open(image.c_str(), O_RDONLY);
    if (fd < 0) return;
    std::vector<char> buf(1 << 21);
    while (::read(fd, buf.data(), buf.size()) > 0) {
    }
    ::close(fd);
}

struct ScanRun {
    double seconds = 0;
    ScanResults maps;
};

ScanRun Scan(const DeviceRecord& source, unsigned threads) {
    DeviceRecord device = source;
    AnalysisContext ctx;
    ctx.device = &device;
    ctx.partition = &device.partitions[0];
    auto t0 = Clock::now();
    PartitionScan(ctx, {}, threads);
    return {Seconds(t0, Clock::now()), device.scan};
}

bool SameMaps(const ScanResults& a, const ScanResults& b) {
    return a.extInodeRuns == b.extInodeRuns && a.extDirBlocks == b.extDirBlocks &&
           a.reiserLeafBlocks == b.reiserLeafBlocks && a.xfsInodeRuns == b.xfsInodeRuns &&
           a.xfsDirBlocks == b.xfsDirBlocks;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t gib = 4;
    unsigned threads = 0;
    std::string image;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--size") && i + 1 < argc) gib = std::strtoull(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) threads = std::strtoul(argv[++i], nullptr, 10);
        else image = argv[i];
    }
    fs::path dir;
    if (image.empty()) {
        dir = fs::temp_directory_path() / ("quendra-scan-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        image = (dir / "image").string();
        std::fprintf(stderr, "making a %llu GiB image...\n", static_cast<unsigned long long>(gib));
        if (!FillRandom(image, gib << 30) ||
            // Without nodiscard mke2fs punches the whole file into holes and the scan reads zeros;
            // lazy_itable_init leaves unused inode tables holding the old bytes, as on a used disk.
            !bench::RunTool({"mke2fs", "-q", "-F", "-t", "ext4", "-b", "4096", "-E", "nodiscard,lazy_itable_init=1", image})) {
            std::fprintf(stderr, "could not make the image\n");
            return 1;
        }
    }
    DeviceList list;
    if (!OpenImageFile(image, list) || list.empty() || list[0].partitions.empty()) {
        std::fprintf(stderr, "%s: no partition found\n", image.c_str());
        return 1;
    }
    const DeviceRecord& device = list[0];
    const uint64_t bytes = device.partitions[0].size;
    std::printf("image %s: %llu MiB allocated of %llu MiB\n", image.c_str(),
                static_cast<unsigned long long>(bench::AllocatedBytes(image) >> 20),
                static_cast<unsigned long long>(device.size >> 20));
    Warm(image);

    // Best of three for each, so one slow moment of a shared machine does not decide.
    double dd = 1e9;
    for (int k = 0; k < 3; ++k) {
        auto t0 = Clock::now();
        if (!bench::RunTool({"dd", "if=" + image, "of=/dev/null", "bs=2M", "status=none"})) {
            std::fprintf(stderr, "dd failed\n");
            return 1;
        }
        dd = std::min(dd, Seconds(t0, Clock::now()));
    }
    auto best = [&](unsigned n) {
        ScanRun r = Scan(device, n);
        for (int k = 0; k < 2; ++k) {
            ScanRun s = Scan(device, n);
            if (!SameMaps(s.maps, r.maps)) std::fprintf(stderr, "maps differ between runs!\n");
            if (s.seconds < r.seconds) r.seconds = s.seconds;
        }
        return r;
    };
    ScanRun one = best(1);
    ScanRun many = best(threads);
    const double gibs = static_cast<double>(bytes) / (1ull << 30);
    std::printf("partition %.2f GiB (%s)\n", gibs, device.partitions[0].fileSystem.c_str());
    std::printf("dd bs=2M        %6.2f GiB/s\n", gibs / dd);
    std::printf("scan 1 thread   %6.2f GiB/s  ratio %.2f\n", gibs / one.seconds, dd / one.seconds);
    std::printf("scan %s  %6.2f GiB/s  ratio %.2f\n", threads ? (std::to_string(threads) + " threads").c_str() : "automatic",
                gibs / many.seconds, dd / many.seconds);
    std::printf("maps equal: %s (ext inode runs %zu, dir blocks %zu)\n", SameMaps(one.maps, many.maps) ? "yes" : "NO",
                one.maps.extInodeRuns.size(), one.maps.extDirBlocks.size());
    if (!dir.empty()) fs::remove_all(dir);
    return SameMaps(one.maps, many.maps) ? 0 : 1;
}
