// Deleted files from the Ext journal: speed and yield. Usage (as root: the kernel writes and
// deletes the files through a loop mount):
//   bench_ExtJournalBench [--files N] [--size MiB] [--journal MiB] [DIR]
// Makes an ext4 image of --size MiB (default 1024) with a --journal MiB journal (default 64),
// writes N files (default 10000, 1 byte to 32 KiB, folders of 500), syncs, deletes them all,
// syncs and unmounts. Then it analyses the image and prints the analysis time and how many of
// the N deleted files came back with their name and exact content.
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "devices/Discovery.h"
#include "fs/AnalysePartition.h"
#include "fs/Content.h"
#include "fs/EntryTree.h"
#include "fs/MemorySink.h"

namespace fs = std::filesystem;
using namespace quendra;

namespace {

// Spreads sizes over 1 to 32768 bytes without storing them: file 0 gets 1 byte, file 1 gets 31154.
// No file is empty, and the check of recovered sizes relies on that.
uint64_t SizeOf(uint32_t i) { return 1 + (static_cast<uint64_t>(i) * 2654435761u) % 32768; }

// Rebuilds a file's bytes from its index alone, so the comparison after recovery needs no saved
// copy. Every 8 bytes the state is mixed again and then given out low byte first. Using i + 1
// keeps file 0 from starting at state 0, which the mixing could never leave.
std::vector<uint8_t> ContentOf(uint32_t i) {
    std::vector<uint8_t> out(SizeOf(i));
    uint64_t x = 0x9E3779B97F4A7C15ull * (i + 1);
    for (size_t k = 0; k < out.size(); ++k) {
        if (k % 8 == 0) {
            x ^= x >> 31;
            x *= 0xBF58476D1CE4E5B9ull;
            x ^= x >> 27;
        }
        out[k] = static_cast<uint8_t>(x >> (8 * (k % 8)));
    }
    return out;
}

// Writing and looking up both use this name, so they must stay in step: file 1234 is
// d2/file_1234.dat.
std::string PathOf(uint32_t i) { return std::string("d").append(std::to_string(i / 500)).append("/file_").append(std::to_string(i)).append(".dat"); }

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Keeps logging out of the measured times and only counts records of level 2 and above.
class Quiet final : public ReportTarget {
public:
    void logRecord(const LogRecord& r) override {
        if (r.level >= 2) ++problems;
    }
    void progressRange(uint32_t) override {}
    void progressPos(uint32_t) override {}
    unsigned problems = 0;
};

bool MakeImage(const fs::path& dir, const fs::path& image, uint32_t files, uint64_t sizeMiB, uint64_t journalMiB) {
    std::error_code ec;
    fs::remove(image, ec);
    // truncate only sets the length, leaving a sparse file; mke2fs then takes the size of the file
    // system from it.
    if (!bench::RunTool({"truncate", "-s", std::to_string(sizeMiB) + "M", image.string()}) ||
        !bench::RunTool({"mke2fs", "-q", "-F", "-t", "ext4", "-b", "4096", "-J", "size=" + std::to_string(journalMiB),
                         image.string()}))
        return false;
    const fs::path mnt = dir / "mnt";
    fs::create_directories(mnt);
    if (!bench::RunTool({"mount", "-t", "ext4", "-o", "loop", image.string(), mnt.string()})) return false;
    for (uint32_t i = 0; i < files; ++i) {
        const fs::path p = mnt / PathOf(i);
        // Indices run in order, so the first file of each 500 makes the folder for the rest.
        if (i % 500 == 0) fs::create_directories(p.parent_path(), ec);
        const auto bytes = ContentOf(i);
        std::ofstream f(p, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // The image is unmounted before giving up, otherwise the loop mount would stay behind.
        if (ec || !f) {
            std::fprintf(stderr, "writing %s failed (the file system is full?)\n", p.c_str());
            bench::RunTool({"umount", mnt.string()});
            return false;
        }
    }
    ::sync();
    // The sync before this loop forces the files out to the image first; with delayed allocation,
    // a file deleted too early might never have had blocks on disk. The sync after it commits the
    // deletions. With 1001 files the loop removes d0, d1 and d2.
    for (uint32_t d = 0; d * 500 < files; ++d) fs::remove_all(mnt / ("d" + std::to_string(d)), ec);
    ::sync();
    // A failed unmount fails the whole step, because the analysis must not read an image the
    // kernel may still be changing.
    return bench::RunTool({"umount", mnt.string()});
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    uint32_t files = 10000;
    uint64_t sizeMiB = 1024, journalMiB = 64;
    fs::path dir = fs::temp_directory_path();
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--files" && i + 1 < argc) files = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--size" && i + 1 < argc) sizeMiB = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--journal" && i + 1 < argc) journalMiB = std::strtoull(argv[++i], nullptr, 10);
        else dir = a;
    }
    // Checked before anything is created; exit code 2 tells this case from the failures that
    // return 1.
    if (::geteuid() != 0) {
        std::fprintf(stderr, "run as root: the kernel deletes the files through a loop mount\n");
        return 2;
    }
    const fs::path tmp = dir / ("quendra-journal-bench-" + std::to_string(::getpid()));
    fs::create_directories(tmp);
    const fs::path image = tmp / "bench.img";
    std::printf("ext4 %llu MiB, journal %llu MiB: writing and deleting %u files ...\n",
                static_cast<unsigned long long>(sizeMiB), static_cast<unsigned long long>(journalMiB), files);
    auto t0 = std::chrono::steady_clock::now();
    if (!MakeImage(tmp, image, files, sizeMiB, journalMiB)) {
        std::fprintf(stderr, "making the image failed\n");
        return 1;
    }
    std::printf("image made in %.1f s\n", Seconds(std::chrono::steady_clock::now() - t0));

    DeviceList list;
    if (!OpenImageFile(image.string(), list) || list.back().partitions.empty()) return 1;
    // The context and the device handle keep pointers to this record, and the context one to its
    // first partition, so the list must outlive both.
    DeviceRecord& device = list.back();
    Quiet log;
    AnalysisContext ctx;
    ctx.log = &log;
    ctx.device = &device;
    ctx.partition = &device.partitions.front();
    t0 = std::chrono::steady_clock::now();
    const bool ok = AnalysePartition(ctx, FilterSettings{}, 0);
    const double analyse = Seconds(std::chrono::steady_clock::now() - t0);
    std::printf("analysis: %s, %zu entries in %.2f s\n", ok ? "ok" : "FAILED", ctx.extTree.size(), analyse);

    // Paths under Root, as the tree shows them.
    std::map<std::string, const ExtEntry*> byPath;
    // Walks the tree depth first and joins names with "/", leaving out the root's own name so that
    // keys match PathOf. It is a std::function because a lambda held in auto could not call itself
    // by name. If two entries share a path, the one visited later replaces the earlier.
    std::function<void(const ExtEntry&, const std::string&)> walk = [&](const ExtEntry& e, const std::string& path) {
        for (const ExtEntry* c : e.children) {
            const std::string p = path.empty() ? c->name : path + "/" + c->name;
            byPath[p] = c;
            walk(*c, p);
        }
    };
    walk(ctx.extTree.at(kExtRootKey), "");

    DeviceHandle handle(&device);
    if (!OpenDevice(handle)) return 1;
    ContentContext cc;
    cc.device = &handle;
    cc.analysis = &ctx;
    uint32_t named = 0, exact = 0, nameOnly = 0, reported = 0, wrong = 0;
    t0 = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < files; ++i) {
        auto it = byPath.find(PathOf(i));
        // A path that is present but not of the deleted kind is not counted as recovered.
        if (it == byPath.end() || it->second->kind != static_cast<uint8_t>(EntryKind::DeletedFile)) continue;
        ++named;
        const ExtEntry& e = *it->second;
        // SizeOf never gives 0, so an entry of size 0 kept its name but lost the record of its
        // content.
        if (e.size == 0 && SizeOf(i) != 0) {
            ++nameOnly;
            continue;
        }
        MemorySink sink(e.size);
        WriteExtContent(cc, e, sink);
        // The order matters: a byte-exact file counts as exact even if its notes call it
        // incomplete, and only a mismatch without such a note is wrong. The notes are read after
        // WriteExtContent has run. Each named file lands in exactly one of the four counters.
        if (e.size == SizeOf(i) && sink.bytes() == ContentOf(i)) ++exact;
        else if (ContentIncomplete(e.recoveryNotes)) ++reported;
        else ++wrong;
    }
    // This time also covers regenerating and comparing the expected bytes, not just reading from
    // the image.
    const double read = Seconds(std::chrono::steady_clock::now() - t0);
    CloseDevice(handle);
    std::printf("recovered: %u of %u deleted files with their name, %u of them with exact content (read in %.2f s)\n",
                named, files, exact, read);
    std::printf("of the named: %u without content left, %u with content marked incomplete, %u with wrong content\n",
                nameOnly, reported, wrong);
    std::printf("%u warnings or errors logged\n", log.problems);
    std::error_code ec;
    fs::remove_all(tmp, ec);
    // The exit code reflects the analysis alone; a low yield shows only in the printed counts.
    return ok ? 0 : 1;
}
