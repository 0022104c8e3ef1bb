#include "fs/xfs/XfsFormat.h"

#include <algorithm>
#include <bit>

namespace quendra::xfs {

namespace {

constexpr uint32_t kCoreV2 = 100;        // inode core of versions 1 and 2; the data fork follows
constexpr uint32_t kCoreV3 = 176;        // version 3 (CRC) inode core
constexpr uint32_t kInodeMode = 2;       // u16 di_mode
constexpr uint32_t kInodeVersion = 4;    // u8 di_version
constexpr uint32_t kInodeFormat = 5;     // u8 di_format
constexpr uint32_t kInodeBigExtents = 24;  // u64 di_big_nextents (large extent counts)
constexpr uint32_t kInodeMtime = 40;     // u32 seconds, or u64 nanoseconds with big timestamps
constexpr uint32_t kInodeCtime = 48;
constexpr uint32_t kInodeSize = 56;      // u64 di_size
constexpr uint32_t kInodeExtents = 76;   // u32 di_nextents
constexpr uint32_t kInodeForkOff = 82;   // u8 attribute fork offset in 8-byte units
constexpr uint32_t kInodeFlags2 = 120;   // u64 di_flags2 (version 3)
constexpr uint64_t kFlags2BigTime = 1ull << 3;
constexpr uint64_t kFlags2BigExtents = 1ull << 4;
// Big timestamps count nanoseconds from the lowest 32-bit signed second.
constexpr int64_t kBigTimeEpochOffset = 2147483648ll;

constexpr uint32_t kBtreeHeaderV4 = 24;  // "BMAP": magic, level, numrecs, two sibling pointers
constexpr uint32_t kBtreeHeaderV5 = 72;  // "BMA3": adds block number, LSN, UUID, owner, CRC
constexpr uint32_t kBtreeRootHeader = 4; // level and numrecs of the root held in the inode
// The bmap tree of a 64-bit extent count needs at most 9 levels; more is damage.
constexpr uint16_t kMaxBtreeLevels = 9;

constexpr uint32_t kDirHeaderV4 = 16;
constexpr uint32_t kDirHeaderV5 = 64;
constexpr uint16_t kFreeTag = 0xFFFF;

bool PowerOfTwoIn(uint64_t v, uint64_t lo, uint64_t hi) { return v >= lo && v <= hi && std::has_single_bit(v); }

// Seconds (negative before 1970) and nanoseconds: a signed 32-bit second and a nanosecond
// field, or with big timestamps one count of nanoseconds from the lowest 32-bit second.
void DecodeTime(Bytes raw, uint32_t offset, bool bigTime, int64_t& seconds, uint32_t& ns) {
    if (!bigTime) {
        // The signed cast has to come before widening: 0xFFFFFFFF then gives -1, one second before
        // 1970, and not 4294967295.
        seconds = static_cast<int32_t>(raw.u32be(offset));
        ns = raw.u32be(offset + 4);
        // A fraction outside the valid range is dropped so that the second, which may still be
        // good, is kept.
        if (ns > 999999999) ns = 0;
        return;
    }
    // A count of 0 is second -2147483648, and 2147483648000000000 is second 0. Dividing while the
    // value is unsigned keeps the nanoseconds non-negative for times before 1970 too.
    uint64_t total = raw.u64be(offset);
    seconds = static_cast<int64_t>(total / 1000000000ull) - kBigTimeEpochOffset;
    ns = static_cast<uint32_t>(total % 1000000000ull);
}

std::string DeviceName(const DeviceHandle& device) {
    if (!device.record) return {};
    return device.record->displayName.empty() ? device.record->path : device.record->displayName;
}

}  // namespace

// An inode number packs AG number, block within the AG and slot within the block, from high to low
// bits. With inopbLog 3, agBlockLog 16, 50000 blocks per AG, 4096-byte blocks and 512-byte inodes,
// 0x80043 splits into AG 1, block 8, slot 3 and gives (50000 + 8) * 4096 + 3 * 512 = 204834304.
// The result is relative to the file system, so g.start must be added before reading the device.
uint64_t Geometry::inodePosition(uint64_t ino) const {
    uint64_t agBlock = (ino >> inopbLog) & ((1ull << agBlockLog) - 1);
    uint64_t ag = ino >> (inopbLog + agBlockLog);
    // AG block 0 holds the AG headers, never inodes.
    if (agBlock == 0 || agBlock >= agBlocks || ag >= agCount) return kBadPosition;
    uint64_t pos = (ag * agBlocks + agBlock) * blockSize + (ino & ((1ull << inopbLog) - 1)) * inodeSize;
    // A size of 0 means the size is unknown; then the AG limits above are the only bounds.
    if (size != 0 && pos + inodeSize > size) return kBadPosition;
    return pos;
}

// Inverse of inodePosition: 204834304 in its example gives 0x80043 again. A position inside an
// inode gives that inode's number, since the divisions round down. Nothing is range-checked, and
// the geometry must already have non-zero sizes.
uint64_t Geometry::inodeNumber(uint64_t position) const {
    uint64_t agBytes = static_cast<uint64_t>(agBlocks) * blockSize;
    uint64_t ag = position / agBytes;
    uint64_t agBlock = (position % agBytes) / blockSize;
    uint64_t slot = (position % blockSize) / inodeSize;
    return (ag << (agBlockLog + inopbLog)) | (agBlock << inopbLog) | slot;
}

// Block numbers have gaps when the AG size is not a power of two. With 50000 blocks per AG and
// agBlockLog 16, number 65536 is block 0 of AG 1 and lies at block 50000 on disk, while 50000 to
// 65535 name nothing and are refused. The file system size is not tested here; WalkLog does that
// itself.
uint64_t Geometry::blockPosition(uint64_t fsb) const {
    uint64_t ag = fsb >> agBlockLog;
    uint64_t agBlock = fsb & ((1ull << agBlockLog) - 1);
    if (agBlock >= agBlocks || ag >= agCount) return kBadPosition;
    return (ag * agBlocks + agBlock) * blockSize;
}

// Accepts a candidate only if its redundant fields agree, for example sector size 512 with log 9,
// and if the AG headers follow where that sector size puts them. The output is left untouched on
// failure.
bool ParseSuperblock(Bytes b, Superblock& s) {
    auto log2Matches = [&](uint32_t logAt, uint32_t valueAt) {
        uint8_t log = b.u8(logAt);
        // The bound keeps the shift defined when the log byte is garbage.
        return log < 32 && (uint64_t{1} << log) == b.u16be(valueAt);
    };
    if (!(b.matches(kSbMagic, "XFSB") && log2Matches(kSbSectorLog, kSbSectorSize) &&
          log2Matches(kSbInodeLog, kSbInodeSize) && log2Matches(kSbInopbLog, kSbInodesPerBlock) &&
          b.u8(kSbDirBlockLog) <= kMaxDirBlockLog))
        return false;
    // The AG headers take the next two sectors: 512 and 1024 with 512-byte sectors, further out
    // when the file system was made with larger ones.
    uint64_t sector = b.u16be(kSbSectorSize);
    if (!(b.matches(sector + kAgMagic, "XAGF") && b.matches(2 * sector + kAgMagic, "XAGI"))) return false;
    s.blockSize = b.u32be(kSbBlockSize);
    s.dataBlocks = b.u64be(kSbDataBlocks);
    s.rootInode = b.u64be(kSbRootInode);
    s.agBlocks = b.u32be(kSbAgBlocks);
    s.agCount = b.u32be(kSbAgCount);
    s.sectorSize = static_cast<uint16_t>(sector);
    s.inodeSize = b.u16be(kSbInodeSize);
    s.inopbLog = b.u8(kSbInopbLog);
    s.agBlockLog = b.u8(kSbAgBlockLog);
    s.dirBlockLog = b.u8(kSbDirBlockLog);
    // Each AG begins with a copy of the superblock, so the number of this AG, taken from the
    // header behind it, is what tells the copies apart. fileSystemStart depends on it.
    s.agNumber = b.u32be(sector + kAgSeqno);
    s.rawName = b.cstr(kSbName, kNameBytes);
    return true;
}

// Works back from where a superblock copy was found to the start of its file system. A copy of AG
// 2 at 410648576, with 50000 blocks of 4096 bytes per AG, lies 409600000 bytes in, so the start is
// 1048576. UINT64_MAX reports an overflow or a start before position 0.
uint64_t Superblock::fileSystemStart(uint64_t position) const {
    uint64_t offset;
    if (__builtin_mul_overflow(uint64_t{agNumber} * agBlocks, uint64_t{blockSize}, &offset)) return UINT64_MAX;
    return offset <= position ? position - offset : UINT64_MAX;
}

// Fills the geometry from a general partition record whose fields carry XFS values here:
// metadataSize is the inode size, metadataPosition the log of inodes per block, metadataCount the
// directory block size, extraPosition the AG size in blocks and extraValue its log. On failure
// reason names the first bad value and g is only partly filled, so it must not be used.
bool MakeGeometry(const PartitionRecord& p, Geometry& g, std::string& reason) {
    g = Geometry{};
    g.start = p.start;
    g.size = p.size;
    g.blockSize = p.blockSize;
    g.sectorSize = p.sectorSize;
    g.inodeSize = p.metadataSize;
    g.agBlockLog = p.extraValue;
    if (!PowerOfTwoIn(p.blockSize, 512, 65536)) {
        reason = "block size";
        return false;
    }
    if (!PowerOfTwoIn(p.sectorSize, 512, p.blockSize)) {
        reason = "sector size";
        return false;
    }
    if (!PowerOfTwoIn(p.metadataSize, 256, std::min<uint32_t>(2048, p.blockSize))) {
        reason = "inode size";
        return false;
    }
    // The checks above make both sizes powers of two with the inode no larger than the block, so
    // the quotient is an exact power of two: 4096 / 512 = 8 gives 3. The record's own value has to
    // agree.
    g.inopbLog = static_cast<uint32_t>(std::countr_zero(p.blockSize / p.metadataSize));
    if (p.metadataPosition != g.inopbLog) {
        reason = "inodes per block";
        return false;
    }
    // The AG size must fit in the bits reserved for it, otherwise a block number inside an AG
    // would run into the AG number above it.
    if (p.extraValue == 0 || p.extraValue > 31 || p.extraPosition == 0 || p.extraPosition > (1ull << p.extraValue)) {
        reason = "allocation group size";
        return false;
    }
    g.agBlocks = static_cast<uint32_t>(p.extraPosition);
    // A bad directory block size does not reject the file system; one block per directory block is
    // assumed instead.
    g.dirBlockSize = PowerOfTwoIn(p.metadataCount, p.blockSize, 65536) ? p.metadataCount : p.blockSize;
    uint64_t agBytes = static_cast<uint64_t>(g.agBlocks) * g.blockSize;
    // Rounded up because the last AG may be shorter than the others. With an unknown size the
    // limit is practically open until ApplySuperblock lowers it.
    g.agCount = p.size != 0 ? (p.size + agBytes - 1) / agBytes : UINT32_MAX;
    return true;
}

bool ApplySuperblock(Bytes sb, Geometry& g) {
    if (!sb.matches(0, "XFSB")) return false;
    uint16_t version = sb.u16be(kSbVersion);
    g.version5 = (version & 0xF) == 5;
    if (g.version5)
        g.ftype = (sb.u32be(kSbIncompat) & kIncompatFtype) != 0;
    else
        g.ftype = (version & kVersionMoreBits) &&
                  ((sb.u32be(kSbFeatures2) | sb.u32be(kSbBadFeatures2)) & kFeatures2Ftype);
    uint32_t agCount = sb.u32be(kSbAgCount);
    if (agCount != 0) g.agCount = std::min<uint64_t>(g.agCount, agCount);
    g.inodeCount = sb.u64be(kSbInodeCount);
    return true;
}

// Unpacks a 128-bit record of 1 flag bit, 54 bits of file offset, 52 bits of start block and 21
// bits of length, the latter three in blocks. The start block straddles both words, 9 bits in the
// first and 43 in the second. For example 0x1400 and 0x6400008 give offset 10, block 50 and count
// 8. The values are not checked against the geometry.
Extent DecodeExtent(Bytes record) {
    uint64_t hi = record.u64be(0);
    uint64_t lo = record.u64be(8);
    Extent e;
    e.unwritten = (hi >> 63) != 0;
    e.logical = (hi >> 9) & ((1ull << 54) - 1);
    e.block = ((hi & 0x1FF) << 43) | (lo >> 21);
    e.count = static_cast<uint32_t>(lo & 0x1FFFFF);
    return e;
}

// Checks the magic but not the mode, so a freed inode with mode 0 still parses and its fork can be
// searched for leftover extents.
bool ParseInode(Bytes raw, const Geometry& g, Inode& inode) {
    if (!raw.has(0, g.inodeSize) || !raw.matches(0, "IN")) return false;
    inode = Inode{};
    inode.mode = raw.u16be(kInodeMode);
    inode.version = raw.u8(kInodeVersion);
    inode.format = raw.u8(kInodeFormat);
    uint32_t core = inode.version >= 3 ? kCoreV3 : kCoreV2;
    // Keeps the fork size below from wrapping. A 256-byte inode leaves 156 bytes for its forks, or
    // 80 with the version 3 core.
    if (core >= g.inodeSize) return false;
    uint64_t flags2 = inode.version >= 3 ? raw.u64be(kInodeFlags2) : 0;
    bool bigTime = (flags2 & kFlags2BigTime) != 0;
    DecodeTime(raw, kInodeMtime, bigTime, inode.mtime, inode.mtimeNs);
    DecodeTime(raw, kInodeCtime, bigTime, inode.ctime, inode.ctimeNs);
    inode.size = raw.u64be(kInodeSize);
    // With large extent counts the number moves to a 64-bit field elsewhere in the core; reading
    // the old field would give a wrong count.
    inode.extentCount = (flags2 & kFlags2BigExtents) ? raw.u64be(kInodeBigExtents) : raw.u32be(kInodeExtents);
    uint32_t forkSize = g.inodeSize - core;
    uint32_t forkOff = raw.u8(kInodeForkOff);
    // An offset of 0 means there is no attribute fork and the data fork takes all the space. An
    // offset of 5 ends it after 40 bytes, room for two extent records. The minimum stops a damaged
    // offset from reaching past the inode.
    if (forkOff != 0) forkSize = std::min(forkSize, forkOff * 8u);
    inode.fork = raw.sub(core, forkSize);
    return true;
}

// All or nothing: a short read counts as failure, though the buffer may already be partly
// overwritten. The failure is logged here, so callers can simply skip the block.
bool Reader::read(uint64_t position, uint8_t* buffer, uint32_t length) {
    ReadResult why = ReadDeviceResult(m_device, buffer, length, position);
    if (why.bytes == length) return true;
    LogReadFailed(m_log, "error", DeviceName(m_device), 3, static_cast<int64_t>(position), why);
    return false;
}

// Keeps the last block read, so going through the eight 512-byte inodes of a 4096-byte block costs
// one device read. The position passed in is relative to the file system, while the cached one is
// a device position.
bool Reader::readInode(const Geometry& g, uint64_t position, std::vector<uint8_t>& out) {
    out.resize(g.inodeSize);
    uint64_t blockPos = g.start + position / g.blockSize * g.blockSize;
    uint64_t inBlock = position % g.blockSize;
    if (blockPos != m_blockPosition) {
        m_block.resize(g.blockSize);
        // Cleared before the read, because a failed one may leave the buffer partly overwritten
        // and it must not pass for the old block.
        m_blockPosition = kBadPosition;
        // Does not use read(), which would log an error although the narrower attempt below may
        // still succeed.
        if (ReadDevice(m_device, m_block.data(), g.blockSize, blockPos) == g.blockSize) m_blockPosition = blockPos;
    }
    if (m_blockPosition == blockPos) {
        std::copy_n(m_block.begin() + static_cast<std::ptrdiff_t>(inBlock), g.inodeSize, out.begin());
        return true;
    }
    // The block has a bad sector somewhere: read only the sectors of this inode.
    uint64_t device = g.start + position;
    // Widened to whole sectors on both sides. A 256-byte inode at 1280 with 512-byte sectors reads
    // 1024 to 1536 and is copied from offset 256 of that span.
    uint64_t first = device / g.sectorSize * g.sectorSize;
    uint64_t end = (device + g.inodeSize + g.sectorSize - 1) / g.sectorSize * g.sectorSize;
    std::vector<uint8_t> span(static_cast<size_t>(end - first));
    if (!read(first, span.data(), static_cast<uint32_t>(span.size()))) return false;
    std::copy_n(span.begin() + static_cast<std::ptrdiff_t>(device - first), g.inodeSize, out.begin());
    return true;
}

// The count may be damaged or larger than the fork, so it is cut to what fits: 156 bytes hold at
// most 9 records. Records are appended as they are, without a plausibility check.
void CollectForkExtents(Bytes fork, uint64_t count, std::vector<Extent>& out) {
    uint64_t n = std::min<uint64_t>(count, fork.size() / 16);
    for (uint64_t i = 0; i < n; ++i) out.push_back(DecodeExtent(fork.sub(i * 16, 16)));
}

namespace {

// Goes down depth first from left to right, so extents are appended in tree order. A bad or
// unreadable block loses only its own subtree, as the caller's loop continues with the next
// pointer. The visited set prevents loops and also skips blocks that an earlier walk with the same
// set has seen.
void WalkNode(const BtreeWalk& w, uint64_t fsb, uint16_t level, std::vector<Extent>& out) {
    const Geometry& g = *w.geometry;
    uint64_t pos = g.blockPosition(fsb);
    if (pos == kBadPosition) return;
    uint64_t device = g.start + pos;
    if (!w.visited->insert(device).second) return;
    std::vector<uint8_t> buffer(g.blockSize);
    if (!w.reader->read(device, buffer.data(), g.blockSize)) return;
    Bytes block(buffer.data(), buffer.size());
    uint32_t header = block.matches(0, "BMAP") ? kBtreeHeaderV4 : block.matches(0, "BMA3") ? kBtreeHeaderV5 : 0;
    // A level that does not fall by one per step is a pointer into some other block.
    if (header == 0 || block.u16be(4) != level) return;
    // Serves both layouts, since a leaf record takes 16 bytes and so do a key and a pointer
    // together. A 4096-byte block with the 72-byte header holds 251.
    uint32_t maxRecords = (g.blockSize - header) / 16;
    uint16_t records = block.u16be(6);
    if (records > maxRecords) return;
    for (uint32_t i = 0; i < records && !Cancelled(); ++i) {
        if (level == 0) {
            // The limit is tested in the leaves only; the upper levels still go on to the other
            // children, where each leaf returns at its first record.
            if (out.size() >= w.maxExtents) return;
            out.push_back(DecodeExtent(block.sub(header + i * 16ull, 16)));
            continue;
        }
        // Called before each level 1 child of a level 2 block. A level 2 root held in the inode is
        // handled by CollectBtreeExtents and makes no such call.
        if (level == 2 && w.onUpperNode) w.onUpperNode();
        // Pointers start after room for the maximum number of keys, not after the keys in use.
        // With 251 as the maximum and a 72-byte header that is offset 72 + 251 * 8 = 2080, even
        // when there are only two records.
        uint64_t child = block.u64be(header + maxRecords * 8ull + i * 8ull);
        WalkNode(w, child, static_cast<uint16_t>(level - 1), out);
    }
}

}  // namespace

// Starts from the root held in the inode's fork, which has no magic, so level and record count are
// all there is to test. The place of the pointers follows from the fork size: 156 bytes give 9
// slots and pointers from offset 4 + 72 = 76. A fork cut at the wrong length would therefore yield
// wrong pointers.
void CollectBtreeExtents(const BtreeWalk& w, Bytes fork, std::vector<Extent>& out) {
    if (fork.size() < kBtreeRootHeader + 16) return;
    uint16_t level = fork.u16be(0);
    uint16_t records = fork.u16be(2);
    uint32_t maxRecords = static_cast<uint32_t>((fork.size() - kBtreeRootHeader) / 16);
    // Level 0 is refused because the root must point to at least one level of blocks below it.
    if (level == 0 || level > kMaxBtreeLevels || records > maxRecords) return;
    for (uint32_t i = 0; i < records && !Cancelled(); ++i) {
        uint64_t child = fork.u64be(kBtreeRootHeader + maxRecords * 8ull + i * 8ull);
        WalkNode(w, child, static_cast<uint16_t>(level - 1), out);
    }
}

bool IsDirDataMagic(uint32_t m) {
    return m == kMagicBlock2 || m == kMagicData2 || m == kMagicBlock3 || m == kMagicData3;
}

// Follows the chain of live entries and free regions from the header on. Each step depends on the
// length of the one before, so the first implausible entry ends the walk. Names are passed as raw
// views, and a visitor that keeps one has to copy it.
void WalkDirBlock(Bytes block, bool ftype, const std::function<void(uint64_t, std::string_view)>& visit) {
    uint32_t magic = block.u32be(0);
    uint64_t offset = (magic == kMagicBlock3 || magic == kMagicData3) ? kDirHeaderV5 : kDirHeaderV4;
    uint64_t end = block.size();
    if ((magic == kMagicBlock2 || magic == kMagicBlock3) && end >= 8) {
        // A single-block directory keeps its hash leaf at the end: entries stop before it.
        uint64_t leafBytes = 8 + 8ull * block.u32be(end - 8);
        // 100 hash entries take 808 bytes, so entries in a 4096-byte block end at 3288. When the
        // count cannot be right, only the 8-byte tail holding it is left out.
        end = leafBytes <= end - offset ? end - leafBytes : end - 8;
    }
    while (offset + 8 <= end) {
        if (block.u16be(offset) == kFreeTag) {
            uint64_t length = block.u16be(offset + 2);
            // A length of 0 would keep the loop in place for ever, and one that is not a multiple
            // of 8 would lose the alignment of the entries.
            if (length < 8 || length % 8 != 0 || length > end - offset) break;
            offset += length;
            continue;
        }
        uint8_t nameLength = block.u8(offset + 8);
        if (nameLength == 0) break;
        // The tag that ends each entry holds the entry's own offset; it settles whether the
        // entry carries the file-type byte when the superblock could not tell.
        auto sizeWith = [&](bool withType) { return (nameLength + 11u + (withType ? 1u : 0u) + 7u) / 8u * 8u; };
        auto tagFits = [&](uint64_t size) { return size <= end - offset && block.u16be(offset + size - 2) == offset; };
        uint64_t size = sizeWith(ftype);
        // The layout changes only if the current one fails and the other fits, and then stays
        // changed for the rest of the block. A 4-letter name takes 16 bytes either way and decides
        // nothing. If neither fits, the entry is still reported under the current setting.
        if (!tagFits(size) && tagFits(sizeWith(!ftype))) {
            ftype = !ftype;
            size = sizeWith(ftype);
        }
        if (size > end - offset) break;
        Bytes name = block.sub(offset + 9, nameLength);
        visit(block.u64be(offset), std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
        offset += size;
    }
}

namespace {

// Walks the short-form entries with or without the file-type byte; the offset where the walk
// stopped, or 0 when an entry ran past the limit.
uint64_t ShortFormPass(Bytes fork, uint64_t limit, bool ftype, const std::function<void(uint64_t, std::string_view)>* visit) {
    uint8_t count = fork.u8(0);
    // The second byte counts entries that need 8-byte inode numbers; a single one makes all of
    // them, and the parent number, 8 bytes wide.
    uint32_t inoBytes = fork.u8(1) != 0 ? 8 : 4;
    uint64_t offset = 2 + inoBytes;
    for (uint32_t i = 0; i < count; ++i) {
        // namelen (1), offset in the block form (2), name, file type (optional), inode number
        if (offset + 3 > limit) return 0;
        uint8_t nameLength = fork.u8(offset);
        if (nameLength == 0) return offset;
        // A 5-letter name with type byte and 4-byte inode number makes an entry of 3 + 5 + 1 + 4 =
        // 13 bytes. Short-form entries are not padded.
        uint64_t inoAt = offset + 3 + nameLength + (ftype ? 1 : 0);
        // Entries before this one have already been visited; a return of 0 does not take them
        // back. WalkShortForm therefore measures with a null visitor first.
        if (inoAt + inoBytes > limit) return 0;
        if (visit) {
            Bytes name = fork.sub(offset + 3, nameLength);
            uint64_t ino = inoBytes == 8 ? fork.u64be(inoAt) : fork.u32be(inoAt);
            (*visit)(ino, std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
        }
        offset = inoAt + inoBytes;
    }
    return offset;
}

}  // namespace

void WalkShortForm(Bytes fork, uint64_t size, bool ftype, uint64_t& parent,
                   const std::function<void(uint64_t, std::string_view)>& visit) {
    // 6 bytes are the smallest short form, two counts and a 4-byte parent. Without a usable size
    // the whole fork is searched and the layout cannot be verified.
    bool sizeKnown = size >= 6 && size <= fork.size();
    uint64_t limit = sizeKnown ? size : fork.size();
    uint32_t inoBytes = fork.u8(1) != 0 ? 8 : 4;
    // The parent is left as the caller set it when the header does not fit.
    if (2 + inoBytes > limit) return;
    parent = inoBytes == 8 ? fork.u64be(2) : fork.u32be(2);
    // The directory size is the exact length of the short form: when only the other entry
    // layout ends there, the file-type setting was wrong for this directory.
    if (sizeKnown && ShortFormPass(fork, limit, ftype, nullptr) != size &&
        ShortFormPass(fork, limit, !ftype, nullptr) == size)
        ftype = !ftype;
    ShortFormPass(fork, limit, ftype, &visit);
}

}  // namespace quendra::xfs
