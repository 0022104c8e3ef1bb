#pragma once
// JFS superblock, 32 KiB into the volume. The form the identification table describes is
// big-endian with the magic "J2FS"; Linux writes it little-endian with the magic "JFS1".
#include <cstdint>

namespace quendra::jfs {

inline constexpr uint64_t kSuperOffset = 32 * 1024;
inline constexpr uint64_t kMagic = 0x00;            // 4 bytes
inline constexpr char kMagicBe[] = "J2FS";
inline constexpr char kMagicLe[] = "JFS1";
inline constexpr uint64_t kVersion = 0x04;          // u32, both forms

// Little-endian form (struct jfs_superblock).
inline constexpr uint64_t kSizeLe = 0x08;           // u64 s_size, in physical blocks
inline constexpr uint64_t kBlockSizeLe = 0x10;      // u32 s_bsize
inline constexpr uint64_t kBlockShiftLe = 0x14;     // u16 s_l2bsize
inline constexpr uint64_t kPhysBlockSizeLe = 0x18;  // u32 s_pbsize
inline constexpr uint64_t kPhysBlockShiftLe = 0x1C; // u16 s_l2pbsize
inline constexpr uint64_t kPackNameLe = 0x65;       // 11 bytes s_fpack (the label of version 1)
inline constexpr uint64_t kPackNameBytesLe = 11;
inline constexpr uint64_t kLabelLe = 0x98;          // 16 bytes s_label (version 2)
inline constexpr uint64_t kLabelBytesLe = 16;

// Big-endian form.
inline constexpr uint64_t kLabel = 0x1E;            // ANSI string
inline constexpr uint64_t kLabelBytes = 16;
inline constexpr uint64_t kTotalSectors = 0x38;     // u64
inline constexpr uint64_t kBlockSize = 0x40;        // u32
inline constexpr uint64_t kBlockShift = 0x44;       // u32
inline constexpr uint64_t kSectorSize = 0x48;       // u32
inline constexpr uint64_t kSectorShift = 0x4C;      // u32
inline constexpr uint64_t kClusterBase = 0x54;      // u32
inline constexpr uint64_t kMetadataCount = 0x60;    // 24-bit
inline constexpr uint64_t kMetadataHigh = 0x63;     // u8, the high byte of a 40-bit block address
inline constexpr uint64_t kMetadataLow = 0x64;      // u32
inline constexpr uint64_t kExtraValue = 0x68;       // 24-bit
inline constexpr uint64_t kExtraHigh = 0x6B;        // u8
inline constexpr uint64_t kExtraLow = 0x6C;         // u32
inline constexpr uint32_t kMaxVersion = 10;

}  // namespace quendra::jfs
