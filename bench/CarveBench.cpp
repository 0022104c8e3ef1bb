// Carving throughput against dd over the same image from the page cache, in one run.
//   bench_CarveBench [IMAGE_GIB=4] [DIR=/var/tmp] [SAMPLES]
// The image (pseudo-random sectors with a picture header every 64 MiB) is written once, read
// once to warm the cache, then dd bs=2M and carving of all types are timed over it, without
// and with exact ends. With SAMPLES (a folder of real files) those files are placed in turn
// at sector offsets, one per MiB, and the exact run counts the ones it found at their offset
// with their own length (their bytes are then the file's). Where photorec is installed its
// run over the same image is timed too.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "devices/Device.h"
#include "scan/Carve.h"

using namespace quendra;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

std::vector<std::string> LoadSamples(const std::string& dir) {
    std::vector<std::string> out;
    if (dir.empty()) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (!e.is_regular_file() || e.file_size() == 0 || e.file_size() > 0x80000) continue;
        std::string data(e.file_size(), '\0');
        FILE* f = std::fopen(e.path().c_str(), "rb");
        if (!f) continue;
        const size_t got = std::fread(data.data(), 1, data.size(), f);
        std::fclose(f);
        if (got == data.size()) out.push_back(std::move(data));
    }
    return out;
}

// offset -> length of the real files placed.
std::map<uint64_t, uint64_t> g_placed;

bool MakeImage(const std::string& path, uint64_t bytes, const std::vector<std::string>& samples) {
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
        // A real file in the second half of every other MiB, at a sector offset of its own.
        for (uint64_t mib = 0; !samples.empty() && mib < 2; ++mib) {
            const uint64_t n = done / 0x100000 + mib;
            const std::string& f = samples[n % samples.size()];
            const uint64_t at = mib * 0x100000 + 0x80000 + (n * 7 % 64) * 512;
            if (done % (64ull << 20) == 0 && mib == 0) continue;
            std::memcpy(reinterpret_cast<char*>(block.data()) + at, f.data(), std::min<size_t>(f.size(), 0x80000 - 64 * 512));
            g_placed[done + at] = f.size();
        }
        if (::write(fd, block.data(), 0x200000) != 0x200000) { ::close(fd); return false; }
    }
    ::close(fd);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t gib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4;
    const std::string dir = argc > 2 ? argv[2] : "/var/tmp";
    const std::vector<std::string> samples = LoadSamples(argc > 3 ? argv[3] : "");
    const std::string image = dir + (samples.empty() ? "/quendra-carve-bench.img" : "/quendra-carve-bench-real.img");
    const uint64_t bytes = gib << 30;
    // With samples the image is written anew: the placements are known only then.
    if (!samples.empty() || !std::filesystem::exists(image) || std::filesystem::file_size(image) != bytes) {
        std::printf("writing %llu GiB image %s, %zu real files\n", static_cast<unsigned long long>(gib), image.c_str(),
                    samples.size());
        if (!MakeImage(image, bytes, samples)) { std::perror("image"); return 1; }
        // The placements, for comparing other runs over the image (offset and length a line).
        if (FILE* f = std::fopen((image + ".placed").c_str(), "w")) {
            for (const auto& [off, len] : g_placed)
                std::fprintf(f, "%llu %llu\n", static_cast<unsigned long long>(off), static_cast<unsigned long long>(len));
            std::fclose(f);
        }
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
    std::printf("ratio to dd: %.2f\n", dd / carve);

    DeviceRecord exactDevice = device;
    exactDevice.scan = {};
    ctx.device = &exactDevice;
    FileTypeSelection exact = FileTypeSelection::All();
    exact.exactEnds = true;
    t = Clock::now();
    if (!CarveRange(ctx, exact)) return 1;
    const double exactSeconds = Seconds(t);
    size_t identical = 0;
    for (const auto& [off, len] : g_placed) {
        auto it = exactDevice.scan.carvingHits.find(static_cast<int64_t>(off));
        if (it != exactDevice.scan.carvingHits.end() && it->second.size == len) ++identical;
    }
    std::printf("carve, all types, exact ends: %.2f s (%.2f GB/s), %zu hits; ratio to dd %.2f (target >= 0.8)\n",
                exactSeconds, gb / exactSeconds, exactDevice.scan.carvingHits.size(), dd / exactSeconds);
    if (!g_placed.empty())
        std::printf("real files placed: %zu, found byte for byte with exact ends: %zu\n", g_placed.size(), identical);
    ctx.device = &device;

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
