// Quick-scan speed against reading the same image with dd. Usage:
//   bench_QuickScanBench [--gib N] [IMAGE]
// Without IMAGE it makes one of N GiB (default 4) in a temporary folder: pseudo-random bytes
// (so that no page is a hole) with an ext4, an XFS and an ext2 file system placed in it. The
// image is read once to bring it into the page cache; then, best of three each, the time of
// `dd bs=2M` over it and of the quick scan, and the ratio of the scan's speed to dd's (the
// target is 0.8 or more). Where testdisk is installed, its deeper search of the same image is
// timed too (command set by QUENDRA_TESTDISK_CMD, default "analyze,search"); the target there
// is a ratio of 10 or more.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "devices/Discovery.h"
#include "scan/QuickScan.h"

namespace fs = std::filesystem;
using namespace quendra;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

bool FillRandom(const fs::path& image, uint64_t bytes) {
    int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    std::vector<uint64_t> block(8 * kMiB / 8);
    std::mt19937_64 rng(17);
    for (uint64_t done = 0; done < bytes; done += 8 * kMiB) {
        for (auto& v : block) v = rng();
        if (::write(fd, block.data(), 8 * kMiB) != static_cast<ssize_t>(8 * kMiB)) {
            ::close(fd);
            return false;
        }
    }
    // Written back before timing, so that writeback does not compete with the reads.
    return ::fdatasync(fd) == 0 && ::close(fd) == 0;
}

bool MakeImage(const fs::path& dir, const fs::path& image, uint64_t gib) {
    std::printf("making a %llu GiB image in %s ...\n", static_cast<unsigned long long>(gib), dir.c_str());
    if (!FillRandom(image, gib << 30)) return false;
    fs::path xfs = dir / "xfs.img";
    { std::FILE* f = std::fopen(xfs.c_str(), "w"); if (f) std::fclose(f); }
    fs::resize_file(xfs, 300 * kMiB);
    const std::string at1G = std::to_string((gib << 30) / 4), at3 = std::to_string((gib << 30) / 4 * 3);
    return bench::RunTool({"mke2fs", "-q", "-F", "-t", "ext4", "-E", "offset=1048576", image.string(), "512M"}) &&
           bench::RunTool({"mkfs.xfs", "-q", "-f", xfs.string()}, {"TEST_DEV=1", "TEST_DIR=1", "QA_CHECK_FS=1"}) &&
           bench::RunTool({"dd", "if=" + xfs.string(), "of=" + image.string(), "bs=1M", "seek=" + at1G,
                           "oflag=seek_bytes", "conv=notrunc", "status=none"}) &&
           bench::RunTool({"mke2fs", "-q", "-F", "-t", "ext2", "-E", "offset=" + at3, image.string(), "256M"});
}

void Warm(const fs::path& image) {
    int fd = ::open(image.c_str(), O_RDONLY);
    if (fd < 0) return;
    std::vector<char> buf(8 * kMiB);
    while (::read(fd, buf.data(), buf.size()) > 0) {}
    ::close(fd);
}

// Best of three runs of each, taken in turns so that a busy moment of the machine does not
// fall on one of them only.
template <class A, class B>
bool BestOfThree(A a, B b, double& bestA, double& bestB) {
    bestA = bestB = 1e30;
    for (int i = 0; i < 3; ++i) {
        auto t = Clock::now();
        if (!a()) return false;
        bestA = std::min(bestA, Seconds(t));
        t = Clock::now();
        if (!b()) return false;
        bestB = std::min(bestB, Seconds(t));
    }
    return true;
}

bool OnPath(const std::string& tool) {
    return bench::RunTool({"sh", "-c", "command -v \"$0\" >/dev/null", tool});
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t gib = 4;
    fs::path image;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--gib" && i + 1 < argc) gib = std::strtoull(argv[++i], nullptr, 10);
        else image = a;
    }
    fs::path dir;
    if (image.empty()) {
        dir = fs::temp_directory_path() / ("quendra-quickscan-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        image = dir / "disk.img";
        if (!MakeImage(dir, image, gib)) {
            std::fprintf(stderr, "could not make the image\n");
            fs::remove_all(dir);
            return 1;
        }
    }
    const uint64_t bytes = fs::file_size(image);
    bench::RunTool({"sync"});
    Warm(image);
    Warm(image);

    size_t finds = 0;
    double dd = 0, scan = 0;
    bool ok = BestOfThree(
        [&] { return bench::RunTool({"dd", "if=" + image.string(), "of=/dev/null", "bs=2M", "status=none"}); },
        [&] {
            DeviceList list;
            if (!OpenImageFile(image.string(), list)) return false;
            DeviceRecord& d = list.back();
            size_t before = d.partitions.size();
            QuickScan(d, QuickScanRangeOf(d, nullptr), nullptr, nullptr);
            finds = d.partitions.size() - before;
            return true;
        },
        dd, scan);
    if (!ok) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    auto mbps = [&](double s) { return static_cast<double>(bytes) / kMiB / s; };
    std::printf("image: %s, %.1f GiB, %zu file system(s) found\n", image.c_str(),
                static_cast<double>(bytes) / (1 << 30), finds);
    std::printf("dd bs=2M:   %.3f s  %.0f MiB/s\n", dd, mbps(dd));
    std::printf("quick scan: %.3f s  %.0f MiB/s\n", scan, mbps(scan));
    std::printf("ratio to dd: %.2f (target >= 0.8)\n", dd / scan);

    if (OnPath("testdisk")) {
        const char* cmd = std::getenv("QUENDRA_TESTDISK_CMD");
        std::string script = cmd ? cmd : "analyze,search";
        auto t = Clock::now();
        bool ok = bench::RunTool({"testdisk", "/cmd", image.string(), script});
        double td = Seconds(t);
        std::printf("testdisk /cmd %s: %.3f s%s, ratio %.1f (target >= 10)\n", script.c_str(), td,
                    ok ? "" : " (exit status not 0)", td / scan);
    } else {
        std::printf("testdisk: not installed, not compared\n");
    }
    if (!dir.empty()) fs::remove_all(dir);
    return 0;
}
