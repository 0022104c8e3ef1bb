// Ext analysis and saving speed and memory. Usage:
//   bench_ExtSaveBench [--files N] [--big MiB] [IMAGE]
// Without IMAGE it makes an ext4 image with mke2fs -d (N small files, default 200000, in
// folders of 1000, plus one file of --big MiB, default 256) in a temporary folder. It then
// analyses the image's first partition, saves the whole tree to a temporary folder, and prints
// entries per second, saved MB/s and the peak resident size.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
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
#include "devices/Discovery.h"
#include "fs/AnalysePartition.h"
#include "fs/Save.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace quendra;

namespace {

// Builds the source folder on disk and lets mke2fs copy it in, so no mount and no root rights are
// needed.
bool MakeImage(const fs::path& dir, const fs::path& image, uint32_t files, uint32_t bigMiB) {
    fs::path src = dir / "src";
    for (uint32_t i = 0; i < files; ++i) {
        fs::path folder = src / ("dir" + std::to_string(i / 1000));
        if (i % 1000 == 0) fs::create_directories(folder);
        // The temporary stream closes at the end of the statement, so only one small file is open
        // at a time.
        std::ofstream(folder / ("file_" + std::to_string(i) + ".dat")) << "benchmark file " << i << "\n";
    }
    {
        // The block closes the stream before mke2fs reads the file. The fixed seed repeats the
        // same bytes on each run, 1 MiB per pass.
        std::ofstream big(src / "big.bin", std::ios::binary);
        std::mt19937_64 rng(1);
        std::vector<uint64_t> chunk(1 << 17);
        for (uint32_t m = 0; m < bigMiB; ++m) {
            for (auto& v : chunk) v = rng();
            big.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 8));
        }
    }
    // Allows 8 KiB per small file plus the big file, doubles that and adds 256 MiB. The defaults
    // give (1600000 + 262144) * 2 + 262144 = 3986432 KiB, about 3.8 GiB. The casts keep the
    // products in 64 bits for large arguments.
    uint64_t kib = (static_cast<uint64_t>(files) * 8 + static_cast<uint64_t>(bigMiB) * 1024) * 2 + 262144;
    // The inode count is set by hand: one for each small file and 10000 to spare for the folders
    // and big.bin.
    return bench::RunTool({"mke2fs", "-q", "-F", "-t", "ext4", "-b", "4096", "-N", std::to_string(files + 10000), "-d",
                    src.string(), image.string(), std::to_string(kib) + "k"});
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Keeps log output and progress out of the timings and counts records at level 2 or above.
class Quiet final : public ReportTarget {
public:
    void logRecord(const LogRecord& r) override {
        if (r.level >= 2) ++problems;
    }
    void progressRange(uint32_t) override {}
    void progressPos(uint32_t) override {}
    unsigned problems = 0;
};

// Stands in for a progress display during the save, so that drawing one costs no time.
class NoProgress final : public SaveProgress {
public:
    void range(uint32_t) override {}
    void step() override {}
};

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // results show as they come, also into a file
    uint32_t files = 200000, bigMiB = 256;
    std::string image;
    // An argument that is not an option with a value is taken as the image, and the last one wins.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--files" && i + 1 < argc) files = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--big" && i + 1 < argc) bigMiB = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else image = a;
    }
    // Needed even when an image is given, because the saved tree goes here too. Only this folder
    // is removed at the end, so an image given from elsewhere stays.
    fs::path tmp = fs::temp_directory_path() / ("quendra-ext-bench-" + std::to_string(::getpid()));
    fs::create_directories(tmp);
    if (image.empty()) {
        image = (tmp / "bench.img").string();
        std::printf("making an ext4 image with %u files and %u MiB ...\n", files, bigMiB);
        if (!MakeImage(tmp, image, files, bigMiB)) {
            std::fprintf(stderr, "mke2fs failed\n");
            return 1;
        }
    }
    DeviceList list;
    // The order matters: back() is valid only once the image has been opened.
    if (!OpenImageFile(image, list) || list.back().partitions.empty()) {
        std::fprintf(stderr, "%s: no partition found\n", image.c_str());
        return 1;
    }
    // The context points at this record and its first partition through analysis and save, so the
    // list must stay as it is.
    DeviceRecord& device = list.back();
    Quiet log;
    AnalysisContext ctx;
    ctx.log = &log;
    ctx.device = &device;
    ctx.partition = &device.partitions.front();
    auto t0 = std::chrono::steady_clock::now();
    bool ok = AnalysePartition(ctx, FilterSettings{}, 0);
    double analyse = Seconds(std::chrono::steady_clock::now() - t0);
    size_t entries = ctx.extTree.size();
    // The divisor falls back to 1e-9 when the clock shows no elapsed time, which avoids a division
    // by zero.
    std::printf("analysis: %s, %zu entries in %.2f s, %.0f entries/s\n", ok ? "ok" : "FAILED", entries, analyse,
                entries / (analyse > 0 ? analyse : 1e-9));

    fs::path out = tmp / "out";
    fs::create_directories(out);
    // Saving reads file content through its own open handle, which has to stay open until the last
    // SaveEntry has returned.
    DeviceHandle handle(&device);
    if (!OpenDevice(handle)) return 1;
    NoProgress progress;
    SaveRequest rq;
    rq.device = &handle;
    rq.analysis = &ctx;
    rq.options = kKeepDamagedNames;
    rq.destination = out.string();
    rq.progress = &progress;
    // Only the top entries are handed over, each standing for what lies below it. The context must
    // outlive the loop, as the request points to it.
    auto top = TopLevelEntries(ctx, FsKindOf(ctx.partition->fileSystem));
    // The total is added up before the clock starts, from the sizes in the entries and not from
    // bytes seen on disk. The speed printed below is based on it.
    uint64_t total = TotalSize(top, 0);
    g_savedBytes = 0;
    t0 = std::chrono::steady_clock::now();
    for (const EntryRef& e : top) SaveEntry(rq, e);
    double save = Seconds(std::chrono::steady_clock::now() - t0);
    CloseDevice(handle);
    // The problem count comes from the same log target as the analysis, so it includes what was
    // logged there.
    std::printf("save: %.1f MB (%u problems logged) in %.2f s, %.1f MB/s\n", total / 1e6, log.problems, save,
                total / 1e6 / (save > 0 ? save : 1e-9));
    // Linux reports ru_maxrss in KiB, hence the division to MiB. The peak spans the analysis and
    // the save, and leaves out mke2fs, which runs as a separate process.
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("peak resident: %.1f MiB\n", ru.ru_maxrss / 1024.0);
    std::error_code ec;
    fs::remove_all(tmp, ec);
    // The exit code reports the analysis only; problems while saving show in the count above.
    return ok ? 0 : 1;
}
