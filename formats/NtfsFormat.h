#pragma once
// NTFS boot sector and file records (little-endian).
#include <cstdint>

namespace quendra::ntfs {

// Boot sector.
inline constexpr uint64_t kOemId = 3;               // "NTFS    "
inline constexpr uint64_t kBytesPerSector = 0x0B;   // u16
inline constexpr uint64_t kSectorsPerCluster = 0x0D;  // u8
inline constexpr uint64_t kReservedSectors = 0x0E;  // u16, always 0
inline constexpr uint64_t kFatCount = 0x10;         // u8, always 0
inline constexpr uint64_t kRootEntries = 0x11;      // u16, always 0
inline constexpr uint64_t kFatSize16 = 0x16;        // u16, always 0
inline constexpr uint64_t kHiddenSectors = 0x1C;    // u32: the partition's start sector as the formatter saw it
inline constexpr uint64_t kTotalSectors = 0x28;     // u64
inline constexpr uint64_t kMftCluster = 0x30;       // u64
inline constexpr uint64_t kMftMirrorCluster = 0x38; // u64
inline constexpr uint64_t kRecordSize = 0x40;       // s8: clusters, or 2^-n bytes when negative
inline constexpr uint64_t kIndexSize = 0x44;        // s8, same rule

// File record.
inline constexpr char kRecordMagic[] = "FILE";
inline constexpr uint64_t kUsaOffset = 4;           // u16 (its low byte tells the layout)
inline constexpr uint64_t kFirstAttribute = 0x14;   // u16
inline constexpr uint64_t kVolumeRecord = 3;        // $Volume
// Attribute header.
inline constexpr uint64_t kAttrType = 0;            // u32
inline constexpr uint64_t kAttrLength = 4;          // u32
inline constexpr uint64_t kAttrValueLength = 0x10;  // u32 (resident)
inline constexpr uint64_t kAttrValueOffset = 0x14;  // u16 (resident)
inline constexpr uint32_t kAttrEnd = 0xFFFFFFFF;
inline constexpr uint32_t kAttrVolumeName = 0x60;

}  // namespace quendra::ntfs
