#pragma once
// XFS images for the suites: made by mkfs.xfs from a source folder through a proto file (no
// mount needed), analysed through the engine, and walked back into paths.
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "devices/Device.h"
#include "fs/AnalysisContext.h"
#include "fs/ContentSink.h"

namespace quendra::test {

// A source tree that puts every directory format on disk: short form (a few entries), block
// (one directory block), leaf (a few hundred), node and B+tree (thousands, their blocks
// interleaved with file data so the directory fragments), plus UTF-8 names, files of 0 and 1
// bytes, a file over one 2 MiB piece and a deep chain of folders.
struct XfsSourceTree {
    std::filesystem::path root;
    std::map<std::string, std::string> files;  // relative path -> content
    std::set<std::string> dirs;
};
void BuildXfsSourceTree(XfsSourceTree& tree, const std::filesystem::path& root);

// mkfs.xfs with a proto file describing every file and folder under source (names without
// blanks). extraArgs select the variant ("-m", "crc=0" for version 4). Sparse image file.
bool MakeXfsImage(const std::filesystem::path& image, const std::filesystem::path& source,
                  const std::vector<std::string>& extraArgs, uint64_t imageBytes = 256ull << 20);

// The "Xfs" partition record of an image holding one file system at byte 0, from its
// superblock: the fields the partition detection must fill for the engine.
PartitionRecord XfsPartitionFromSuperblock(const std::filesystem::path& image);
// The record partition detection makes for the image (its only partition).
PartitionRecord XfsPartitionFromImage(const std::filesystem::path& image);

// One analysed image: device record, open handle and context.
struct XfsAnalysed {
    DeviceRecord device;
    DeviceHandle handle;
    AnalysisContext ctx;
    bool ok = false;

    XfsAnalysed() = default;
    XfsAnalysed(const XfsAnalysed&) = delete;
    XfsAnalysed& operator=(const XfsAnalysed&) = delete;
    ~XfsAnalysed();
};
// Opens the image, runs AnalyseXfs with partition (default: from the superblock).
void AnalyseXfsImage(XfsAnalysed& out, const std::filesystem::path& image, const PartitionRecord* partition = nullptr,
                     uint8_t options = 0x02, ReportTarget* log = nullptr);

// Every entry shown under the two top-level keys, by path ("Root/a/b", "Extra Found Files/x").
std::map<std::string, const XfsEntry*> XfsPaths(const AnalysisContext& ctx);

// Content of one file through WriteXfsContent, cut or padded to the entry's size like a save.
std::string XfsFileBytes(XfsAnalysed& a, const XfsEntry& entry);

// Collects log records and operator messages.
class RecordingTarget final : public ReportTarget {
public:
    void logRecord(const LogRecord& record) override { records.push_back(record); }
    void progressRange(uint32_t) override {}
    void progressPos(uint32_t) override {}
    void tellOperator(std::string_view, std::string_view text) override { told.emplace_back(text); }
    std::vector<LogRecord> records;
    std::vector<std::string> told;
};

}  // namespace quendra::test
