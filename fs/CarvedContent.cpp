/*
 * Copies one contiguous device range to a sink, cut to the sink's limit.
 */
#include <algorithm>

#include "fs/Content.h"
#include "fs/ContentCopy.h"

namespace quendra {

void WriteCarvedContent(const ContentContext& cc, const CarvedEntry& entry, ContentSink& sink) {
    if (!cc.device) return;
    // Whole 2 MiB pieces, at least 1: 5 MiB gives 2.
    SetProgressRange(cc.progress, static_cast<uint32_t>(std::clamp<uint64_t>(entry.size >> 21, 1, UINT32_MAX)));
    std::vector<uint8_t> buffer;
    uint64_t limit = std::min(entry.size, sink.limit());
    CopyDeviceRange(cc, buffer, entry.start, entry.size, 0, limit, sink);
}

}  // namespace quendra
