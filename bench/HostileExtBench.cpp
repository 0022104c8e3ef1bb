// Memory and time of analysing a hostile 64 MiB Ext image: every inode-table slot holds a
// plausible inode (most of them files, every 16th a folder whose one block is a full directory
// block naming random inode numbers), analysed once by the normal walk and once as a scanned
// copy whose scan maps list every block as an inode run and a directory block. Prints the
// entries found, the seconds taken and the peak resident size (which includes the bench's own
// copy of the image while it is made). Usage:
//   bench_HostileExtBench [MiB]   (default 64; needs mke2fs)
#include <sys/resource.h>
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

}  // namespace

int main(int argc, char** argv) {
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
