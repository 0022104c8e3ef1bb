#pragma once
// VxFS superblock (little-endian), 1024 bytes into the volume.
#include <cstdint>

namespace quendra::vxfs {

inline constexpr uint64_t kSuperOffset = 1024;
inline constexpr uint64_t kMagic = 0x00;           // u32
inline constexpr uint32_t kMagicValue = 0xA501FCF5;
inline constexpr uint64_t kVersion = 0x04;         // u32
inline constexpr uint64_t kBlockSize = 0x20;       // u32
inline constexpr uint64_t kBlockCount = 0x24;      // u32
inline constexpr uint64_t kLogStart = 0x170;       // u32, blocks
inline constexpr uint64_t kLogBlocks = 0x178;      // u32
inline constexpr uint64_t kInodeSize = 0x184;      // u32

}  // namespace quendra::vxfs
