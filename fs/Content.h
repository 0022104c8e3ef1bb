#pragma once
// Content readers: turn an entry's on-disk location data into its bytes, written to a sink
// (a file being saved, or memory for the viewers). Shared rules: pieces whose read fails are
// logged and left as zeros so later content keeps its place; g_bCancel is tested after
// every piece; step() follows every full 2 MiB piece or block.
#include <cstdint>
#include <functional>

#include "devices/Device.h"
#include "fs/AnalysisContext.h"
#include "fs/ContentSink.h"

namespace quendra {

inline constexpr uint32_t kPieceBytes = 0x200000;  // 2 MiB per read while copying content

struct ContentContext {
    DeviceHandle* device = nullptr;
    const AnalysisContext* analysis = nullptr;  // partition, options, log target
    ReportTarget* log = nullptr;
    ReportTarget* progress = nullptr;           // receives the progress range of each file
    std::function<void(uint64_t bytes)> step;   // after each full piece: progress step + saved bytes
};

void WriteExtContent(const ContentContext& cc, const ExtEntry& entry, ContentSink& sink);
void WriteXfsContent(const ContentContext& cc, const XfsEntry& entry, ContentSink& sink);
void WriteBtrfsContent(const ContentContext& cc, const BtrfsEntry& entry, ContentSink& sink);
// One output file of a ReiserFS entry, starting at one of its first items (file offset 1).
void WriteReiserContent(const ContentContext& cc, const ReiserEntry& entry, const ReiserDataItem& first,
                        ContentSink& sink);
// A carved file: size bytes from its start offset.
void WriteCarvedContent(const ContentContext& cc, const CarvedEntry& entry, ContentSink& sink);

}  // namespace quendra
