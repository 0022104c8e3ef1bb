// XFS analysis speed and memory. Usage:
//   bench_XfsAnalysisBench [--v4] [--files N] [IMAGE]
// Without IMAGE it makes one with mkfs.xfs (N files, default 100000, in folders of 1000) in a
// temporary folder, analyses it, and prints entries per second and the peak resident size.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "devices/Discovery.h"
#include "fs/Analysis.h"

// Times XFS analysis on one image and prints entries per second with the memory peak. MakeImage
// writes a prototype file that lists the folders and files, and mkfs.xfs fills a new image from
// it. main makes such an image unless one is named, lets OpenImageFile find the partition, and
// passes both through ctx to AnalyseXfs, whose entries in ctx.xfsTree are counted after the device
// is closed.
extern char** environ;

namespace fs = std::filesystem;
using namespace quendra;

namespace {

bool MakeImage(const fs::path& dir, const fs::path& image, uint32_t files, bool v4) {
    fs::path content = dir / "content";
    std::ofstream(content) << "benchmark file content\n";
    std::ofstream proto(dir / "proto");
    proto << "/dev/null\n0 0\nd--755 0 0\n";
    for (uint32_t i = 0; i < files; ++i) {
        if (i % 1000 == 0) {
            // A $ line closes the folder that is open, so i = 1000 writes the $ for dir0 and then
            // opens dir1. The first folder has none before it to close.
            if (i) proto << "$\n";
            proto << "dir" << i / 1000 << " d--755 0 0\n";
        }
        proto << "file_" << i << ".dat ---644 0 0 " << content.string() << "\n";
    }
    // Two closings, one for the last folder and one for the root.
    proto << "$\n$\n";
    // mkfs.xfs opens the list by name, so it has to be written out completely before the tool
    // runs.
    proto.close();
    { std::ofstream(image, std::ios::binary | std::ios::trunc); }
    // resize_file needs an existing file, hence the empty one made just above; growing it writes
    // no data.
    fs::resize_file(image, 4ull << 30);
    std::vector<std::string> argv = {"mkfs.xfs", "-q", "-f"};
    if (v4) argv.insert(argv.end(), {"-m", "crc=0"});
    argv.insert(argv.end(), {"-p", (dir / "proto").string(), image.string()});
    // mkfs.xfs refuses small file systems outside its own test environment.
    return bench::RunTool(argv, {"TEST_DEV=1", "TEST_DIR=1", "QA_CHECK_FS=1"});
}

}  // namespace

int main(int argc, char** argv) {
    bool v4 = false;
    uint32_t files = 100000;
    fs::path image;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--v4") v4 = true;
        else if (a == "--files" && i + 1 < argc) files = static_cast<uint32_t>(std::stoul(argv[++i]));
        else image = a;
    }
    fs::path tmp;
    if (image.empty()) {
        tmp = fs::temp_directory_path() / ("xfs-bench-" + std::to_string(getpid()));
        fs::create_directories(tmp);
        image = tmp / "image";
        auto t0 = std::chrono::steady_clock::now();
        if (!MakeImage(tmp, image, files, v4)) {
            std::fprintf(stderr, "mkfs.xfs failed\n");
            fs::remove_all(tmp);
            return 1;
        }
        std::printf("made %s image of %u files in %.1f s\n", v4 ? "v4" : "v5", files,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }

    DeviceList list;
    if (!OpenImageFile(image.string(), list) || list.back().partitions.empty() ||
        list.back().partitions.front().fileSystem != "Xfs") {
        std::fprintf(stderr, "%s: no XFS file system found\n", image.c_str());
        if (!tmp.empty()) fs::remove_all(tmp);
        return 1;
    }
    // ctx is given pointers into list, so list must not grow from here on.
    DeviceRecord& device = list.back();
    DeviceHandle handle(&device);
    if (!OpenDevice(handle)) {
        std::fprintf(stderr, "cannot open %s\n", image.c_str());
        return 1;
    }
    AnalysisContext ctx;
    ctx.device = &device;
    ctx.partition = &device.partitions.front();
    ctx.options = kUtf8Names;
    auto t0 = std::chrono::steady_clock::now();
    bool ok = AnalyseXfs(ctx, handle);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    CloseDevice(handle);
    size_t entries = 0;
    // Tree slots with kind 0 are not counted as entries; the comparison adds 0 or 1.
    for (auto& [key, e] : ctx.xfsTree) entries += e.kind != 0;
    // RUSAGE_SELF leaves out child processes, so the memory of mkfs.xfs is not in the peak.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("analysis %s: %zu entries in %.3f s, %.0f entries/s, peak RSS %.1f MiB\n", ok ? "ok" : "FAILED", entries,
                seconds, entries / (seconds > 0 ? seconds : 1e-9), usage.ru_maxrss / 1024.0);
    if (!tmp.empty()) fs::remove_all(tmp);
    return ok ? 0 : 1;
}
