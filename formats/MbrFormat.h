#pragma once
// Master boot record and extended boot records (little-endian): four 16-byte entries at 0x1BE
// and the 55 AA signature. An EBR has the same layout; its entries are relative to itself
// (partitions) or to the extended partition's start (links).
#include <cstdint>

#include "core/Bytes.h"

namespace quendra::mbr {

inline constexpr uint64_t kTable = 0x1BE;
inline constexpr uint64_t kEntryBytes = 16;
inline constexpr unsigned kEntries = 4;
inline constexpr uint64_t kSignature = 510;  // 0x55, 0xAA

// Entry fields.
inline constexpr uint64_t kEntryType = 4;         // u8
inline constexpr uint64_t kEntryFirstSector = 8;  // u32
inline constexpr uint64_t kEntrySectorCount = 12; // u32

inline constexpr uint8_t kTypeExtended = 0x05;
inline constexpr uint8_t kTypeExtendedLba = 0x0F;
inline constexpr uint8_t kTypeSysv = 0x63;
inline constexpr uint8_t kTypeGptProtective = 0xEE;
// Types that hold nothing to identify: swap, plaintext, LVM, BSD and Solaris slices.
inline constexpr uint8_t kTypesWithoutFileSystem[] = {0x82, 0x88, 0x8E, 0xA5, 0xA6, 0xA9, 0xBF};

// A file-system boot sector in sector 0 starts with a jump: a short jump and a NOP (EB xx 90),
// or a near jump (E9) followed by the 512-byte sector size at 11. Boot loaders put EB 48 90 and
// EB 63 90 in front of a real MBR.
inline constexpr uint8_t kShortJump = 0xEB;
inline constexpr uint8_t kNop = 0x90;
inline constexpr uint8_t kNearJump = 0xE9;
inline constexpr uint8_t kLoaderJumps[] = {0x48, 0x63};
inline constexpr uint64_t kBootSectorSize = 11;  // u16 in a boot sector

inline bool HasSignature(Bytes sector) { return sector.u8(kSignature) == 0x55 && sector.u8(kSignature + 1) == 0xAA; }

struct Entry {
    uint8_t type = 0;
    uint32_t firstSector = 0;
    uint32_t sectorCount = 0;
};
inline Entry ReadEntry(Bytes sector, unsigned index) {
    Bytes e = sector.sub(kTable + index * kEntryBytes, kEntryBytes);
    return {e.u8(kEntryType), e.u32le(kEntryFirstSector), e.u32le(kEntrySectorCount)};
}

}  // namespace quendra::mbr
