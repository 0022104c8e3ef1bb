#pragma once
// System V disk label inside an MBR partition of type 0x63 (little-endian).
#include <cstdint>

namespace quendra::sysv {

inline constexpr uint64_t kLabelSector = 29;  // sectors into the partition
inline constexpr uint64_t kSanity = 4;        // u32
inline constexpr uint32_t kSanityValue = 0xCA5E600D;
inline constexpr uint64_t kBytesPerSector = 36;  // u32, the unit of slice positions
inline constexpr uint64_t kBase = 40;            // u32, added to every slice start
inline constexpr uint64_t kVersionMark = 156;    // u32
inline constexpr uint32_t kVersionMarkValue = 0x600DDEEE;
inline constexpr uint64_t kSlices = 216;
inline constexpr uint64_t kSliceBytes = 12;      // tag u16, flags u16, start u32, size u32
inline constexpr uint64_t kSliceCount = 16;
inline constexpr uint64_t kSliceTag = 0;
inline constexpr uint64_t kSliceStart = 4;
inline constexpr uint64_t kSliceSize = 8;

}  // namespace quendra::sysv
