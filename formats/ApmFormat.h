#pragma once
// Apple partition map (big-endian): a driver descriptor map in block 0, map entries from block 1.
#include <cstdint>

namespace quendra::apm {

// Driver descriptor map.
inline constexpr char kDdmSignature[] = "ER";
inline constexpr uint64_t kDdmBlockSize = 2;   // u16
inline constexpr uint64_t kDdmBlockCount = 4;  // u32

// Map entry (one block each).
inline constexpr char kEntrySignature[] = "PM";
inline constexpr uint64_t kEntryMapEntries = 4;   // u32: entries in the map
inline constexpr uint64_t kEntryStartBlock = 8;   // u32 (for the first entry read: where the map starts)
inline constexpr uint64_t kEntryBlockCount = 12;  // u32
inline constexpr uint64_t kEntryType = 0x30;      // 32-byte string
inline constexpr uint64_t kTypeBytes = 32;

}  // namespace quendra::apm
