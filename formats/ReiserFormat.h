#pragma once
// ReiserFS 3.5/3.6 on-disk layout (little-endian), named once for identification, analysis and
// the scans: superblock, block heads, item heads, directory entry heads and stat data.
#include <cstdint>
#include <string>

#include "core/Bytes.h"

namespace quendra::reiser {

// The superblock sits 64 KiB into the file system.
inline constexpr uint64_t kSuperblockOffset = 64 * 1024;
inline constexpr uint64_t kSuperblockBytes = 0x80;  // through the label

// Superblock fields.
inline constexpr uint64_t kSbBlockCount = 0x00;     // u32
inline constexpr uint64_t kSbFreeBlocks = 0x04;     // u32
inline constexpr uint64_t kSbRootBlock = 0x08;      // u32
inline constexpr uint64_t kSbJournalFirst = 0x0C;   // u32 jp_journal_1st_block
inline constexpr uint64_t kSbJournalSize = 0x14;    // u32 jp_journal_size, in blocks
inline constexpr uint64_t kSbBlockSize = 0x2C;      // u16
inline constexpr uint64_t kSbMagic = 0x34;          // "ReIsErFs" (3.5), "ReIsEr2Fs" (3.6), "ReIsEr3Fs" (non-standard journal)
inline constexpr uint64_t kSbTreeHeight = 0x44;     // u16
inline constexpr uint64_t kSbLabel = 0x64;          // 16 bytes (3.6)
inline constexpr uint64_t kLabelBytes = 16;

// Block bitmaps: bitmap i describes blocks i × 8 × blockSize onwards, a set bit a used block.
// The first lies in the block after the superblock's; each later one is the first block it
// describes.
inline uint64_t BitmapBlock(uint64_t index, uint64_t blockSize) {
    return index == 0 ? kSuperblockOffset / blockSize + 1 : index * 8 * blockSize;
}

// Block head: blk_level u16, blk_nr_item u16, blk_free_space u16, then the right key; 24 bytes.
inline constexpr uint64_t kBlockLevel = 0;
inline constexpr uint64_t kBlockItemCount = 2;
inline constexpr uint32_t kBlockHeadBytes = 24;
// Internal nodes: keys of 16 bytes, then child pointers of 8 (dc_block_number u32 first).
inline constexpr uint32_t kInternalKeyBytes = 16;
inline constexpr uint32_t kChildPointerBytes = 8;

// Item head (24 bytes).
inline constexpr uint32_t kItemHeadBytes = 24;
inline constexpr uint32_t kIhDirId = 0;
inline constexpr uint32_t kIhObjectId = 4;
inline constexpr uint32_t kIhOffset = 8;        // 3.5: offset u32 at 8, uniqueness u32 at 12; 3.6: type:4 offset:60
inline constexpr uint32_t kIhUniqueness = 12;
inline constexpr uint32_t kIhEntryCount = 16;   // directory items: number of entries
inline constexpr uint32_t kIhLength = 18;
inline constexpr uint32_t kIhLocation = 20;     // body offset from the block start
inline constexpr uint32_t kIhVersion = 22;      // 0: 3.5 key format, 1 and 2: 3.6

// Directory entry head: deh_offset u32, deh_dir_id u32, deh_objectid u32, deh_location u16, deh_state u16.
inline constexpr uint32_t kDehBytes = 16;
inline constexpr uint32_t kDehDirId = 4;
inline constexpr uint32_t kDehObjectId = 8;
inline constexpr uint32_t kDehLocation = 12;

// Stat data: mode u16 at 0 in both forms.
inline constexpr uint32_t kStat35Bytes = 32;   // size u32 at 8, mtime at 16, ctime at 20
inline constexpr uint32_t kStat36Bytes = 44;   // size u64 at 8, mtime at 28, ctime at 32
inline constexpr uint32_t kSdMode = 0;
inline constexpr uint32_t kSd35Size = 8;
inline constexpr uint32_t kSd35Mtime = 16;
inline constexpr uint32_t kSd35Ctime = 20;
inline constexpr uint32_t kSd36Size = 8;
inline constexpr uint32_t kSd36Mtime = 28;
inline constexpr uint32_t kSd36Ctime = 32;

struct Superblock {
    uint32_t blockCount = 0;
    uint16_t blockSize = 0;
    uint32_t rootBlock = 0;
    uint32_t journalFirst = 0;
    uint32_t journalSize = 0;
    std::string rawLabel;  // label bytes up to the first zero
};

// True when sb (the superblock bytes, from its first field) carries a ReiserFS magic.
inline bool IsSuperblock(Bytes sb) {
    return sb.matches(kSbMagic, "ReIsErFs") || sb.matches(kSbMagic, "ReIsEr2Fs") || sb.matches(kSbMagic, "ReIsEr3Fs");
}

inline bool ParseSuperblock(Bytes sb, Superblock& s) {
    if (!IsSuperblock(sb)) return false;
    s.blockCount = sb.u32le(kSbBlockCount);
    s.blockSize = sb.u16le(kSbBlockSize);
    s.rootBlock = sb.u32le(kSbRootBlock);
    s.journalFirst = sb.u32le(kSbJournalFirst);
    s.journalSize = sb.u32le(kSbJournalSize);
    s.rawLabel = sb.cstr(kSbLabel, kLabelBytes);
    return true;
}

}  // namespace quendra::reiser
