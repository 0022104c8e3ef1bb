#pragma once
// XFS on-disk layout (big-endian) shared by identification, the analysis, the content reader and
// the scans: geometry and address rules, inode core, extent records, directory blocks and log
// items, for version 4 and version 5. What reads a device for them is in fs/xfs/XfsRead.h.
// Every number taken from disk is checked here before it becomes a position, count or shift.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "core/Bytes.h"

namespace quendra::xfs {

inline constexpr uint64_t kBadPosition = 0xFFFFFFFFFFFFFFFFull;

// Superblock fields. Every AG starts with a copy of the superblock in its first sector, then
// the free-space header ("XAGF") and the inode header ("XAGI") in the next two.
inline constexpr uint32_t kSbMagic = 0x00;           // "XFSB"
inline constexpr uint32_t kSbBlockSize = 0x04;       // u32 sb_blocksize
inline constexpr uint32_t kSbDataBlocks = 0x08;      // u64 sb_dblocks
inline constexpr uint32_t kSbRootInode = 0x38;       // u64 sb_rootino
inline constexpr uint32_t kSbAgBlocks = 0x54;        // u32 sb_agblocks
inline constexpr uint32_t kSbAgCount = 0x58;         // u32 sb_agcount
inline constexpr uint32_t kSbVersion = 0x64;         // u16 sb_versionnum, low 4 bits the version
inline constexpr uint32_t kSbSectorSize = 0x66;      // u16 sb_sectsize
inline constexpr uint32_t kSbInodeSize = 0x68;       // u16 sb_inodesize
inline constexpr uint32_t kSbInodesPerBlock = 0x6A;  // u16 sb_inopblock
inline constexpr uint32_t kSbName = 0x6C;            // 12 bytes sb_fname
inline constexpr uint32_t kNameBytes = 12;
inline constexpr uint32_t kSbBlockLog = 0x78;        // u8 sb_blocklog
inline constexpr uint32_t kSbSectorLog = 0x79;       // u8 sb_sectlog
inline constexpr uint32_t kSbInodeLog = 0x7A;        // u8 sb_inodelog
inline constexpr uint32_t kSbInopbLog = 0x7B;        // u8 sb_inopblog
inline constexpr uint32_t kSbAgBlockLog = 0x7C;      // u8 sb_agblklog
inline constexpr uint32_t kSbInodeCount = 0x80;      // u64 sb_icount (allocated inodes)
inline constexpr uint32_t kSbDirBlockLog = 0xC0;     // u8 sb_dirblklog
inline constexpr uint32_t kMaxDirBlockLog = 4;
// AG headers: magic, version, then the AG's number.
inline constexpr uint32_t kAgMagic = 0x00;
inline constexpr uint32_t kAgSeqno = 0x08;           // u32 agf_seqno / agi_seqno
inline constexpr uint32_t kAgfLength = 0x0C;         // u32 agf_length: blocks in this AG (the last may be short)
inline constexpr uint32_t kAgfBnoRoot = 0x10;        // u32 agf_roots[0]: root of the by-block-number free-space tree
inline constexpr uint32_t kAgfBnoLevel = 0x1C;       // u32 agf_levels[0]: its height (1: the root is a leaf)
inline constexpr uint32_t kAgfFlFirst = 0x28;        // u32 agf_flfirst: first used slot of the AG free list
inline constexpr uint32_t kAgfFlLast = 0x2C;         // u32 agf_fllast: last used slot
inline constexpr uint32_t kAgfFlCount = 0x30;        // u32 agf_flcount: slots in use (the list wraps around)
// The AG free list (fourth sector of the AG): u32 block numbers, after a 36-byte header on
// version 5 (magic "XAFL", seqno, uuid, lsn, crc). Its blocks are free space kept for the trees.
inline constexpr uint32_t kAgflSector = 3;
inline constexpr uint32_t kAgflMagic = 0x5841464C;   // "XAFL"
inline constexpr uint32_t kAgflHeaderV5 = 36;
inline constexpr uint32_t kMaxFreeTreeLevel = 8;     // far above what an AG of 2^31 blocks needs
// The most AGs any walk over them visits: a damaged superblock must not make us read billions
// of group headers (mkfs makes a few dozen; 2^20 AGs of the smallest size are 16 TiB).
inline constexpr uint64_t kMaxAgCount = uint64_t{1} << 20;

// Short-form B+tree blocks of the free-space trees: magic u32, level u16, record count u16,
// left and right siblings u32; version 5 adds blkno, lsn, uuid, owner and crc (56 bytes).
// Leaf records: start block u32, block count u32. Nodes: keys of 8 bytes, then u32 pointers
// after room for as many keys as the block can hold.
inline constexpr uint32_t kBtMagicBno = 0x41425442;    // "ABTB"
inline constexpr uint32_t kBtMagicBnoV5 = 0x41423342;  // "AB3B"
inline constexpr uint32_t kBtLevel = 4;
inline constexpr uint32_t kBtRecords = 6;
inline constexpr uint32_t kShortBlockHeader = 16;
inline constexpr uint32_t kShortBlockHeaderV5 = 56;
inline constexpr uint32_t kAllocRecordBytes = 8;
inline constexpr uint32_t kAllocPointerBytes = 4;
inline constexpr uint32_t kSbFeatures2 = 0xC8;       // u32 sb_features2
inline constexpr uint32_t kSbBadFeatures2 = 0xCC;    // u32 copy some old kernels wrote instead
inline constexpr uint32_t kSbIncompat = 0xD8;        // u32 sb_features_incompat (version 5)
inline constexpr uint16_t kVersionMoreBits = 0x8000; // sb_features2 is valid
inline constexpr uint32_t kFeatures2Ftype = 0x200;   // directory entries carry a file-type byte
inline constexpr uint32_t kIncompatFtype = 0x1;

// The internal log.
inline constexpr uint32_t kSbLogStart = 0x30;        // u64 sb_logstart (file-system block, 0: external log)
inline constexpr uint32_t kSbLogBlocks = 0x60;       // u32 sb_logblocks

struct Geometry {
    uint64_t start = 0;        // partition start on the device
    uint64_t size = 0;         // file-system bytes (0: unknown, then only the AG rules bound positions)
    uint32_t blockSize = 0;
    uint32_t sectorSize = 0;
    uint32_t inodeSize = 0;
    uint32_t dirBlockSize = 0; // directory block: one or more file-system blocks
    uint32_t agBlockLog = 0;
    uint32_t inopbLog = 0;
    uint32_t agBlocks = 0;
    uint64_t agCount = 0;      // from the superblock, else from the size
    uint64_t inodeCount = 0;   // allocated inodes by the superblock (progress only)
    bool ftype = false;        // directory entries carry a file-type byte
    bool version5 = false;
    uint64_t logStart = 0;     // file-system block of the internal log (0: none known)
    uint32_t logBlocks = 0;

    // Byte position in the file system, or kBadPosition when the number cannot be an inode.
    uint64_t inodePosition(uint64_t ino) const;
    // Inode number back from a byte position of an inode slot.
    uint64_t inodeNumber(uint64_t position) const;
    // File-system block number (AG number above agBlockLog bits) to a byte position.
    uint64_t blockPosition(uint64_t fsb) const;
    uint64_t totalBlocks() const { return agCount * agBlocks; }
};

// The facts of a superblock that identification and the scans need.
struct Superblock {
    uint32_t blockSize = 0;
    uint64_t dataBlocks = 0;
    uint64_t rootInode = 0;
    uint32_t agBlocks = 0;
    uint32_t agCount = 0;
    uint16_t sectorSize = 0;
    uint16_t inodeSize = 0;
    uint8_t inopbLog = 0;
    uint8_t agBlockLog = 0;
    uint8_t dirBlockLog = 0;
    uint32_t agNumber = 0;     // the AG this copy heads, from its AGF
    std::string rawName;       // sb_fname bytes up to the first zero
    // Where the file system starts for a copy found at byte position; UINT64_MAX when it cannot.
    uint64_t fileSystemStart(uint64_t position) const;
};
// True when buffer (at least three sectors from the superblock: the superblock, the AGF and the
// AGI) passes the XFS identification test; out receives the facts, the AG number from the AGF.
bool ParseSuperblock(Bytes buffer, Superblock& out);
inline bool IsSuperblock(Bytes buffer) {
    Superblock s;
    return ParseSuperblock(buffer, s);
}

// Takes the version, directory-entry format, AG count and directory block size from a
// superblock read at the partition start; false when the bytes are not an XFS superblock.
bool ApplySuperblock(Bytes sb, Geometry& geometry);

// One 16-byte extent record.
struct Extent {
    uint64_t logical = 0;  // file block
    uint64_t block = 0;    // file-system block (AG-encoded)
    uint32_t count = 0;    // blocks
    bool unwritten = false;
};
Extent DecodeExtent(Bytes record);

// Data fork formats.
inline constexpr uint8_t kFormatLocal = 1;
inline constexpr uint8_t kFormatExtents = 2;
inline constexpr uint8_t kFormatBtree = 3;

inline constexpr uint16_t kModeDir = 0x4000;
inline constexpr uint16_t kModeFile = 0x8000;
inline constexpr uint16_t kModeSymlink = 0xA000;
// Remote symbolic-link blocks of version 5 start with a header.
inline constexpr uint32_t kMagicSymlink = 0x58534C4D;  // "XSLM"
inline constexpr uint64_t kSymlinkHeaderBytes = 56;
inline constexpr uint64_t kMaxLinkBytes = 1024;
inline constexpr uint16_t kModeTypeMask = 0xF000;

struct Inode {
    uint16_t mode = 0;
    uint8_t version = 0;
    uint8_t format = 0;
    int64_t mtime = 0;  // seconds since 1970, negative before it
    int64_t ctime = 0;
    uint32_t mtimeNs = 0;
    uint32_t ctimeNs = 0;
    uint64_t size = 0;
    uint64_t extentCount = 0;  // data fork extents
    Bytes fork;                // the data fork inside the inode bytes
};
// Decodes an inode of geometry.inodeSize bytes; false unless it starts with "IN".
bool ParseInode(Bytes raw, const Geometry& geometry, Inode& inode);

// Extents of a fork in extent format, bounded by the fork's capacity.
void CollectForkExtents(Bytes fork, uint64_t count, std::vector<Extent>& out);

// Directory data blocks.
inline constexpr uint32_t kMagicBlock2 = 0x58443242;  // "XD2B" single-block directory
inline constexpr uint32_t kMagicData2 = 0x58443244;   // "XD2D"
inline constexpr uint32_t kMagicBlock3 = 0x58444233;  // "XDB3" (version 5)
inline constexpr uint32_t kMagicData3 = 0x58444433;   // "XDD3"
bool IsDirDataMagic(uint32_t magic);

// Freed directory entries. Removing an entry only writes the free tag and the region's length
// over the high half of its inode number (and the region's length into the tag of the region's
// end), so the low half, the name and the entry's own offset tag stay. Entries inside a freed
// region that were merged into it keep even their whole number.
struct FreedName {
    uint64_t ino = 0;
    bool lowHalfOnly = false;  // the high 32 bits were overwritten by the free tag
    std::string_view name;
};
// The freed entries of one directory data block, each checked by its offset tag.
void WalkFreedDirEntries(Bytes block, bool ftype, const std::function<void(const FreedName&)>& visit);

// Allocation group headers.
inline constexpr uint32_t kAgfRootByCount = 0x14;    // u32 agf_roots[1]: free space by size
inline constexpr uint32_t kAgfLevelByCount = 0x20;   // u32 agf_levels[1]
inline constexpr uint32_t kAgiRoot = 0x14;           // u32 agi_root: inode B+tree
inline constexpr uint32_t kAgiLevel = 0x18;          // u32 agi_level
// Short-form B+tree blocks (AG-relative pointers): magic, level, numrecs, two u32 siblings;
// version 5 adds block number, LSN, UUID, owner and CRC.
inline constexpr uint32_t kMagicAllocByCount = 0x41425443;    // "ABTC"
inline constexpr uint32_t kMagicAllocByCount3 = 0x41423343;   // "AB3C"
inline constexpr uint32_t kMagicInodeTree = 0x49414254;       // "IABT"
inline constexpr uint32_t kMagicInodeTree3 = 0x49414233;      // "IAB3"
inline constexpr uint32_t kInodeRecordBytes = 16;  // u32 first inode, u32 (or holemask, count, freecount), u64 free mask
inline constexpr uint32_t kInodesPerChunk = 64;
inline constexpr uint32_t kMaxShortBtreeLevels = 8;

// The log. Every record starts on a 512-byte block with a header; the first word of every
// block of the record was saved in the header and replaced by the cycle number.
inline constexpr uint32_t kLogBlockBytes = 512;
inline constexpr uint32_t kLogMagic = 0xFEEDBABE;
inline constexpr uint32_t kLogHeaderCycle = 4;       // u32 h_cycle
inline constexpr uint32_t kLogHeaderVersion = 8;     // u32 h_version (1 or 2)
inline constexpr uint32_t kLogHeaderLength = 12;     // u32 h_len: bytes of log operations
inline constexpr uint32_t kLogHeaderLsn = 16;        // u64 h_lsn: cycle and block
inline constexpr uint32_t kLogHeaderOps = 40;        // u32 h_num_logops
inline constexpr uint32_t kLogHeaderCycleData = 44;  // u32[64] first words of the record's blocks
inline constexpr uint32_t kLogHeaderSize = 320;      // u32 h_size: in-core log buffer (version 2)
inline constexpr uint32_t kLogCycleWords = 64;       // words per header (32 KiB of record)
inline constexpr uint32_t kLogExtCycleData = 4;      // extended headers: u32 cycle, then u32[64]
// Log operation header: u32 transaction id, u32 length, u8 client, u8 flags, u16 padding.
inline constexpr uint32_t kLogOpHeaderBytes = 12;
inline constexpr uint8_t kLogOpCommit = 0x02;       // XLOG_COMMIT_TRANS: the transaction ends
inline constexpr uint8_t kLogOpContinues = 0x04;     // XLOG_CONTINUE_TRANS: the region goes on in the next record
inline constexpr uint8_t kLogOpWasContinued = 0x08;  // XLOG_WAS_CONT_TRANS
inline constexpr uint8_t kLogClientTransaction = 0x69;
// Log items are written in the byte order of the machine that wrote them; the type tells it.
inline constexpr uint16_t kLogItemInode = 0x123B;
inline constexpr uint16_t kLogItemFirst = 0x1236;
inline constexpr uint16_t kLogItemLast = 0x1250;
// Inode log format: u16 type, u16 regions, u32 fields, u16 attr size, u16 data size, u32 pad,
// u64 inode number, 16 bytes, i64 cluster block, i32 length, i32 offset.
inline constexpr uint32_t kIlfFields = 4;
inline constexpr uint32_t kIlfDataSize = 10;
inline constexpr uint32_t kIlfIno = 16;
inline constexpr uint32_t kIlfBytes = 56;
inline constexpr uint32_t kIlogCore = 0x01;
inline constexpr uint32_t kIlogData = 0x02;    // local data fork (short-form directory, link target)
inline constexpr uint32_t kIlogExtents = 0x04;
inline constexpr uint32_t kIlogBroot = 0x08;
// The logged inode core: the on-disk layout in the writer's byte order.
inline constexpr uint32_t kLogCoreV2 = 96;
inline constexpr uint32_t kLogCoreV3 = 176;

// One inode as a log item recorded it.
struct LoggedInode {
    uint64_t lsn = 0;
    uint64_t ino = 0;
    uint32_t fields = 0;
    uint16_t mode = 0;
    uint8_t format = 0;
    int64_t mtime = 0;
    int64_t ctime = 0;
    uint32_t mtimeNs = 0;
    uint32_t ctimeNs = 0;
    uint64_t size = 0;
    uint64_t extentCount = 0;
    std::vector<uint8_t> fork;  // the logged data fork, on-disk layout
};
// Reads of log items in the byte order their type field shows.
struct LogOrder {
    Bytes b;
    bool little;
    uint16_t u16(uint64_t o) const { return little ? b.u16le(o) : b.u16be(o); }
    uint32_t u32(uint64_t o) const { return little ? b.u32le(o) : b.u32be(o); }
    uint64_t u64(uint64_t o) const { return little ? b.u64le(o) : b.u64be(o); }
};
// Decodes an inode item's format region, core region and data-fork region (may be empty).
bool DecodeLoggedInode(Bytes format, Bytes core, Bytes fork, LoggedInode& out);

// Buffer log format: u16 type, u16 regions, u16 flags, u16 length in 512-byte units, i64 disk
// address in 512-byte units, u32 words of the dirty map, then the map: one bit per 128 bytes
// logged, each run of set bits one region.
inline constexpr uint16_t kLogItemBuffer = 0x123C;
inline constexpr uint32_t kBlfLength = 6;
inline constexpr uint32_t kBlfAddress = 8;
inline constexpr uint32_t kBlfMapWords = 16;
inline constexpr uint32_t kBlfMap = 20;
inline constexpr uint32_t kBlfChunkBytes = 128;
inline constexpr uint32_t kMaxLoggedBufferBytes = 65536;

// One logged buffer: its disk position in the file system and its bytes, zero where the item
// did not log them.
struct LoggedBuffer {
    uint64_t lsn = 0;
    uint64_t position = 0;
    std::vector<uint8_t> bytes;
};

// The owner inode a version 5 directory data block names in its header (0 for version 4).
inline constexpr uint32_t kDir3Owner = 40;
uint64_t DirBlockOwner(Bytes block);
// Every entry of a directory block whose offset tag matches, wherever it lies: for blocks of
// which only parts are known (logged pieces). Live and freed entries alike.
void WalkDirEntriesAnywhere(Bytes block, bool ftype, const std::function<void(const FreedName&)>& visit);

// Walks the entries of one directory block (header by magic, the leaf tail of a single-block
// directory excluded). visit(inumber, name bytes) for every entry; the walk ends at a
// zero-length name, a malformed free region or the end of the block.
void WalkDirBlock(Bytes block, bool ftype, const std::function<void(uint64_t, std::string_view)>& visit);
// The same for a short-form directory held in the data fork; parent receives the ".." number.
void WalkShortForm(Bytes fork, uint64_t size, bool ftype, uint64_t& parent,
                   const std::function<void(uint64_t, std::string_view)>& visit);

}  // namespace quendra::xfs
