#pragma once
// FAT16 and FAT32 boot sectors and directory entries (little-endian).
#include <cstdint>

namespace quendra::fat {

inline constexpr uint64_t kBytesPerSector = 0x0B;     // u16
inline constexpr uint64_t kSectorsPerCluster = 0x0D;  // u8
inline constexpr uint64_t kReservedSectors = 0x0E;    // u16
inline constexpr uint64_t kFatCount = 0x10;           // u8
inline constexpr uint64_t kRootEntries = 0x11;        // u16 (FAT16)
inline constexpr uint64_t kTotalSectors16 = 0x13;     // u16
inline constexpr uint64_t kFatSize16 = 0x16;          // u16
inline constexpr uint64_t kTotalSectors32 = 0x20;     // u32
inline constexpr uint64_t kFatSize32 = 0x24;          // u32 (FAT32)
inline constexpr uint64_t kRootCluster = 0x2C;        // u32 (FAT32)
inline constexpr uint64_t kFat16Type = 0x36;          // "FAT16"
inline constexpr uint64_t kFat32Type = 0x52;          // "FAT32"

// Directory entries.
inline constexpr uint32_t kDirEntryBytes = 32;
inline constexpr uint64_t kDirName = 0;               // 11 bytes
inline constexpr uint64_t kDirNameBytes = 11;
inline constexpr uint64_t kDirAttributes = 11;        // u8
inline constexpr uint8_t kAttrVolumeId = 0x08;
inline constexpr uint8_t kAttrVolumeIdArchive = 0x28;
inline constexpr uint32_t kFirstCluster = 2;          // clusters are numbered from 2

}  // namespace quendra::fat
