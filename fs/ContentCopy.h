#pragma once
// The copy loop the content readers share: a byte range of the device placed at a file offset
// in 2 MiB pieces, failed pieces logged and left as zeros, cancel tested after every piece.
#include <cstdint>
#include <string>
#include <vector>

#include "fs/Content.h"

namespace quendra {

// The name read failures are logged with.
std::string ContentDeviceName(const ContentContext& cc);

// Reads length bytes at device position and places the first bytes of them that lie below
// limit at fileOffset. Every full 2 MiB piece is a step. Reads are rounded up to whole
// sectors. Returns false when the reader should stop (cancel, or the sink refused a write).
bool CopyDeviceRange(const ContentContext& cc, std::vector<uint8_t>& buffer, uint64_t position, uint64_t length,
                     uint64_t fileOffset, uint64_t limit, ContentSink& sink);

// One read of exactly length bytes into buffer (resized); a failed or short read is logged at
// the first missing byte and the rest is zero. False when nothing could be read.
bool ReadPiece(const ContentContext& cc, std::vector<uint8_t>& buffer, uint64_t position, uint32_t length);

// Sector size the readers round to: the partition's, else the device's, else 512.
uint32_t ContentSectorSize(const ContentContext& cc);

inline void ContentStep(const ContentContext& cc, uint64_t bytes) {
    if (cc.step) cc.step(bytes);
}

}  // namespace quendra
