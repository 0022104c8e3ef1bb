#pragma once
// HFS master directory block and HFS+/HFSX volume header (big-endian), 1024 bytes into the volume.
#include <cstdint>

namespace quendra::hfs {

inline constexpr uint64_t kHeaderOffset = 1024;
inline constexpr uint64_t kSignature = 0x00;          // "BD" (HFS), "H+" (HFS+), "HX" (HFSX)

// HFS master directory block.
inline constexpr uint64_t kMdbBlockCount = 0x12;      // u16 drNmAlBlks
inline constexpr uint64_t kMdbBlockSize = 0x14;       // u32 drAlBlkSiz
inline constexpr uint64_t kMdbFirstBlock = 0x1C;      // u16 drAlBlSt, in 512-byte sectors
inline constexpr uint64_t kMdbNameLength = 0x24;      // u8, then the name
inline constexpr uint64_t kMdbName = 0x25;
inline constexpr uint64_t kMdbEmbedSignature = 0x7C;  // "H+" for a wrapped HFS+ volume, 0 for none
inline constexpr uint64_t kMdbEmbedStart = 0x7E;      // u16, allocation block of the embedded volume

// HFS+ volume header.
inline constexpr uint64_t kVhVersion = 0x02;          // u16: 4 HFS+, 5 HFSX
inline constexpr uint64_t kVhJournalInfoBlock = 0x0C; // u32
inline constexpr uint64_t kVhBlockSize = 0x28;        // u32
inline constexpr uint64_t kVhTotalBlocks = 0x2C;      // u32
inline constexpr uint64_t kVhFreeBlocks = 0x30;       // u32
inline constexpr uint16_t kVersionPlus = 4;
inline constexpr uint16_t kVersionX = 5;

}  // namespace quendra::hfs
