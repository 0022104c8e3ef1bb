// Throughput of RAID reads: a 4-member left-synchronous RAID5 of 64 KiB blocks on temporary
// files, read front to back in 2 MiB calls, all members present and with one rebuilt by XOR.
// Usage: bench_RaidRead [MiB per member, default 64]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "devices/Device.h"

using namespace quendra;

// Writes four member files, then describes them twice as one virtual RAID record, first complete
// and then with member 1 missing, and times a sequential read of each. Parity is never computed:
// all members hold random bytes, so the rebuilt data has no meaning and only the speed counts.
int main(int argc, char** argv) {
    const uint64_t memberMiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64;
    const uint32_t block = 64 * 1024;
    const int n = 4;
    // Rows are stripes and columns are members. Data restarts just after the parity block, so row
    // 1 places block 3 on member 3 and block 4 on member 0.
    const char* grid[4][4] = {{"0", "1", "2", "P"}, {"4", "5", "P", "3"}, {"8", "P", "6", "7"}, {"P", "9", "10", "11"}};
    auto dir = std::filesystem::temp_directory_path() / ("quendra-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::string> paths;
    std::mt19937 gen(1);
    std::vector<char> chunk(1 << 20);
    for (int c = 0; c < n; ++c) {
        paths.push_back((dir / std::string("m").append(std::to_string(c))).string());
        // The stream closes at the end of each pass, so the member is flushed before any read.
        std::ofstream out(paths.back(), std::ios::binary);
        for (uint64_t i = 0; i < memberMiB; ++i) {
            for (auto& b : chunk) b = static_cast<char>(gen());
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
    }
    auto build = [&](int missing) {
        DeviceRecord r;
        r.kind = DeviceKind::VirtualRaid;
        r.blockSize = block;
        // Twelve data blocks, 768 KiB, pass before the parity position repeats.
        r.cycleBytes = 12 * block;
        r.stripeBytes = 3 * block;
        // Usable size leaves out one member's worth of parity: 64 MiB members give 192 MiB.
        r.size = 3 * memberMiB << 20;
        for (int row = 0; row < 4; ++row) {
            RaidRow& rr = r.layout[static_cast<uint16_t>(row)];
            rr.rowNumber = static_cast<uint16_t>(row);
            bool dataMissing = false;
            for (int c = 0; c < n; ++c) {
                RaidCell cell;
                cell.memberPath = paths[c];
                cell.missing = c == missing;
                bool parity = std::string(grid[row][c]) == "P";
                cell.role = parity ? 1 : 0;
                if (cell.missing && !parity) dataMissing = true;
                // Cells are keyed by their place in the stripe, not by member: block 5 gets key 2,
                // parity always key 3.
                rr.cells.emplace(parity ? n - 1 : std::atoi(grid[row][c]) % 3, cell);
            }
            // With member 1 missing, rows 0, 1 and 3 lose data; row 2 loses only parity and needs
            // no rebuilding.
            rr.recoveryCode = dataMissing ? 1 : 0;
        }
        return r;
    };
    std::vector<uint8_t> buffer(2 << 20);
    for (int missing : {-1, 1}) {
        DeviceRecord raid = build(missing);
        DeviceHandle h(&raid);
        if (!OpenDevice(h)) return 1;
        auto t0 = std::chrono::steady_clock::now();
        uint64_t done = 0;
        for (uint64_t pos = 0; pos < raid.size; pos += buffer.size()) {
            uint32_t got = ReadDevice(h, buffer.data(), static_cast<uint32_t>(buffer.size()), pos);
            if (!got) break;
            // Counts bytes actually returned, since the last call may ask past the end.
            done += got;
        }
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        CloseDevice(h);
        std::printf("%-22s %8.1f MiB in %.2f s: %.0f MiB/s\n", missing < 0 ? "all members" : "member 1 rebuilt",
                    done / 1048576.0, s, done / 1048576.0 / s);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
