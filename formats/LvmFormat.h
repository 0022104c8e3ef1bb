#pragma once
// LVM2 physical volume: a label in one of the first four sectors, a header naming the data
// and metadata areas, and in each metadata area a header whose first location points at the
// current metadata text in a ring after it. All fields little-endian.
#include <cstdint>

namespace quendra::lvm {

inline constexpr uint64_t kLabelOffset = 512;  // where the tools put it: the second sector
inline constexpr unsigned kLabelScanSectors = 4;
inline constexpr char kLabelId[] = "LABELONE";
inline constexpr char kLabelType[] = "LVM2 001";

// Label header, from the start of its sector.
inline constexpr unsigned kLabelSectorField = 8;   // u64: the sector it sits in
inline constexpr unsigned kLabelCrc = 16;          // u32: over bytes 20..511
inline constexpr unsigned kLabelCrcFrom = 20;
inline constexpr unsigned kLabelContentOffset = 20;  // u32: PV header, from the label start
inline constexpr unsigned kLabelTypeOffset = 24;

// PV header, from its start.
inline constexpr unsigned kPvUuid = 0;  // 32 characters, no dashes
inline constexpr unsigned kPvUuidLength = 32;
inline constexpr unsigned kPvDeviceSize = 32;  // u64 bytes
inline constexpr unsigned kPvAreas = 40;       // {u64 offset, u64 size} lists, each ended by zeros
inline constexpr unsigned kAreaEntry = 16;

// Metadata area header.
inline constexpr unsigned kMdaHeaderSize = 512;
inline constexpr unsigned kMdaCrc = 0;  // u32: over bytes 4..511
inline constexpr unsigned kMdaMagic = 4;
inline constexpr char kMdaMagicValue[] = " LVM2 x[5A%r0N*>";
inline constexpr unsigned kMdaVersion = 20;  // u32, 1
inline constexpr unsigned kMdaStart = 24;    // u64: the area's own byte offset on the PV
inline constexpr unsigned kMdaSize = 32;     // u64
inline constexpr unsigned kMdaLocations = 40;  // {u64 offset, u64 size, u32 crc, u32 flags}, ended by zeros
inline constexpr unsigned kLocationEntry = 24;
inline constexpr uint32_t kLocationIgnored = 1;

inline constexpr uint32_t kCrcInitial = 0xf597a6cf;

}  // namespace quendra::lvm
