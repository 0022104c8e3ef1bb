#pragma once
// Ext2/3/4 on-disk layout (little-endian), named once for identification, analysis, content
// reading and the scans: superblock, group descriptors, inodes, extent nodes, directory records.
#include <cstdint>
#include <string>

#include "core/Bytes.h"

namespace quendra {

// One entry of an inode's extent root, kept as it is on disk so the content reader can place
// runs at their logical block and tell unwritten extents apart.
// The block number leads so that a run packs into 16 bytes (every entry holds one).
struct ExtentRun {
    ExtentRun() = default;
    constexpr ExtentRun(uint32_t logical, uint64_t physical, uint16_t storedLength)
        : physicalBlock(physical), logicalBlock(logical), length(storedLength) {}
    uint64_t physicalBlock = 0;  // for an index entry: the child node's block
    uint32_t logicalBlock = 0;   // ee_block / ei_block
    uint16_t length = 0;         // ee_len as stored (above 32768: unwritten, ee_len - 32768 blocks); 1 for an index entry
};
static_assert(sizeof(ExtentRun) == 16);

inline constexpr uint16_t kUnwrittenExtentBase = 32768;

// Blocks an extent length covers, and whether they were only preallocated (read as zeros).
inline uint32_t ExtentBlocks(uint16_t storedLength) {
    return storedLength > kUnwrittenExtentBase ? storedLength - kUnwrittenExtentBase : storedLength;
}
inline bool ExtentUnwritten(uint16_t storedLength) { return storedLength > kUnwrittenExtentBase; }

}  // namespace quendra

namespace quendra::ext {

// The superblock sits 1024 bytes into the file system and is 1024 bytes long.
inline constexpr uint64_t kSuperblockOffset = 1024;
inline constexpr uint64_t kSuperblockBytes = 1024;
inline constexpr uint16_t kMagic = 0xEF53;

// Superblock fields.
inline constexpr uint64_t kSbInodeCount = 0x00;        // u32 s_inodes_count
inline constexpr uint64_t kSbBlockCountLo = 0x04;      // u32 s_blocks_count_lo
inline constexpr uint64_t kSbFreeBlocksLo = 0x0C;      // u32 s_free_blocks_count_lo
inline constexpr uint64_t kSbFreeInodes = 0x10;        // u32 s_free_inodes_count
inline constexpr uint64_t kSbFirstDataBlock = 0x14;    // u32 s_first_data_block
inline constexpr uint64_t kSbLogBlockSize = 0x18;      // u32: block size = 1024 << value
inline constexpr uint64_t kSbLogClusterSize = 0x1C;    // u32: cluster size = 1024 << value (bigalloc)
inline constexpr uint64_t kSbBlocksPerGroup = 0x20;    // u32
inline constexpr uint64_t kSbClustersPerGroup = 0x24;  // u32 (equals blocks per group without bigalloc)
inline constexpr uint64_t kSbInodesPerGroup = 0x28;    // u32
inline constexpr uint64_t kSbMagic = 0x38;             // u16
inline constexpr uint64_t kSbCreatorOs = 0x48;         // u32: 0 Linux, 1 Hurd, 2 Masix, 3 FreeBSD, 4 Lites
inline constexpr uint64_t kSbRevision = 0x4C;          // u32: 0 original format, 1 dynamic
inline constexpr uint64_t kSbFirstInode = 0x54;        // u32 (revision 1)
inline constexpr uint64_t kSbInodeSize = 0x58;         // u16 (revision 1)
inline constexpr uint64_t kSbGroupNumber = 0x5A;       // u16 s_block_group_nr: the group this copy is in
inline constexpr uint64_t kSbFeatureCompat = 0x5C;     // u32
inline constexpr uint64_t kSbFeatureIncompat = 0x60;   // u32
inline constexpr uint64_t kSbFeatureRoCompat = 0x64;   // u32
inline constexpr uint64_t kSbVolumeName = 0x78;        // 16 bytes
inline constexpr uint64_t kSbReservedGdtBlocks = 0xCE; // u16
inline constexpr uint64_t kSbJournalInode = 0xE0;      // u32
inline constexpr uint64_t kSbDescSize = 0xFE;          // u16 (64bit)
inline constexpr uint64_t kSbFirstMetaBg = 0x104;      // u32
inline constexpr uint64_t kSbBackupBgs = 0x24C;        // u32[2] s_backup_bgs (sparse_super2)
inline constexpr uint64_t kSbMinExtraIsize = 0x15C;    // u16
inline constexpr uint64_t kSbLogGroupsPerFlex = 0x174; // u8: groups per flexible group = 1 << value
inline constexpr uint64_t kSbBlockCountHi = 0x150;     // u32 (64bit)
inline constexpr uint64_t kSbFreeBlocksHi = 0x158;     // u32 (64bit)
inline constexpr uint64_t kVolumeNameBytes = 16;

// Revision 0 has no inode-size or first-inode field: these hold.
inline constexpr uint16_t kRev0InodeSize = 128;
inline constexpr uint32_t kRev0FirstInode = 11;

inline constexpr uint32_t kCompatHasJournal = 0x4;
inline constexpr uint32_t kCompatResizeInode = 0x10;
inline constexpr uint32_t kCompatSparseSuper2 = 0x200;  // superblock copies only in the two groups of s_backup_bgs
inline constexpr uint32_t kIncompatFiletype = 0x2;
inline constexpr uint32_t kIncompatMetaBg = 0x10;
inline constexpr uint32_t kIncompatExtents = 0x40;
inline constexpr uint32_t kIncompat64Bit = 0x80;
inline constexpr uint32_t kIncompatFlexBg = 0x200;
inline constexpr uint32_t kIncompatInlineData = 0x8000;
inline constexpr uint32_t kRoCompatSparseSuper = 0x1;
inline constexpr uint32_t kRoCompatLargeFile = 0x2;
inline constexpr uint32_t kRoCompatHugeFile = 0x8;
inline constexpr uint32_t kRoCompatBigalloc = 0x200;
inline constexpr uint32_t kRoCompatGdtCsum = 0x10;      // uninit_bg: descriptors carry checksums and flags
inline constexpr uint32_t kRoCompatMetadataCsum = 0x400; // implies what gdt_csum gives

// Group descriptor fields (32 bytes, or s_desc_size with 64bit).
inline constexpr uint64_t kGdBlockBitmapLo = 0x00;
inline constexpr uint64_t kGdInodeBitmapLo = 0x04;
inline constexpr uint64_t kGdInodeTableLo = 0x08;
inline constexpr uint64_t kGdFlags = 0x12;  // u16 bg_flags, honoured only with a descriptor checksum feature
inline constexpr uint64_t kGdBlockBitmapHi = 0x20;
inline constexpr uint64_t kGdInodeBitmapHi = 0x24;
inline constexpr uint64_t kGdInodeTableHi = 0x28;
inline constexpr uint32_t kSmallDescBytes = 32;
inline constexpr uint32_t kWideDescBytes = 64;
// The group's block bitmap was never written: every block is free but the group's own metadata.
inline constexpr uint16_t kBgBlockUninit = 0x2;

// Inode fields.
inline constexpr uint64_t kInoMode = 0x00;      // u16
inline constexpr uint64_t kInoSizeLo = 0x04;    // u32
inline constexpr uint64_t kInoAtime = 0x08;     // s32
inline constexpr uint64_t kInoCtime = 0x0C;     // s32
inline constexpr uint64_t kInoMtime = 0x10;     // s32
inline constexpr uint64_t kInoDtime = 0x14;     // u32
inline constexpr uint64_t kInoLinks = 0x1A;     // u16
inline constexpr uint64_t kInoBlocksLo = 0x1C;  // u32, 512-byte units (file-system blocks with huge_file + EXT4_HUGE_FILE_FL)
inline constexpr uint64_t kInoFlags = 0x20;     // u32
inline constexpr uint64_t kInoBlock = 0x28;     // i_block, 60 bytes
inline constexpr uint64_t kInoBlockBytes = 60;
inline constexpr uint64_t kInoSizeHigh = 0x6C;  // u32
inline constexpr uint64_t kInoBlocksHigh = 0x74;  // u16
inline constexpr uint64_t kInoExtraIsize = 0x80;  // u16, large inodes: bytes used beyond 128
inline constexpr uint64_t kInoCtimeExtra = 0x84;  // u32: 2 epoch bits, 30 bits nanoseconds
inline constexpr uint64_t kInoMtimeExtra = 0x88;
inline constexpr uint64_t kInoAtimeExtra = 0x8C;
inline constexpr uint64_t kInoCrtime = 0x90;
inline constexpr uint64_t kInoCrtimeExtra = 0x94;
inline constexpr uint64_t kGoodOldInodeBytes = 128;

inline constexpr uint32_t kFlagHugeFile = 0x40000;
inline constexpr uint32_t kFlagExtents = 0x80000;
inline constexpr uint32_t kFlagInlineData = 0x10000000;

inline constexpr uint16_t kModeTypeMask = 0xF000;
inline constexpr uint16_t kModeFifo = 0x1000;
inline constexpr uint16_t kModeChar = 0x2000;
inline constexpr uint16_t kModeDir = 0x4000;
inline constexpr uint16_t kModeBlock = 0x6000;
inline constexpr uint16_t kModeFile = 0x8000;
inline constexpr uint16_t kModeSymlink = 0xA000;
inline constexpr uint16_t kModeSocket = 0xC000;

// Extended attributes kept in the inode's extra space: a 4-byte magic, then entries.
inline constexpr uint32_t kXattrMagic = 0xEA020000;
inline constexpr uint64_t kXattrEntryHead = 16;      // e_name_len u8, e_name_index u8, e_value_offs u16, e_value_inum u32, e_value_size u32, e_hash u32
inline constexpr uint8_t kXattrIndexSystem = 7;

// Extent nodes: a 12-byte header (eh_magic, eh_entries, eh_max, eh_depth, eh_generation), then
// 12-byte entries. Leaf: ee_block u32, ee_len u16, ee_start_hi u16, ee_start_lo u32. Index:
// ei_block u32, ei_leaf_lo u32, ei_leaf_hi u16.
inline constexpr uint16_t kExtentMagic = 0xF30A;
inline constexpr uint64_t kExtentHeaderBytes = 12;
inline constexpr uint64_t kExtentEntryBytes = 12;
inline constexpr uint64_t kEhMagic = 0;
inline constexpr uint64_t kEhEntries = 2;
inline constexpr uint64_t kEhDepth = 6;
inline constexpr uint16_t kMaxInodeExtents = 4;  // what fits in the 60 bytes of i_block
inline constexpr unsigned kMaxExtentDepth = 5;   // the deepest tree ext4 builds

// Directory records: inode u32, rec_len u16, name_len u8, file_type u8, name.
inline constexpr uint64_t kDirRecordHead = 8;
inline constexpr uint8_t kDirTypeUnknown = 0;
inline constexpr uint8_t kDirTypeFile = 1;
inline constexpr uint8_t kDirTypeDir = 2;
inline constexpr uint8_t kDirTypeSymlink = 7;
inline constexpr uint8_t kDirTypeMax = 7;

// The journal (jbd2, big-endian). Every journal block that is not data starts with a 12-byte
// header: magic, block type, transaction sequence.
inline constexpr uint32_t kJournalMagic = 0xC03B3998;
inline constexpr uint64_t kJhMagic = 0x00;     // u32
inline constexpr uint64_t kJhBlockType = 0x04; // u32
inline constexpr uint64_t kJhSequence = 0x08;  // u32
inline constexpr uint64_t kJournalHeaderBytes = 12;
inline constexpr uint32_t kJournalDescriptor = 1;
inline constexpr uint32_t kJournalCommit = 2;
inline constexpr uint32_t kJournalSuperV1 = 3;
inline constexpr uint32_t kJournalSuperV2 = 4;
inline constexpr uint32_t kJournalRevoke = 5;

// Journal superblock (journal block 0).
inline constexpr uint64_t kJsBlockSize = 0x0C;       // u32 s_blocksize
inline constexpr uint64_t kJsMaxLen = 0x10;          // u32 s_maxlen: journal blocks, superblock included
inline constexpr uint64_t kJsFirst = 0x14;           // u32 s_first: first log block
inline constexpr uint64_t kJsSequence = 0x18;        // u32 s_sequence: first transaction expected in the log
inline constexpr uint64_t kJsStart = 0x1C;           // u32 s_start: first block of the log, 0 when clean
inline constexpr uint64_t kJsFeatureCompat = 0x24;   // u32 (v2)
inline constexpr uint64_t kJsFeatureIncompat = 0x28; // u32 (v2)
inline constexpr uint64_t kJsUuid = 0x30;            // 16 bytes, seeds the v2/v3 checksums
inline constexpr uint64_t kJsUuidBytes = 16;
inline constexpr uint64_t kJsNumFcBlocks = 0x54;     // u32 s_num_fc_blks, fast-commit area at the end (0: 256)
inline constexpr uint32_t kJsDefaultFcBlocks = 256;

inline constexpr uint32_t kJournalCompatChecksum = 0x1;    // v1: commit block holds a CRC32 of the transaction
inline constexpr uint32_t kJournalIncompatRevoke = 0x1;
inline constexpr uint32_t kJournalIncompat64Bit = 0x2;     // tags carry a high block-number half
inline constexpr uint32_t kJournalIncompatAsyncCommit = 0x4;
inline constexpr uint32_t kJournalIncompatCsumV2 = 0x8;    // 16-bit tag checksums, block tails
inline constexpr uint32_t kJournalIncompatCsumV3 = 0x10;   // 32-bit tag checksums, fixed 16-byte tags
inline constexpr uint32_t kJournalIncompatFastCommit = 0x20;

// Descriptor tags. Without CSUM_V3: t_blocknr u32, t_checksum u16 (CSUM_V2), t_flags u16,
// t_blocknr_high u32 (64BIT only): 8 bytes, +4 with 64BIT, +2 with CSUM_V2. With CSUM_V3:
// t_blocknr u32, t_flags u32, t_blocknr_high u32, t_checksum u32, always 16 bytes. A tag
// without SAME_UUID is followed by 16 bytes of UUID.
inline constexpr uint64_t kTagBlockNr = 0x00;
inline constexpr uint64_t kTagV3Flags = 0x04;     // u32
inline constexpr uint64_t kTagV3BlockNrHigh = 0x08;
inline constexpr uint64_t kTagV3Checksum = 0x0C;
inline constexpr uint64_t kTagV3Bytes = 16;
inline constexpr uint64_t kTagChecksum = 0x04;    // u16, present with CSUM_V2 only
inline constexpr uint64_t kTagFlags = 0x06;       // u16
inline constexpr uint64_t kTagBlockNrHigh = 0x08; // u32, 64BIT only
inline constexpr uint64_t kTagUuidBytes = 16;
inline constexpr uint32_t kTagFlagEscape = 0x1;   // the block began with the journal magic: zeroed in the log
inline constexpr uint32_t kTagFlagSameUuid = 0x2;
inline constexpr uint32_t kTagFlagDeleted = 0x4;
inline constexpr uint32_t kTagFlagLastTag = 0x8;
inline constexpr uint64_t kJournalTailBytes = 4;  // descriptor and revoke blocks end in a checksum with CSUM_V2/V3

// Revoke block: header, r_count u32 (bytes used, header included), then block numbers of 4
// bytes (8 with 64BIT).
inline constexpr uint64_t kRevokeCount = 0x0C;
inline constexpr uint64_t kRevokeHeaderBytes = 16;

// Commit block: h_chksum_type u8, h_chksum_size u8, 2 padding, h_chksum[8] u32.
inline constexpr uint64_t kCommitChecksumType = 0x0C;
inline constexpr uint64_t kCommitChecksumSize = 0x0D;
inline constexpr uint64_t kCommitChecksum = 0x10;
inline constexpr uint64_t kCommitSeconds = 0x30;  // u64 h_commit_sec
inline constexpr uint8_t kCommitCrc32 = 1;

// The superblock's copy of the journal inode's i_block and size (s_jnl_blocks), for a journal
// whose inode slot was lost.
inline constexpr uint64_t kSbJournalBlocks = 0x10C;  // 17 u32: i_block[15], i_size_high, i_size
inline constexpr uint64_t kSbJournalBlocksBytes = 68;
inline constexpr uint64_t kSbJournalBackupType = 0xFD;  // u8 s_jnl_backup_type
inline constexpr uint8_t kJournalBackupBlocks = 1;      // s_jnl_blocks holds the copy

// A leaf entry or an index entry of an extent node; an index entry's length is 1.
ExtentRun DecodeExtentEntry(Bytes entry, bool leaf);

// The facts of one superblock that identification and the scans need.
struct Superblock {
    uint64_t blockSize = 0;
    uint64_t clusterSize = 0;     // block size without bigalloc
    uint64_t blockCount = 0;      // 64-bit with the 64bit feature
    uint64_t freeBlocks = 0;
    uint32_t blocksPerGroup = 0;
    uint32_t clustersPerGroup = 0;
    uint32_t inodesPerGroup = 0;
    uint32_t inodeCount = 0;
    uint32_t firstDataBlock = 0;
    uint32_t revision = 0;
    uint32_t firstInode = 0;
    uint16_t inodeSize = 0;       // 128 for revision 0
    uint16_t groupNumber = 0;     // the group holding this copy (0 for the primary)
    uint32_t creatorOs = 0;
    uint32_t compat = 0, incompat = 0, roCompat = 0;
    uint32_t journalInode = 0;
    uint16_t descSize = kSmallDescBytes;
    std::string rawLabel;         // s_volume_name bytes up to the first zero
    const char* name = "";        // "Ext2", "Ext3" or "Ext4"

    // Bytes one group spans; groups count clusters with bigalloc.
    uint64_t groupBytes() const { return static_cast<uint64_t>(clustersPerGroup) * clusterSize; }
    // Where the file system starts, for a copy of this superblock found at byte position.
    // UINT64_MAX when the copy cannot lie there.
    uint64_t fileSystemStart(uint64_t position) const;
};

// True when sb (the 1024 superblock bytes) passes the Ext identification test; out receives its
// facts. Accepts revision 0, single partly used groups and every creator OS.
bool ParseSuperblock(Bytes sb, Superblock& out);
inline bool IsSuperblock(Bytes sb) {
    Superblock s;
    return ParseSuperblock(sb, s);
}

}  // namespace quendra::ext
