#pragma once
// VMFS volume superblock (little-endian), 1 MiB into the volume.
#include <cstdint>

namespace quendra::vmfs {

inline constexpr uint64_t kSuperOffset = 1024 * 1024;
inline constexpr uint64_t kMagic = 0x00;         // u32
inline constexpr uint32_t kMagicValue = 0xC001D00D;
inline constexpr uint64_t kVersion = 0x04;       // u32, 3 to 5
inline constexpr uint64_t kSize = 0x200;         // u64
inline constexpr uint64_t kLabel = 0x214;        // UTF-8, 128 bytes
inline constexpr uint64_t kLabelBytes = 128;
inline constexpr uint64_t kExtentCount = 0x274;  // u32
inline constexpr uint64_t kFirstExtent = 0x278;  // u32
inline constexpr uint64_t kLastExtent = 0x280;   // u32
inline constexpr uint64_t kBlockSize = 0x290;    // u32

}  // namespace quendra::vmfs
