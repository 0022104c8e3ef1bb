// Memory and time of analysing a hostile 64 MiB Ext image: every inode-table slot holds a
// plausible inode (most of them files, every 16th a folder whose one block is a full directory
// block naming random inode numbers), analysed once by the normal walk and once as a scanned
// copy whose scan maps list every block as an inode run and a directory block. Prints the
// entries found, the seconds taken and the peak resident size (which includes the bench's own
// copy of the image while it is made). Usage:
//   bench_HostileExtBench [MiB]   (default 64; needs mke2fs)
//
// The second form measures the image whose group descriptors all point at one inode table:
// a real Ext4 (no flexible groups, so every group has its own table) holding FILES files, and
// its copy with every descriptor pointed at group 0's table. Each is analysed in a child
// process; the entries, the seconds and the child's peak resident size are printed for both,
// so the hostile copy can be held against the real file system with the same distinct inodes.
//   bench_HostileExtBench shared [GiB] [FILES]   (default 64 GiB sparse, 2000 files)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "bench/BenchSupport.h"
#include "core/Bytes.h"
#include "devices/PartitionTable.h"
#include "fs/AnalysePartition.h"

namespace fs = std::filesystem;
using namespace quendra;

namespace {

void Put32(std::string& b, uint64_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
void Put16(std::string& b, uint64_t at, uint16_t v) {
    b[at] = static_cast<char>(v);
    b[at + 1] = static_cast<char>(v >> 8);
}

// Fills every inode-table slot; returns the number of slots written.
uint64_t MakeHostile(std::string& img) {
    Bytes sb(reinterpret_cast<const uint8_t*>(img.data()) + 1024, 1024);
    uint64_t bs = 1024ull << sb.u32le(24), ipg = sb.u32le(40), isz = sb.u16le(88), first = sb.u32le(20);
    uint64_t groups = (sb.u32le(4) - first + sb.u32le(32) - 1) / sb.u32le(32);
    uint64_t inodes = sb.u32le(0);
    uint64_t desc = (sb.u32le(96) & 0x80) ? sb.u16le(254) : 32;
    std::mt19937_64 rng(7);
    // One full directory block at the last block of the image, shared by every folder.
    uint64_t dirBlock = img.size() / bs - 1, at = dirBlock * bs;
    for (uint64_t off = 0; off + 16 <= bs; off += 16) {
        Put32(img, at + off, static_cast<uint32_t>(rng() % inodes + 1));
        Put16(img, at + off + 4, 16);
        img[at + off + 6] = 7;
        img[at + off + 7] = 1;
        std::snprintf(&img[at + off + 8], 8, "n%06u", static_cast<unsigned>(rng() % 1000000));
    }
    uint64_t slots = 0;
    for (uint64_t g = 0; g < groups; ++g) {
        Bytes gd(reinterpret_cast<const uint8_t*>(img.data()) + (first + 1) * bs + g * desc, desc);
        uint64_t table = gd.u32le(8) | (desc >= 64 ? uint64_t{gd.u32le(0x28)} << 32 : 0);
        for (uint64_t i = 0; i < ipg; ++i, ++slots) {
            uint64_t p = table * bs + i * isz;
            if (p + isz > img.size()) break;
            bool dir = slots % 16 == 0;
            std::memset(&img[p], 0, isz);
            Put16(img, p, dir ? 0x41ED : 0x81A4);
            Put32(img, p + 4, static_cast<uint32_t>(bs));
            Put32(img, p + 12, 1600000000);
            Put32(img, p + 16, 1600000000);
            Put16(img, p + 26, 1);
            Put32(img, p + 28, static_cast<uint32_t>(bs / 512));
            Put32(img, p + 32, 0x80000);  // extents
            Put16(img, p + 40, 0xF30A);
            Put16(img, p + 42, 1);
            Put16(img, p + 44, 4);
            Put32(img, p + 52, 0);
            Put16(img, p + 56, 1);
            Put32(img, p + 60, static_cast<uint32_t>(dir ? dirBlock : rng() % (img.size() / bs)));
        }
    }
    return slots;
}

size_t Run(DeviceRecord& device, bool scanned, double& seconds) {
    AnalysisContext ctx;
    ctx.device = &device;
    ctx.partition = &device.partitions.front();
    ctx.options = kUtf8Names;
    if (scanned) {
        ctx.partition->originCode = static_cast<uint8_t>(OriginCode::ScannedCopy);
        uint64_t bs = ctx.partition->blockSize;
        if (bs == 0) return 0;
        for (uint64_t at = bs; at + bs <= device.size; at += bs) {
            device.scan.extInodeRuns[static_cast<int64_t>(at)] = static_cast<uint32_t>(bs / 512);
            device.scan.extDirBlocks[static_cast<int64_t>(at)] = 1;
        }
    }
    auto t0 = std::chrono::steady_clock::now();
    AnalysePartition(ctx, FilterSettings{}, 0);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return ctx.extTree.size();
}

// Points the inode table of every group descriptor at group 0's; false when the image is not
// the plain layout this expects.
bool ShareTableZero(const fs::path& image) {
    int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    uint8_t sbBytes[1024];
    bool ok = ::pread(fd, sbBytes, sizeof sbBytes, 1024) == static_cast<ssize_t>(sizeof sbBytes);
    Bytes sb(sbBytes, sizeof sbBytes);
    const uint64_t bs = 1024ull << sb.u32le(24), first = sb.u32le(20), perGroup = sb.u32le(32);
    const uint64_t blocks = sb.u32le(4) | (uint64_t{sb.u32le(0x150)} << 32);
    const bool wide = (sb.u32le(96) & 0x80) != 0;
    const uint64_t desc = wide ? sb.u16le(254) : 32;
    const uint64_t groups = perGroup ? (blocks - first + perGroup - 1) / perGroup : 0;
    const uint64_t table = (first + 1) * bs;
    uint8_t d0[64] = {};
    ok = ok && groups > 1 && ::pread(fd, d0, desc, static_cast<off_t>(table)) == static_cast<ssize_t>(desc);
    for (uint64_t g = 1; ok && g < groups; ++g) {
        const off_t at = static_cast<off_t>(table + g * desc);
        ok = ::pwrite(fd, d0 + 8, 4, at + 8) == 4 && (!wide || ::pwrite(fd, d0 + 0x28, 4, at + 0x28) == 4);
    }
    ::close(fd);
    return ok;
}

// Analyses image in a child process: entries found, seconds, peak resident KiB of the child.
bool AnalyseInChild(const fs::path& image, size_t& entries, double& seconds, long& peakKiB) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return false;
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        DeviceRecord device;
        device.kind = DeviceKind::ImageFile;
        device.path = device.displayName = image.string();
        device.sectorSize = 512;
        device.size = fs::file_size(image);
        DeviceHandle handle(&device);
        if (!OpenDevice(handle)) ::_exit(1);
        DeviceList list;
        DetectPartitions(device, list, handle);
        CloseDevice(handle);
        if (device.partitions.empty()) ::_exit(1);
        AnalysisContext ctx;
        ctx.device = &device;
        ctx.partition = &device.partitions.front();
        ctx.options = kUtf8Names;
        AnalysePartition(ctx, FilterSettings{}, 0);
        uint64_t n = ctx.extTree.size();
        (void)!::write(pipeFds[1], &n, sizeof n);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    uint64_t n = 0;
    bool got = ::read(pipeFds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n);
    ::close(pipeFds[0]);
    int status = 0;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    entries = n;
    peakKiB = ru.ru_maxrss;
    return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int SharedTables(unsigned gib, unsigned files) {
    char tmpl[] = "/tmp/hostile-ext-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    fs::path dir = tmpl, src = dir / "src", real = dir / "real.img", hostile = dir / "shared.img";
    fs::create_directories(src);
    for (unsigned i = 0; i < files; ++i) std::ofstream(src / std::string("f").append(std::to_string(i)).append(".txt")) << "file " << i;
    bool made = bench::RunTool({"mke2fs", "-q", "-F", "-t", "ext4", "-O", "^flex_bg,^has_journal", "-d", src.string(),
                                real.string(), std::to_string(gib) + "G"}) &&
                bench::RunTool({"cp", "--sparse=always", real.string(), hostile.string()}) && ShareTableZero(hostile);
    int status = made ? 0 : 1;
    for (const fs::path& image : {real, hostile}) {
        if (!made) break;
        size_t entries = 0;
        double seconds = 0;
        long peak = 0;
        if (!AnalyseInChild(image, entries, seconds, peak)) status = 1;
        std::printf("%s: %u GiB sparse, %u files, %zu entries, %.2f s, peak RSS %ld MiB\n",
                    image == real ? "real file system     " : "descriptors share one", gib, files, entries, seconds,
                    peak / 1024);
    }
    fs::remove_all(dir);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "shared")
        return SharedTables(argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 64,
                            argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 2000);
    unsigned mib = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 64;
    char tmpl[] = "/tmp/hostile-ext-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    fs::path dir = tmpl, image = dir / "hostile.img";
    std::ostringstream cmd;
    cmd << "PATH=$PATH:/usr/sbin:/sbin mke2fs -q -F -t ext4 -b 1024 -I 128 -i 1024 '" << image.string() << "' "
        << mib << "M";
    if (std::system(cmd.str().c_str()) != 0) return 1;
    std::string img;
    {
        std::ifstream in(image, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        img = ss.str();
    }
    uint64_t slots = MakeHostile(img);
    std::ofstream(image, std::ios::binary | std::ios::trunc).write(img.data(), static_cast<std::streamsize>(img.size()));
    img.clear();
    img.shrink_to_fit();

    DeviceRecord device;
    device.kind = DeviceKind::ImageFile;
    device.path = device.displayName = image.string();
    device.sectorSize = 512;
    device.size = fs::file_size(image);
    DeviceHandle handle(&device);
    if (!OpenDevice(handle)) return 1;
    DeviceList list;
    DetectPartitions(device, list, handle);
    CloseDevice(handle);
    if (device.partitions.empty()) return 1;
    for (bool scanned : {false, true}) {
        double seconds = 0;
        size_t entries = Run(device, scanned, seconds);
        struct rusage ru {};
        getrusage(RUSAGE_SELF, &ru);
        std::printf("%s: %u MiB image, %llu inode slots, %zu entries, %.2f s, peak RSS %ld MiB\n",
                    scanned ? "scanned copy" : "normal walk", mib, static_cast<unsigned long long>(slots), entries,
                    seconds, ru.ru_maxrss / 1024);
    }
    fs::remove_all(dir);
    return 0;
}
