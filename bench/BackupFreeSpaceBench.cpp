// Backup and free-space extraction speed. Usage:
//   bench_BackupFreeSpaceBench [--size MiB] [--used MiB]
// Makes an ext4 image of --size MiB (default 2048) holding one file of --used MiB of random
// bytes (default 512) in a temporary folder, then times a backup of the whole image into a new
// file and the free-space extraction in both modes, and prints MB/s and the peak resident size.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "devices/Backup.h"
#include "fs/FreeSpace.h"
#include "formats/ExtFormat.h"

namespace fs = std::filesystem;
using namespace quendra;

namespace {

// Prints nothing, so terminal output does not slow the timed runs; it only counts records of level
// 2 and above for the last line.
class Quiet final : public ReportTarget {
public:
    void logRecord(const LogRecord& r) override {
        if (r.level >= 2) ++problems;
    }
    void progressRange(uint32_t) override {}
    void progressPos(uint32_t) override {}
    unsigned problems = 0;
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    // Line buffering shows each result as soon as it is ready, even when the output goes to a pipe
    // or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    uint64_t sizeMiB = 2048, usedMiB = 512;
    // Stopping at i + 1 < argc means argv[++i] always has a value to read; an option given last is
    // ignored.
    for (int i = 1; i + 1 < argc; ++i) {
        std::string a = argv[i];
        if (a == "--size") sizeMiB = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--used") usedMiB = std::strtoull(argv[++i], nullptr, 10);
    }
    fs::path dir = fs::temp_directory_path() / ("quendra-bench-backup-" + std::to_string(::getpid()));
    fs::create_directories(dir / "src");
    {
        std::ofstream big(dir / "src" / "big.bin", std::ios::binary);
        // The fixed seed gives the same bytes on every run, so results can be compared.
        std::mt19937_64 rng(1);
        // 1 << 17 words of 8 bytes are exactly 1 MiB, so the loop below runs once per MiB.
        std::vector<uint64_t> chunk(1 << 17);
        for (uint64_t m = 0; m < usedMiB; ++m) {
            for (auto& v : chunk) v = rng();
            big.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 8));
        }
    }
    const fs::path image = dir / "ext4.img";
    // The -d option copies the folder into the new file system, so no mount and no root rights are
    // needed.
    if (!bench::RunTool({"mke2fs", "-q", "-F", "-t", "ext4", "-b", "4096", "-d", (dir / "src").string(), image.string(),
                         std::to_string(sizeMiB) + "M"})) {
        std::fprintf(stderr, "mke2fs failed\n");
        return 1;
    }
    // The image now holds its own copy; dropping the source leaves room for the backup.
    fs::remove_all(dir / "src");
    DeviceRecord device;
    device.kind = DeviceKind::ImageFile;
    device.path = device.displayName = image.string();
    device.sectorSize = 512;
    device.size = fs::file_size(image);
    Quiet log;

    BackupRequest request;
    request.size = device.size;
    request.sourceName = device.path;
    request.destinationName = (dir / "backup.img").string();
    auto t0 = std::chrono::steady_clock::now();
    bool ok = CreateBackup(&log, nullptr, device, request);
    double s = Seconds(std::chrono::steady_clock::now() - t0);
    // Sizes are shown in MiB but rates in decimal MB: 2048 MiB in 2 s prints as 1074 MB/s.
    std::printf("backup: %llu MiB in %.2f s, %.0f MB/s%s\n", static_cast<unsigned long long>(device.size >> 20), s,
                device.size / 1e6 / s, ok ? "" : " (failed)");
    fs::remove(dir / "backup.img");

    // The file system fills the image without a partition table, so the partition is as long as
    // the device.
    PartitionRecord part;
    part.fileSystem = "Ext4";
    part.size = device.size;
    for (FreeSpaceMode mode : {FreeSpaceMode::Packed, FreeSpaceMode::KeepLayout}) {
        t0 = std::chrono::steady_clock::now();
        FreeSpaceResult r = ExtractFreeSpace(&log, nullptr, device, part, (dir / "free.img").string(), mode);
        s = Seconds(std::chrono::steady_clock::now() - t0);
        // The rate is based on the free bytes in both modes, not on the length of the file
        // written.
        std::printf("free space (%s): %llu MiB free in %.2f s, %.0f MB/s%s\n",
                    mode == FreeSpaceMode::Packed ? "packed" : "layout",
                    static_cast<unsigned long long>(r.freeBytes >> 20), s, r.freeBytes / 1e6 / s,
                    r.ok ? "" : " (failed)");
        fs::remove(dir / "free.img");
    }
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    // Linux gives ru_maxrss in KiB; it is the peak of this whole process, including the set-up,
    // but not of the mke2fs child.
    std::printf("peak resident: %ld KiB, problems logged: %u\n", ru.ru_maxrss, log.problems);
    fs::remove_all(dir);
    return 0;
}
