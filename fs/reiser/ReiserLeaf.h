#pragma once
// Leaf parsing of the ReiserFS engine, apart from the tree walk so that it can be fed any
// bytes (scanned leaves, fuzzing).
#include <cstdint>
#include <optional>

#include "core/Bytes.h"
#include "devices/PartitionRecord.h"
#include "fs/AnalysisContext.h"

namespace quendra {

// The partition as the walk sees it, with the block size checked once.
struct ReiserGeometry {
    uint32_t blockSize = 0;
    uint64_t start = 0;
    uint64_t size = 0;
    uint64_t blockCount = 0;

    // Nothing when the block size is not a power of two from 512 to 65536 bytes (item
    // locations are 16-bit, so larger blocks cannot be leaves).
    static std::optional<ReiserGeometry> From(const PartitionRecord& partition);
    bool holdsBlock(uint64_t position) const {
        return position >= start && position - start < size && size - (position - start) >= blockSize;
    }
};

// Adds every item of the leaf block at device position to ctx's staging containers (names
// decoded by ctx's options). Anything that does not fit the block ends that item or the
// block, never more.
void ParseReiserLeaf(AnalysisContext& ctx, Bytes block, uint64_t position);

}  // namespace quendra
