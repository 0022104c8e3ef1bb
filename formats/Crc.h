#pragma once
// The CRC-32C (Castagnoli, reflected) that ext4's metadata_csum, jbd2 and btrfs use, and the
// CRC-32 of jbd2's version-1 commit blocks (big-endian bit order), without pre- or
// post-inversion: the caller passes the running value (~0 to begin).
#include <cstdint>

#include "core/Bytes.h"

namespace quendra {

uint32_t Crc32c(uint32_t crc, Bytes data);
uint32_t Crc32Be(uint32_t crc, Bytes data);

}  // namespace quendra
