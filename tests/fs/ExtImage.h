#pragma once
// Helpers of the Ext suites: real images made with mke2fs -d, analysed as image-file devices,
// and the analysed tree flattened to paths for comparison with the source folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Report.h"
#include "fs/AnalysisContext.h"

namespace quendra::test {

class CapturingTarget : public ReportTarget {
public:
    void logRecord(const LogRecord& record) override { records.push_back(record); }
    void progressRange(uint32_t count) override { ranges.push_back(count); }
    void progressPos(uint32_t position) override { positions.push_back(position); }
    bool has(uint8_t level, const std::string& title, const std::string& textStart) const;
    std::vector<LogRecord> records;
    std::vector<uint32_t> ranges;
    std::vector<uint32_t> positions;
};

// The Ext fields of a partition record, taken from the superblock of an image that holds one
// file system from byte 0.
PartitionRecord ExtRecordFromImage(const std::filesystem::path& image);
// The first Ext partition that partition detection finds in an image.
std::optional<PartitionRecord> DetectedExtRecord(const std::filesystem::path& image);

struct Analysis {
    DeviceRecord device;
    PartitionRecord partition;
    AnalysisContext ctx;
    CapturingTarget log;
    bool result = false;
};

// Analyses image (one file system from byte 0) as an image-file device. edit may change the
// record or the device (scan maps, origin) before the analysis.
std::unique_ptr<Analysis> AnalyseExtImage(const std::filesystem::path& image, uint8_t options = 0,
                                          const std::function<void(Analysis&)>& edit = {});

struct Listed {
    std::string kind;  // "DeletedDir", "DeletedFile", "Dir", "File", "Other"
    uint64_t size = 0;
    int64_t mtime = 0;
    bool operator==(const Listed&) const = default;
};

// Every entry reachable from "Root" and "Extra Found Files", by path ("Root/a/b").
std::map<std::string, Listed> ListExtTree(const AnalysisContext& ctx);
// A source folder as the tree should show it under "Root" (directories with size 0 are
// compared by kind and mtime only: their size is the directory's block usage).
std::map<std::string, Listed> ListSourceTree(const std::filesystem::path& dir);

// mke2fs -q -F [args...] -d source image sizeKiB; fails the test on error.
bool MakeExtImage(const std::filesystem::path& image, const std::filesystem::path& source,
                  const std::vector<std::string>& args, uint64_t sizeKiB);
// Runs debugfs -w with one request per line.
bool DebugfsWrite(const std::filesystem::path& image, const std::vector<std::string>& requests);

std::string KindName(uint8_t kind);

// A file of size pseudo-random bytes (mke2fs -d makes all-zero blocks holes, so test content is
// random) with the given modification time.
void WriteRandom(const std::filesystem::path& path, size_t size, uint32_t seed, uint32_t mtime = 1600000000);
void SetMtime(const std::filesystem::path& path, uint32_t mtime);

}  // namespace quendra::test
