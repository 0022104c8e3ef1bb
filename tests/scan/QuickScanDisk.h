#pragma once
// Disk images for the quick-scan suites, made once per test binary with the real tools: a GPT
// disk (sgdisk) with eleven file systems (ext2/3/4 at 1 KiB and 4 KiB blocks, XFS v4 and v5 at
// 512-byte and 4 KiB sectors, the committed ReiserFS image at an odd sector), and an MBR disk
// (sfdisk) with three. Each exists with its table intact and with the table wiped.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quendra::test {

struct PlacedFs {
    std::string what;        // how it was made, for messages
    std::string fileSystem;  // the name identification gives it
    uint64_t start = 0;      // bytes from the start of the disk
    uint64_t size = 0;       // the file system's own size in bytes
    uint32_t blockSize = 0;
    std::string file;        // a path ("Root/...") its listing must show
};

struct QuickScanDisk {
    std::filesystem::path intact;  // the partition table in place
    std::filesystem::path wiped;   // the same bytes with the table (and its GPT backup) zeroed
    std::vector<PlacedFs> fs;      // in disk order
};

// Built at the first call; empty paths when a tool failed (the test has failed then).
const QuickScanDisk& GptQuickScanDisk();
const QuickScanDisk& MbrQuickScanDisk();

// A copy of image with count bytes at offset zeroed (sparse copy).
std::filesystem::path DamagedCopy(const std::filesystem::path& image, const std::string& name,
                                  const std::vector<std::pair<uint64_t, uint64_t>>& zeroRanges);

}  // namespace quendra::test
