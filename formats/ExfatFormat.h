#pragma once
// exFAT boot sector and directory entries (little-endian).
#include <cstdint>

namespace quendra::exfat {

inline constexpr uint64_t kName = 3;                  // "EXFAT   "
inline constexpr uint64_t kZeroStart = 0x0B;          // where FAT keeps its parameters exFAT has zeros
inline constexpr uint64_t kZeroEnd = 0x40;
inline constexpr uint64_t kVolumeLength = 0x48;       // u64, sectors
inline constexpr uint64_t kFatOffset = 0x50;          // u32, sectors
inline constexpr uint64_t kFatLength = 0x54;          // u32, sectors
inline constexpr uint64_t kClusterHeapOffset = 0x58;  // u32, sectors
inline constexpr uint64_t kRootCluster = 0x60;        // u32
inline constexpr uint64_t kBytesPerSectorShift = 0x6C;    // u8
inline constexpr uint64_t kSectorsPerClusterShift = 0x6D; // u8
inline constexpr uint64_t kFatCount = 0x6E;           // u8

// Directory entries.
inline constexpr uint32_t kDirEntryBytes = 32;
inline constexpr uint8_t kEntryVolumeLabel = 0x83;
inline constexpr uint64_t kLabelLength = 1;           // u8, UTF-16 characters
inline constexpr uint64_t kLabelText = 2;
inline constexpr uint64_t kMaxLabelChars = 15;

}  // namespace quendra::exfat
