#pragma once
// GUID partition table (little-endian): a header in the sector after the protective MBR (its
// backup in the device's last sector) and an array of entries.
#include <cstdint>

namespace quendra::gpt {

inline constexpr char kSignature[] = "EFI PART";
// Header fields.
inline constexpr uint64_t kHdrSignature = 0x00;      // 8 bytes
inline constexpr uint64_t kHdrRevision = 0x08;       // u32
inline constexpr uint64_t kHdrSize = 0x0C;           // u32
inline constexpr uint64_t kHdrCrc = 0x10;            // u32, CRC-32 of the header with this field zero
inline constexpr uint64_t kHdrMyLba = 0x18;          // u64
inline constexpr uint64_t kHdrAlternateLba = 0x20;   // u64
inline constexpr uint64_t kHdrFirstUsable = 0x28;    // u64
inline constexpr uint64_t kHdrLastUsable = 0x30;     // u64
inline constexpr uint64_t kHdrEntriesLba = 0x48;     // u64
inline constexpr uint64_t kHdrEntryCount = 0x50;     // u32
inline constexpr uint64_t kHdrEntrySize = 0x54;      // u32
inline constexpr uint64_t kHdrEntriesCrc = 0x58;     // u32
inline constexpr uint64_t kMinHeaderBytes = 92;

// Entry fields.
inline constexpr uint64_t kEntryType = 0x00;         // 16-byte GUID, zero for an unused entry
inline constexpr uint64_t kEntryFirstLba = 0x20;     // u64
inline constexpr uint64_t kEntryLastLba = 0x28;      // u64 (inclusive)
inline constexpr uint64_t kEntryName = 0x38;         // 72 bytes UTF-16LE

// Entries are 128 × 2^n bytes.
inline constexpr uint32_t kMinEntryBytes = 128;
inline constexpr uint32_t kMaxEntryBytes = 4096;

}  // namespace quendra::gpt
