// Carving throughput against dd over the same image from the page cache, in one run.
//   bench_CarveBench [IMAGE_GIB=4] [DIR=/var/tmp]
// The image (pseudo-random sectors with a picture header every 64 MiB) is written once, read
// once to warm the cache, then dd bs=2M and carving of all types are timed over it. Where
// photorec is installed its run over the same image is timed too.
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
#include "scan/Carve.h"

using namespace quendra;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

bool MakeImage(const std::string& path, uint64_t bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    std::vector<uint64_t> block(0x200000 / 8);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    static const char kJfif[] = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01";
    for (uint64_t done = 0; done < bytes; done += 0x200000) {
        for (auto& w : block) {
            x ^= x << 13; x ^= x >> 7; x ^= x << 17;
            w = x;
        }
        if (done % (64ull << 20) == 0) std::memcpy(block.data(), kJfif, sizeof kJfif - 1);
        if (::write(fd, block.data(), 0x200000) != 0x200000) { ::close(fd); return false; }
    }
    ::close(fd);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t gib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4;
    const std::string dir = argc > 2 ? argv[2] : "/var/tmp";
    const std::string image = dir + "/quendra-carve-bench.img";
    const uint64_t bytes = gib << 30;
    if (!std::filesystem::exists(image) || std::filesystem::file_size(image) != bytes) {
        std::printf("writing %llu GiB image %s\n", static_cast<unsigned long long>(gib), image.c_str());
        if (!MakeImage(image, bytes)) { std::perror("image"); return 1; }
    }
    bench::RunTool({"dd", "if=" + image, "of=/dev/null", "bs=2M", "status=none"});  // warm the cache
    std::printf("image %s: %llu MiB allocated of %llu MiB\n", image.c_str(),
                static_cast<unsigned long long>(bench::AllocatedBytes(image) >> 20),
                static_cast<unsigned long long>(bytes >> 20));

    auto t = Clock::now();
    if (!bench::RunTool({"dd", "if=" + image, "of=/dev/null", "bs=2M", "status=none"})) return 1;
    const double dd = Seconds(t);

    DeviceRecord device;
    device.kind = DeviceKind::ImageFile;
    device.path = device.displayName = image;
    device.size = bytes;
    device.sectorSize = 512;
    AnalysisContext ctx;
    ctx.device = &device;
    t = Clock::now();
    if (!CarveRange(ctx, FileTypeSelection::All())) return 1;
    const double carve = Seconds(t);
    const double gb = static_cast<double>(bytes) / 1e9;
    std::printf("dd bs=2M: %.2f s (%.2f GB/s)\ncarve, all types: %.2f s (%.2f GB/s), %zu hits\n", dd, gb / dd, carve,
                gb / carve, device.scan.carvingHits.size());
    std::printf("ratio to dd: %.2f (target >= 0.8)\n", dd / carve);

    if (device.scan.carvingHits.empty()) {
        std::printf("carving found nothing: no comparison\n");
        return 1;
    }
    if (bench::RunTool({"sh", "-c", "command -v photorec >/dev/null"})) {
        // PhotoRec writes into OUT/r.1, OUT/r.2, ...: OUT must exist, or it stops at its first
        // file and the run measures nothing.
        const std::string out = dir + "/quendra-carve-bench-photorec";
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        t = Clock::now();
        bench::RunTool({"photorec", "/log", "/d", out + "/r", "/cmd", image, "fileopt,everything,enable,search"});
        const double other = Seconds(t);
        size_t recovered = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(out))
            if (e.is_regular_file() && e.path().filename() != "report.xml") ++recovered;
        std::filesystem::remove_all(out);
        if (recovered == 0) {
            std::printf("photorec recovered nothing: no comparison\n");
            return 1;
        }
        std::printf("photorec: %.2f s, %zu files; ratio %.2f (target >= 2)\n", other, recovered, other / carve);
    } else {
        std::printf("photorec is not installed: no comparison\n");
    }
    return 0;
}
