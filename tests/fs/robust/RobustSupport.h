#pragma once
// Source images of the robustness suites (made by the real tools from one small folder
// tree), and running the quendra command on them under a time limit with its peak memory.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fs/AnalysisContext.h"
#include "fs/EntryRef.h"

namespace quendra::test {

// The folder every image is made from: nested folders, small and multi-block files, an
// empty file, a long name. Returns path → content of every regular file ("docs/a.txt").
std::map<std::string, std::string> MakeSourceTree(const std::filesystem::path& dir);

// mke2fs -t ext4 -b blockSize -d tree; sizeKiB of image.
bool MakeExtSource(const std::filesystem::path& image, const std::filesystem::path& tree, uint32_t blockSize,
                   uint64_t sizeKiB = 16384);
// mkfs.xfs -p protofile of tree; version 4 (crc=0) or 5.
bool MakeXfsSource(const std::filesystem::path& image, const std::filesystem::path& tree, int version);
// The committed ReiserFS fixture, unpacked.
bool UnpackReiserFixture(const std::filesystem::path& image);

// An image file analysed in process as the front ends do it: partitions detected, the first
// one analysed and marked.
struct AnalysedImage {
    DeviceRecord device;
    AnalysisContext ctx;
    FsKind kind = FsKind::None;
    bool ok = false;
};
void AnalyseImage(AnalysedImage& out, const std::filesystem::path& image);

struct LimitedRun {
    int status = -1;        // exit status; 128 + signal when killed by one
    bool timedOut = false;  // killed at the time limit
    long peakRssKiB = 0;    // the child's peak resident size (its VmHWM, sampled)
    std::string out, err;
};

// Runs argv (no shell), killing it after seconds. Each argument is passed as it is.
LimitedRun RunLimited(const std::vector<std::string>& argv, unsigned seconds);

// The regular files below dir, path relative to dir → content; files above kMaxTreeFile
// (sparse files of damaged sizes) read as "(huge)".
inline constexpr uint64_t kMaxTreeFile = 64ull << 20;
std::map<std::string, std::string> ReadTree(const std::filesystem::path& dir);

}  // namespace quendra::test
