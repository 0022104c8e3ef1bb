#pragma once
#include <cstdint>
#include <vector>

#include "core/Bytes.h"

namespace quendra::btrfs {

// Uncompresses one extent of kind (kCompressZlib, Lzo, Zstd) into outBytes bytes; the part the
// stream does not give stays zero. False when the stream is damaged or the kind unknown.
bool Decompress(uint8_t kind, Bytes in, uint64_t outBytes, uint32_t sectorSize, std::vector<uint8_t>& out);

}  // namespace quendra::btrfs
