/*
 * Recognises Ext, ReiserFS and XFS metadata in raw sectors by plausibility checks alone, without
 * following any pointer on the disk. MakeScanGeometry first turns a partition record into the
 * sizes and limits the checks compare against. TestSectors then steps through a buffer and hands
 * each position to the engine's sector test, which runs the format checks and appends the device
 * offset of a hit to the findings. No state is kept between sectors, so a buffer can be tested on
 * its own once the geometry is made.
 */
#include "fs/SectorTests.h"

#include "fs/Engines.h"

#include <fmt/format.h>

namespace quendra {

namespace {

// Ext directory entry: inode u32, rec_len u16, name_len u8, file_type u8.
constexpr uint32_t kDirInode = 0;
constexpr uint32_t kDirRecLen = 4;
constexpr uint32_t kDirNameLen = 6;
constexpr uint32_t kDirFileType = 7;
constexpr uint32_t kDirHeadBytes = 8;
constexpr uint8_t kTypeFile = 1;
constexpr uint8_t kTypeDir = 2;
constexpr uint8_t kTypeSymlink = 7;

// Ext inode fields the test looks at (the furthest ends at byte 112).
constexpr uint32_t kExtMode = 0;
constexpr uint32_t kExtSize = 4;
constexpr uint32_t kExtAtime = 8;
constexpr uint32_t kExtCtime = 12;
constexpr uint32_t kExtMtime = 16;
constexpr uint32_t kExtFlags = 32;
constexpr uint32_t kExtBlock0 = 40;
constexpr uint32_t kExtBlockWords = 15;      // i_block: 15 block pointers, or an extent header, or data
constexpr uint32_t kExtSizeHigh = 108;
constexpr uint32_t kExtSlotBytes = 112;
constexpr uint32_t kExtGoodOldSize = 128;
constexpr uint32_t kExtExtraIsize = 128;     // u16, in inodes larger than 128 bytes
constexpr uint32_t kExtFlagExtents = 0x80000;
constexpr uint32_t kExtFlagInlineData = 0x10000000;
constexpr uint16_t kExtExtentMagic = 0xF30A;
constexpr uint16_t kExtExtentsInInode = 4;   // (60 - 12) / 12
constexpr uint16_t kExtMaxExtentDepth = 5;
constexpr uint32_t kExtFastSymlinkMax = 60;
constexpr uint16_t kModeKnownType = 0xC000;  // one of these bits is set in every file type

// ReiserFS block head and item head.
constexpr uint32_t kReiserLevel = 0;
constexpr uint32_t kReiserItemCount = 2;
constexpr uint32_t kReiserFreeSpace = 4;
constexpr uint32_t kReiserBlockHead = 24;
constexpr uint32_t kReiserItemHead = 24;
constexpr uint32_t kReiserItemLength = 18;
constexpr uint32_t kReiserItemLocation = 20;

// XFS inode core.
constexpr uint32_t kXfsMode = 2;
constexpr uint32_t kXfsVersion = 4;
constexpr uint32_t kXfsFormat = 5;       // u8 di_format: device, local, extents, btree, uuid, rmap
constexpr uint32_t kXfsForkOff = 82;     // u8 di_forkoff: attribute fork offset in 8-byte units
constexpr uint32_t kXfsCoreV2Bytes = 100;
constexpr uint8_t kXfsMaxFormat = 5;
constexpr uint32_t kXfsMtime = 40;
constexpr uint32_t kXfsCtime = 48;
constexpr uint32_t kXfsV3Ino = 152;      // u64 di_ino: a version 3 inode names itself
constexpr uint32_t kXfsV3CoreBytes = 176;
constexpr uint32_t kXfsV2SlotBytes = 52;

// XFS directory and B+tree block headers.
constexpr uint32_t kMagicXD2B = 0x58443242;
constexpr uint32_t kMagicXD2D = 0x58443244;
constexpr uint32_t kMagicXDB3 = 0x58444233;
constexpr uint32_t kMagicXDD3 = 0x58444433;
constexpr uint32_t kMagicBMAP = 0x424D4150;
constexpr uint32_t kMagicBMA3 = 0x424D4133;
constexpr uint32_t kDirV4BestFree = 4;    // three (offset u16, length u16) after the magic
constexpr uint32_t kDirV5BlockNo = 8;     // u64 disk address (512-byte units) of the block itself
constexpr uint32_t kDirV5BestFree = 48;   // after the 48-byte self-describing header
constexpr uint32_t kBmapV5BlockNo = 24;   // u64 disk address after magic, level, count, siblings
constexpr uint32_t kBasicBlockShift = 9;  // XFS disk addresses count 512-byte units

// Checks one entry and hands its record length back in recLen, from which the caller finds the
// next entry. The length must exceed both the 8-byte head and the name length, be a multiple of 4
// and stay within a block. Inode number 0, an unused entry, passes, since only the upper limit is
// tested.
bool ExtDirEntryOk(Bytes at, uint64_t offset, const ScanGeometry& g, uint32_t& recLen) {
    if (!at.has(offset, kDirHeadBytes)) return false;
    const uint8_t type = at.u8(offset + kDirFileType);
    if (type != kTypeFile && type != kTypeDir && type != kTypeSymlink) return false;
    const uint8_t nameLen = at.u8(offset + kDirNameLen);
    recLen = at.u16le(offset + kDirRecLen);
    if (nameLen == 0 || recLen <= nameLen || recLen <= kDirHeadBytes || recLen % 4 != 0 || recLen > g.blockSize)
        return false;
    return at.u32le(offset + kDirInode) <= g.inodeCount;
}

// first is the offset of three (offset, length) pairs of 16 bits each; a free stretch must end
// inside the block. In a 4096-byte block offset 4000 with length 96 passes and with length 104
// fails.
bool BestFreeOk(Bytes at, uint32_t first, uint32_t blockSize) {
    for (uint32_t i = 0; i < 3; ++i) {
        uint32_t o = first + 4 * i;
        if (!at.has(o, 4)) return false;
        if (uint32_t{at.u16be(o)} + at.u16be(o + 2) > blockSize) return false;
    }
    return true;
}

}  // namespace

FsKind ScanFsOf(const PartitionRecord& p) {
    const FsEngine* engine = EngineOf(FsKindOf(p));
    return engine && engine->sectorTest ? engine->kind : FsKind::None;
}

// reason must arrive empty: text already in it counts as a failure once the sizes are looked at.
std::optional<ScanGeometry> MakeScanGeometry(const PartitionRecord& p, std::string& reason) {
    ScanGeometry g;
    g.fs = ScanFsOf(p);
    g.start = p.start;
    g.blockSize = p.blockSize;
    g.sectorSize = p.sectorSize;
    g.metadataSize = p.metadataSize;
    g.inodeCount = p.extraValue;
    // Rounded down, so a partial block at the end of the partition is not a valid pointer target.
    // A partition size of 0 leaves the count 0, which switches the pointer test in ExtSlotOk off.
    if (g.fs == FsKind::Ext && p.blockSize != 0) g.blockCount = p.size / p.blockSize;
    if (g.fs == FsKind::None) {
        reason = fmt::format("the file system \"{}\" is not one the scan knows", p.fileSystem);
        return std::nullopt;
    }
    // The block size divides the alignment test, the sector and inode sizes the slot count.
    if (p.blockSize == 0) reason = "its block size is 0";
    else if (p.sectorSize == 0) reason = "its sector size is 0";
    else if (g.fs != FsKind::Reiser && p.metadataSize == 0) reason = "its inode size is 0";
    if (!reason.empty()) return std::nullopt;
    if (g.fs == FsKind::Xfs) {
        // A layout that cannot be worked out does not fail the scan. g.xfs stays empty, and
        // IsXfsInodeSector then no longer compares a version 3 inode's number with its place.
        xfs::Geometry x;
        std::string why;
        if (xfs::MakeGeometry(p, x, why)) g.xfs = x;
    }
    return g;
}

bool IsExtDirBlock(Bytes at, const ScanGeometry& g) {
    uint32_t first = 0, second = 0;
    // The second entry starts where the first one's record ends. A usual block opens with "." in a
    // record of 12 bytes, so the next check reads at offset 12.
    return ExtDirEntryOk(at, 0, g, first) && ExtDirEntryOk(at, first, g, second);
}

namespace {

// File types of i_mode's top four bits: FIFO, character device, directory, block device,
// regular file, symbolic link, socket.
constexpr uint32_t kExtValidTypes = (1u << 1) | (1u << 2) | (1u << 4) | (1u << 6) | (1u << 8) | (1u << 10) | (1u << 12);
constexpr uint32_t kTypeFifo = 1, kTypeChar = 2, kTypeBlock = 6, kTypeLink = 10, kTypeSocket = 12;

// Judges one inode slot at offset o. The order of the cases matters: the same 60 bytes of i_block
// hold file data, an extent header, a link target or block numbers, so the flags and the type must
// settle which before the words are tested as pointers.
bool ExtSlotOk(Bytes at, uint64_t o, const ScanGeometry& g) {
    // The fields read below must lie inside the slot and the buffer.
    if (g.metadataSize < kExtSlotBytes || !at.has(o, kExtSlotBytes)) return false;
    const uint16_t mode = at.u16le(o + kExtMode);
    // The type is the top four bits of the mode and serves as a bit index into the mask: mode
    // 0x81A4, a regular file with rights 644, gives 8.
    const uint32_t type = mode >> 12;
    if (!((kExtValidTypes >> type) & 1)) return false;
    // An inode in use has at least one of its times set; three zero times mean leftover or foreign
    // data.
    if (at.u32le(o + kExtAtime) == 0 && at.u32le(o + kExtCtime) == 0 && at.u32le(o + kExtMtime) == 0) return false;
    const uint32_t sizeLow = at.u32le(o + kExtSize);
    const uint32_t sizeHigh = at.u32le(o + kExtSizeHigh);
    // The extra size counts the bytes used past the first 128, so a 256-byte inode allows at most
    // 128. The field lies beyond the 112 bytes checked above and therefore needs its own bounds
    // test.
    if (g.metadataSize > kExtGoodOldSize && at.has(o + kExtExtraIsize, 2)) {
        const uint32_t extra = at.u16le(o + kExtExtraIsize);
        if (extra % 4 != 0 || extra > g.metadataSize - kExtGoodOldSize) return false;
    }
    const uint32_t flags = at.u32le(o + kExtFlags);
    const uint64_t b = o + kExtBlock0;
    if (flags & kExtFlagInlineData) return sizeHigh == 0 && sizeLow <= g.blockSize;
    if (flags & kExtFlagExtents) {
        // The extent header: magic, entries in use, room for entries and tree depth, two bytes
        // each. Inside the inode there is room for four entries after the 12-byte header.
        const uint16_t entries = at.u16le(b + 2), max = at.u16le(b + 4), depth = at.u16le(b + 6);
        return at.u16le(b) == kExtExtentMagic && max <= kExtExtentsInInode && entries <= max &&
               depth <= kExtMaxExtentDepth;
    }
    // Device numbers and sockets keep no blocks; a fast symlink keeps its target in i_block.
    if (type == kTypeFifo || type == kTypeChar || type == kTypeBlock || type == kTypeSocket)
        return sizeLow == 0 && sizeHigh == 0;
    // Has to come before the pointer tests: the target's letters, read as block numbers, would
    // mostly lie past the end of the file system.
    if (type == kTypeLink && sizeHigh == 0 && sizeLow < kExtFastSymlinkMax) return true;
    if (at.u32le(b) == 0 && (sizeLow != 0 || sizeHigh != 0)) return false;
    // Pointers of 0 are holes and pass. The words for indirect blocks are block numbers too, so
    // all 15 obey the same limit.
    if (g.blockCount != 0)
        for (uint32_t w = 0; w < kExtBlockWords; ++w)
            if (at.u32le(b + 4 * w) >= g.blockCount) return false;
    return true;
}

}  // namespace

// One bad slot rejects the whole sector. With 512-byte sectors and 128-byte inodes four slots are
// looked at.
bool IsExtInodeSector(Bytes at, const ScanGeometry& g) {
    const uint32_t slots = g.sectorSize / g.metadataSize;
    bool any = false;
    for (uint32_t i = 0; i < slots; ++i) {
        const uint64_t o = uint64_t{i} * g.metadataSize;
        if (!at.has(o, 4)) return false;
        // The first four bytes hold the mode and the low half of the owner; both 0 marks an unused
        // slot. A sector of zeros thus ends with any still false and is not reported.
        if (at.u32le(o) == 0) continue;
        if (!ExtSlotOk(at, o, g)) return false;
        any = true;
    }
    return any;
}

bool IsReiserLeaf(Bytes at, const ScanGeometry& g) {
    if (!at.has(0, kReiserBlockHead)) return false;
    const uint64_t bs = g.blockSize;
    const uint64_t n = at.u16le(kReiserItemCount);
    if (at.u16le(kReiserLevel) != 1 || at.u16le(kReiserFreeSpace) + uint64_t{kReiserBlockHead} > bs ||
        kReiserItemHead * n + kReiserBlockHead > bs)
        return false;
    // Item heads grow from the front of the block and the items lie behind them: with two items
    // the heads end at 24 + 2 * 24 = 72, and an item starting below 72 would overlap them.
    const uint64_t headsEnd = kReiserItemHead * n + kReiserBlockHead;
    uint64_t sum = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t h = kReiserBlockHead + i * kReiserItemHead;
        if (!at.has(h, kReiserItemHead)) return false;
        const uint64_t length = at.u16le(h + kReiserItemLength);
        const uint64_t location = at.u16le(h + kReiserItemLocation);
        // The items share one block, so their lengths together must stay below its size, besides
        // each one fitting by itself.
        sum += length;
        if (length >= bs || location >= bs || sum >= bs || length + location > bs || length == 0 || location < headsEnd)
            return false;
    }
    return true;
}

// Works like the Ext test: unused slots are passed over and one bad slot rejects the sector. pos
// is needed because a version 3 inode is compared with the number its place on the disk implies.
bool IsXfsInodeSector(Bytes at, uint64_t pos, const ScanGeometry& g) {
    const uint32_t slots = g.sectorSize / g.metadataSize;
    bool any = false;
    for (uint32_t i = 0; i < slots; ++i) {
        const uint64_t o = uint64_t{i} * g.metadataSize;
        if (!at.has(o, 4)) return false;
        if (at.u32be(o) == 0) continue;
        // 52 bytes reach just past the seconds of the change time at offset 48, the last field
        // read for every version.
        if (!at.has(o, kXfsV2SlotBytes) || !at.matches(o, "IN")) return false;
        if (at.u32be(o + kXfsMtime) == 0 && at.u32be(o + kXfsCtime) == 0) return false;
        if ((at.u16be(o + kXfsMode) & kModeKnownType) == 0) return false;
        const uint8_t version = at.u8(o + kXfsVersion);
        // The fork layout must fit the inode: random bytes with the magic fail here.
        if (g.metadataSize >= kXfsCoreV2Bytes && at.has(o, kXfsCoreV2Bytes)) {
            if (at.u8(o + kXfsFormat) > kXfsMaxFormat) return false;
            // The attribute fork must begin inside the space after the 100-byte core. A 256-byte
            // inode leaves 156 bytes, so a fork offset of 19 (152 bytes) passes and 20 (160 bytes)
            // fails.
            if (uint32_t{at.u8(o + kXfsForkOff)} * 8 > g.metadataSize - kXfsCoreV2Bytes) return false;
        }
        if (version == 3) {
            // Version 3 inodes (file systems of version 5) carry their own number; a copy of an
            // inode elsewhere on the disk is not one.
            if (g.metadataSize < kXfsV3CoreBytes || !at.has(o, kXfsV3CoreBytes)) return false;
            const uint64_t ino = at.u64be(o + kXfsV3Ino);
            if (ino == 0) return false;
            // inodeNumber takes an offset from the partition start, so a sector before the start
            // is not compared; the subtraction would wrap there.
            if (g.xfs && pos + o >= g.start && ino != g.xfs->inodeNumber(pos + o - g.start)) return false;
        } else if (version != 1 && version != 2) {
            return false;
        }
        any = true;
    }
    return any;
}

XfsBlockKind XfsDirBlockKind(Bytes at, uint64_t pos, const ScanGeometry& g) {
    if (!at.has(0, 4)) return XfsBlockKind::None;
    // The block's address as XFS writes it, in 512-byte units from the partition start: 8192 bytes
    // in gives 16. Before the start a value of all ones is used, which no real block address
    // equals.
    const uint64_t daddr = pos >= g.start ? (pos - g.start) >> kBasicBlockShift : ~uint64_t{0};
    switch (at.u32be(0)) {
        case kMagicXD2B:
        case kMagicXD2D: return BestFreeOk(at, kDirV4BestFree, g.blockSize) ? XfsBlockKind::Dir : XfsBlockKind::None;
        case kMagicXDB3:
        case kMagicXDD3:
            // Version 5 blocks name their own address, so a copy lying elsewhere, for instance
            // inside an image file, is refused.
            if (!at.has(kDirV5BlockNo, 8) || at.u64be(kDirV5BlockNo) != daddr) return XfsBlockKind::None;
            return BestFreeOk(at, kDirV5BestFree, g.blockSize) ? XfsBlockKind::Dir : XfsBlockKind::None;
        // The older B+tree header carries no address of its own, so the magic alone decides.
        case kMagicBMAP: return XfsBlockKind::Btree;
        case kMagicBMA3:
            return at.has(kBmapV5BlockNo, 8) && at.u64be(kBmapV5BlockNo) == daddr ? XfsBlockKind::Btree
                                                                                 : XfsBlockKind::None;
        default: return XfsBlockKind::None;
    }
}

// A sector yields at most one finding. The directory test needs a block start, while inode sectors
// are looked for at each position, aligned or not.
void ExtSectorTest(Bytes at, uint64_t pos, bool aligned, const ScanGeometry& g, SectorFindings& out) {
    if (aligned && IsExtDirBlock(at, g))
        out.dirBlocks.push_back(pos);
    else if (IsExtInodeSector(at, g))
        out.inodeSectors.push_back(pos);
}

void ReiserSectorTest(Bytes at, uint64_t pos, bool aligned, const ScanGeometry& g, SectorFindings& out) {
    if (aligned && IsReiserLeaf(at, g)) out.leafBlocks.push_back(pos);
}

void XfsSectorTest(Bytes at, uint64_t pos, bool aligned, const ScanGeometry& g, SectorFindings& out) {
    // Inodes are tried first and need no block alignment, since a block may hold several inode
    // sectors; directory and B+tree blocks are recognised only at their first sector.
    if (IsXfsInodeSector(at, pos, g)) {
        out.inodeSectors.push_back(pos);
    } else if (aligned) {
        XfsBlockKind kind = XfsDirBlockKind(at, pos, g);
        if (kind != XfsBlockKind::None) out.dirBlocks.push_back(pos);
        // Counts a block that was also put in dirBlocks, so this number is a share of that list
        // and not an addition to it.
        if (kind == XfsBlockKind::Btree) ++out.btreeBlocks;
    }
}

void TestSectors(Bytes buffer, uint64_t length, uint64_t offset, uint32_t deviceSector, const ScanGeometry& g,
                 SectorFindings& out) {
    // A step of 0 would never end the loop, and a block size of 0 would divide by zero in the
    // alignment test.
    if (deviceSector == 0 || g.blockSize == 0) return;
    const FsEngine* engine = EngineOf(g.fs);
    if (!engine || !engine->sectorTest) return;
    for (uint64_t d = 0; d < length; d += deviceSector) {
        const uint64_t pos = offset + d;
        // Alignment counts from the partition start and not from the device start. With 512-byte
        // sectors and 4096-byte blocks one sector in eight is aligned.
        const bool aligned = pos >= g.start && (pos - g.start) % g.blockSize == 0;
        // The test gets the rest of the buffer and not just one sector, because directory blocks
        // and leaves are longer than a sector.
        engine->sectorTest(buffer.from(d), pos, aligned, g, out);
    }
}

}  // namespace quendra
