#include "formats/XfsFormat.h"

#include <algorithm>
#include <bit>
#include <map>
#include <optional>
#include <set>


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


constexpr uint32_t kDirHeaderV4 = 16;
constexpr uint32_t kDirHeaderV5 = 64;
constexpr uint16_t kFreeTag = 0xFFFF;

// Seconds (negative before 1970) and nanoseconds: a signed 32-bit second and a nanosecond
// field, or with big timestamps one count of nanoseconds from the lowest 32-bit second.
void DecodeTime(Bytes raw, uint32_t offset, bool bigTime, int64_t& seconds, uint32_t& ns) {
    if (!bigTime) {
        seconds = static_cast<int32_t>(raw.u32be(offset));
        ns = raw.u32be(offset + 4);
        if (ns > 999999999) ns = 0;
        return;
    }
    uint64_t total = raw.u64be(offset);
    seconds = static_cast<int64_t>(total / 1000000000ull) - kBigTimeEpochOffset;
    ns = static_cast<uint32_t>(total % 1000000000ull);
}

}  // namespace

uint64_t Geometry::inodePosition(uint64_t ino) const {
    uint64_t agBlock = (ino >> inopbLog) & ((1ull << agBlockLog) - 1);
    uint64_t ag = ino >> (inopbLog + agBlockLog);
    // AG block 0 holds the AG headers, never inodes.
    if (agBlock == 0 || agBlock >= agBlocks || ag >= agCount) return kBadPosition;
    uint64_t pos = (ag * agBlocks + agBlock) * blockSize + (ino & ((1ull << inopbLog) - 1)) * inodeSize;
    if (size != 0 && pos + inodeSize > size) return kBadPosition;
    return pos;
}

uint64_t Geometry::inodeNumber(uint64_t position) const {
    uint64_t agBytes = static_cast<uint64_t>(agBlocks) * blockSize;
    uint64_t ag = position / agBytes;
    uint64_t agBlock = (position % agBytes) / blockSize;
    uint64_t slot = (position % blockSize) / inodeSize;
    return (ag << (agBlockLog + inopbLog)) | (agBlock << inopbLog) | slot;
}

uint64_t Geometry::blockPosition(uint64_t fsb) const {
    uint64_t ag = fsb >> agBlockLog;
    uint64_t agBlock = fsb & ((1ull << agBlockLog) - 1);
    if (agBlock >= agBlocks || ag >= agCount) return kBadPosition;
    return (ag * agBlocks + agBlock) * blockSize;
}

bool ParseSuperblock(Bytes b, Superblock& s) {
    auto log2Matches = [&](uint32_t logAt, uint32_t valueAt) {
        uint8_t log = b.u8(logAt);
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
    s.agNumber = b.u32be(sector + kAgSeqno);
    s.rawName = b.cstr(kSbName, kNameBytes);
    return true;
}

uint64_t Superblock::fileSystemStart(uint64_t position) const {
    uint64_t offset;
    if (__builtin_mul_overflow(uint64_t{agNumber} * agBlocks, uint64_t{blockSize}, &offset)) return UINT64_MAX;
    return offset <= position ? position - offset : UINT64_MAX;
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
    g.logStart = sb.u64be(kSbLogStart);
    g.logBlocks = sb.u32be(kSbLogBlocks);
    return true;
}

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

bool ParseInode(Bytes raw, const Geometry& g, Inode& inode) {
    if (!raw.has(0, g.inodeSize) || !raw.matches(0, "IN")) return false;
    inode = Inode{};
    inode.mode = raw.u16be(kInodeMode);
    inode.version = raw.u8(kInodeVersion);
    inode.format = raw.u8(kInodeFormat);
    uint32_t core = inode.version >= 3 ? kCoreV3 : kCoreV2;
    if (core >= g.inodeSize) return false;
    uint64_t flags2 = inode.version >= 3 ? raw.u64be(kInodeFlags2) : 0;
    bool bigTime = (flags2 & kFlags2BigTime) != 0;
    DecodeTime(raw, kInodeMtime, bigTime, inode.mtime, inode.mtimeNs);
    DecodeTime(raw, kInodeCtime, bigTime, inode.ctime, inode.ctimeNs);
    inode.size = raw.u64be(kInodeSize);
    inode.extentCount = (flags2 & kFlags2BigExtents) ? raw.u64be(kInodeBigExtents) : raw.u32be(kInodeExtents);
    uint32_t forkSize = g.inodeSize - core;
    uint32_t forkOff = raw.u8(kInodeForkOff);
    if (forkOff != 0) forkSize = std::min(forkSize, forkOff * 8u);
    inode.fork = raw.sub(core, forkSize);
    return true;
}

void CollectForkExtents(Bytes fork, uint64_t count, std::vector<Extent>& out) {
    uint64_t n = std::min<uint64_t>(count, fork.size() / 16);
    for (uint64_t i = 0; i < n; ++i) out.push_back(DecodeExtent(fork.sub(i * 16, 16)));
}

bool IsDirDataMagic(uint32_t m) {
    return m == kMagicBlock2 || m == kMagicData2 || m == kMagicBlock3 || m == kMagicData3;
}

void WalkDirBlock(Bytes block, bool ftype, const std::function<void(uint64_t, std::string_view)>& visit) {
    uint32_t magic = block.u32be(0);
    uint64_t offset = (magic == kMagicBlock3 || magic == kMagicData3) ? kDirHeaderV5 : kDirHeaderV4;
    uint64_t end = block.size();
    if ((magic == kMagicBlock2 || magic == kMagicBlock3) && end >= 8) {
        // A single-block directory keeps its hash leaf at the end: entries stop before it.
        uint64_t leafBytes = 8 + 8ull * block.u32be(end - 8);
        end = leafBytes <= end - offset ? end - leafBytes : end - 8;
    }
    while (offset + 8 <= end) {
        if (block.u16be(offset) == kFreeTag) {
            uint64_t length = block.u16be(offset + 2);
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
    uint32_t inoBytes = fork.u8(1) != 0 ? 8 : 4;
    uint64_t offset = 2 + inoBytes;
    for (uint32_t i = 0; i < count; ++i) {
        // namelen (1), offset in the block form (2), name, file type (optional), inode number
        if (offset + 3 > limit) return 0;
        uint8_t nameLength = fork.u8(offset);
        if (nameLength == 0) return offset;
        uint64_t inoAt = offset + 3 + nameLength + (ftype ? 1 : 0);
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
    bool sizeKnown = size >= 6 && size <= fork.size();
    uint64_t limit = sizeKnown ? size : fork.size();
    uint32_t inoBytes = fork.u8(1) != 0 ? 8 : 4;
    if (2 + inoBytes > limit) return;
    parent = inoBytes == 8 ? fork.u64be(2) : fork.u32be(2);
    // The directory size is the exact length of the short form: when only the other entry
    // layout ends there, the file-type setting was wrong for this directory.
    if (sizeKnown && ShortFormPass(fork, limit, ftype, nullptr) != size &&
        ShortFormPass(fork, limit, !ftype, nullptr) == size)
        ftype = !ftype;
    ShortFormPass(fork, limit, ftype, &visit);
}

namespace {

// Directory block bounds shared by the live and the freed walk: entries start after the header
// and a single-block directory keeps its hash leaf at the end.
void DirBlockBounds(Bytes block, uint64_t& offset, uint64_t& end) {
    uint32_t magic = block.u32be(0);
    offset = (magic == kMagicBlock3 || magic == kMagicData3) ? kDirHeaderV5 : kDirHeaderV4;
    end = block.size();
    if ((magic == kMagicBlock2 || magic == kMagicBlock3) && end >= 8) {
        uint64_t leafBytes = 8 + 8ull * block.u32be(end - 8);
        end = leafBytes <= end - offset ? end - leafBytes : end - 8;
    }
}

uint64_t EntryBytes(uint64_t nameLength, bool ftype) { return (nameLength + 11u + (ftype ? 1u : 0u) + 7u) / 8u * 8u; }

bool PlausibleName(Bytes name) {
    for (size_t i = 0; i < name.size(); ++i)
        if (name.u8(i) == 0 || name.u8(i) == '/') return false;
    return name.size() > 0;
}

// Entries between from and end, each found by the tag at its end holding its own offset (or,
// for one ending exactly at end, mergedStart: the last entry of a merged free region has the
// region's start written there). Bytes that start no entry are stepped over 8 at a time.
void WalkTaggedEntries(Bytes block, uint64_t from, uint64_t end, bool ftype, std::optional<uint64_t> mergedStart,
                       const std::function<void(const FreedName&)>& visit) {
    for (uint64_t p = from; p + 16 <= end;) {
        uint8_t nameLength = block.u8(p + 8);
        uint64_t size = 0;
        for (bool withType : {ftype, !ftype}) {
            uint64_t s = EntryBytes(nameLength, withType);
            if (nameLength == 0 || s > end - p) continue;
            uint16_t tag = block.u16be(p + s - 2);
            if (tag == p || (mergedStart && p + s == end && tag == *mergedStart)) {
                size = s;
                break;
            }
        }
        Bytes name = block.sub(p + 9, nameLength);
        if (size == 0 || !PlausibleName(name)) {
            p += 8;
            continue;
        }
        FreedName found;
        found.lowHalfOnly = block.u16be(p) == kFreeTag;
        found.ino = found.lowHalfOnly ? block.u32be(p + 4) : block.u64be(p);
        found.name = std::string_view(reinterpret_cast<const char*>(name.data()), name.size());
        if (found.ino != 0) visit(found);
        p += size;
    }
}

}  // namespace

void WalkFreedDirEntries(Bytes block, bool ftype, const std::function<void(const FreedName&)>& visit) {
    uint64_t offset = 0, end = 0;
    DirBlockBounds(block, offset, end);
    while (offset + 8 <= end) {
        if (block.u16be(offset) != kFreeTag) {
            uint8_t nameLength = block.u8(offset + 8);
            if (nameLength == 0) return;
            uint64_t size = EntryBytes(nameLength, ftype);
            if (block.u16be(offset + size - 2) != offset) size = EntryBytes(nameLength, !ftype);
            if (size > end - offset) return;
            offset += size;
            continue;
        }
        uint64_t length = block.u16be(offset + 2);
        if (length < 8 || length % 8 != 0 || length > end - offset) return;
        const uint64_t regionEnd = offset + length;
        WalkTaggedEntries(block, offset, regionEnd, ftype, offset, visit);
        offset = regionEnd;
    }
}

namespace {

void DecodeLogTime(const LogOrder& c, uint32_t offset, bool bigTime, int64_t& seconds, uint32_t& ns) {
    if (bigTime) {
        uint64_t total = c.u64(offset);
        seconds = static_cast<int64_t>(total / 1000000000ull) - kBigTimeEpochOffset;
        ns = static_cast<uint32_t>(total % 1000000000ull);
        return;
    }
    seconds = static_cast<int32_t>(c.u32(offset));
    ns = c.u32(offset + 4);
    if (ns > 999999999) ns = 0;
}

}  // namespace

bool DecodeLoggedInode(Bytes format, Bytes core, Bytes fork, LoggedInode& out) {
    if (!format.has(0, kIlfBytes)) return false;
    bool little = format.u16le(0) == kLogItemInode;
    if (!little && format.u16be(0) != kLogItemInode) return false;
    LogOrder f{format, little};
    LogOrder c{core, little};
    if (!core.has(0, kLogCoreV2) || c.u16(0) != 0x494E) return false;
    out = LoggedInode{};
    out.fields = f.u32(kIlfFields);
    out.ino = f.u64(kIlfIno);
    out.mode = c.u16(kInodeMode);
    uint8_t version = core.u8(kInodeVersion);
    out.format = core.u8(kInodeFormat);
    uint64_t flags2 = version >= 3 && core.has(0, kLogCoreV3) ? c.u64(kInodeFlags2) : 0;
    bool bigTime = (flags2 & kFlags2BigTime) != 0;
    DecodeLogTime(c, kInodeMtime, bigTime, out.mtime, out.mtimeNs);
    DecodeLogTime(c, kInodeCtime, bigTime, out.ctime, out.ctimeNs);
    out.size = c.u64(kInodeSize);
    out.extentCount = (flags2 & kFlags2BigExtents) ? c.u64(kInodeBigExtents) : c.u32(kInodeExtents);
    out.fork.assign(fork.data(), fork.data() + fork.size());
    return true;
}

uint64_t DirBlockOwner(Bytes block) {
    uint32_t magic = block.u32be(0);
    return magic == kMagicBlock3 || magic == kMagicData3 ? block.u64be(kDir3Owner) : 0;
}

void WalkDirEntriesAnywhere(Bytes block, bool ftype, const std::function<void(const FreedName&)>& visit) {
    uint64_t offset = 0, end = 0;
    DirBlockBounds(block, offset, end);
    if (!IsDirDataMagic(block.u32be(0))) end = block.size();  // header not logged: the leaf may be anywhere
    WalkTaggedEntries(block, offset, end, ftype, std::nullopt, visit);
}

}  // namespace quendra::xfs
