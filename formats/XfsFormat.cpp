#include "formats/XfsFormat.h"

#include <algorithm>
#include <bit>
#include <map>
#include <optional>
#include <set>

#include "fs/Content.h"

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
        seconds = static_cast<int32_t>(raw.u32be(offset));
        ns = raw.u32be(offset + 4);
        if (ns > 999999999) ns = 0;
        return;
    }
    uint64_t total = raw.u64be(offset);
    seconds = static_cast<int64_t>(total / 1000000000ull) - kBigTimeEpochOffset;
    ns = static_cast<uint32_t>(total % 1000000000ull);
}

std::string DeviceName(const DeviceHandle& device) {
    if (!device.record) return {};
    return device.record->displayName.empty() ? device.record->path : device.record->displayName;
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
    g.inopbLog = static_cast<uint32_t>(std::countr_zero(p.blockSize / p.metadataSize));
    if (p.metadataPosition != g.inopbLog) {
        reason = "inodes per block";
        return false;
    }
    if (p.extraValue == 0 || p.extraValue > 31 || p.extraPosition == 0 || p.extraPosition > (1ull << p.extraValue)) {
        reason = "allocation group size";
        return false;
    }
    g.agBlocks = static_cast<uint32_t>(p.extraPosition);
    g.dirBlockSize = PowerOfTwoIn(p.metadataCount, p.blockSize, 65536) ? p.metadataCount : p.blockSize;
    uint64_t agBytes = static_cast<uint64_t>(g.agBlocks) * g.blockSize;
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

bool Reader::read(uint64_t position, uint8_t* buffer, uint32_t length) {
    ReadResult why = ReadDeviceResult(m_device, buffer, length, position);
    if (why.bytes == length) return true;
    LogReadFailed(m_log, "error", DeviceName(m_device), 3, static_cast<int64_t>(position), why);
    return false;
}

bool Reader::readInode(const Geometry& g, uint64_t position, std::vector<uint8_t>& out) {
    out.resize(g.inodeSize);
    uint64_t blockPos = g.start + position / g.blockSize * g.blockSize;
    uint64_t inBlock = position % g.blockSize;
    if (blockPos != m_blockPosition) {
        m_block.resize(g.blockSize);
        m_blockPosition = kBadPosition;
        if (ReadDevice(m_device, m_block.data(), g.blockSize, blockPos) == g.blockSize) m_blockPosition = blockPos;
    }
    if (m_blockPosition == blockPos) {
        std::copy_n(m_block.begin() + static_cast<std::ptrdiff_t>(inBlock), g.inodeSize, out.begin());
        return true;
    }
    // The block has a bad sector somewhere: read only the sectors of this inode.
    uint64_t device = g.start + position;
    uint64_t first = device / g.sectorSize * g.sectorSize;
    uint64_t end = (device + g.inodeSize + g.sectorSize - 1) / g.sectorSize * g.sectorSize;
    std::vector<uint8_t> span(static_cast<size_t>(end - first));
    if (!read(first, span.data(), static_cast<uint32_t>(span.size()))) return false;
    std::copy_n(span.begin() + static_cast<std::ptrdiff_t>(device - first), g.inodeSize, out.begin());
    return true;
}

void CollectForkExtents(Bytes fork, uint64_t count, std::vector<Extent>& out) {
    uint64_t n = std::min<uint64_t>(count, fork.size() / 16);
    for (uint64_t i = 0; i < n; ++i) out.push_back(DecodeExtent(fork.sub(i * 16, 16)));
}

namespace {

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
    uint32_t maxRecords = (g.blockSize - header) / 16;
    uint16_t records = block.u16be(6);
    if (records > maxRecords) return;
    for (uint32_t i = 0; i < records && !Cancelled(); ++i) {
        if (level == 0) {
            if (out.size() >= w.maxExtents) return;
            out.push_back(DecodeExtent(block.sub(header + i * 16ull, 16)));
            continue;
        }
        if (level == 2 && w.onUpperNode) w.onUpperNode();
        uint64_t child = block.u64be(header + maxRecords * 8ull + i * 8ull);
        WalkNode(w, child, static_cast<uint16_t>(level - 1), out);
    }
}

}  // namespace

void CollectBtreeExtents(const BtreeWalk& w, Bytes fork, std::vector<Extent>& out) {
    if (fork.size() < kBtreeRootHeader + 16) return;
    uint16_t level = fork.u16be(0);
    uint16_t records = fork.u16be(2);
    uint32_t maxRecords = static_cast<uint32_t>((fork.size() - kBtreeRootHeader) / 16);
    if (level == 0 || level > kMaxBtreeLevels || records > maxRecords) return;
    for (uint32_t i = 0; i < records && !Cancelled(); ++i) {
        uint64_t child = fork.u64be(kBtreeRootHeader + maxRecords * 8ull + i * 8ull);
        WalkNode(w, child, static_cast<uint16_t>(level - 1), out);
    }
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

bool WalkShortBtree(Reader& reader, const Geometry& g, uint64_t ag, uint32_t root, uint32_t levels,
                    std::initializer_list<uint32_t> magics, uint32_t recordBytes, uint32_t keyBytes,
                    const std::function<void(Bytes)>& visit) {
    if (levels == 0 || levels > kMaxShortBtreeLevels || root == 0 || root >= g.agBlocks) return false;
    struct Node {
        uint32_t block;
        uint32_t level;
    };
    std::vector<Node> stack{{root, levels - 1}};
    std::set<uint32_t> seen;
    std::vector<uint8_t> buffer(g.blockSize);
    bool rootOk = false;
    while (!stack.empty() && !Cancelled()) {
        Node node = stack.back();
        stack.pop_back();
        if (node.block == 0 || node.block >= g.agBlocks || !seen.insert(node.block).second) continue;
        uint64_t position = (ag * g.agBlocks + node.block) * g.blockSize;
        if (g.size != 0 && position + g.blockSize > g.size) continue;
        if (!reader.read(g.start + position, buffer.data(), g.blockSize)) continue;
        Bytes b(buffer.data(), buffer.size());
        uint32_t magic = b.u32be(0);
        if (std::find(magics.begin(), magics.end(), magic) == magics.end()) continue;
        // The version 5 magics ("AB3B", "AB3C", "IAB3") come with the longer header.
        const bool v5 = magic == kBtMagicBnoV5 || magic == kMagicAllocByCount3 || magic == kMagicInodeTree3;
        const uint32_t header = v5 ? kShortBlockHeaderV5 : kShortBlockHeader;
        if (b.u16be(4) != node.level) continue;
        rootOk = true;
        uint32_t records = b.u16be(6);
        if (node.level == 0) {
            if (records > (g.blockSize - header) / recordBytes) continue;
            for (uint32_t i = 0; i < records; ++i) visit(b.sub(header + uint64_t{i} * recordBytes, recordBytes));
            continue;
        }
        uint32_t maxRecords = (g.blockSize - header) / (keyBytes + 4);
        if (records > maxRecords) continue;
        for (uint32_t i = records; i-- > 0;)
            stack.push_back({b.u32be(header + uint64_t{maxRecords} * keyBytes + uint64_t{i} * 4), node.level - 1});
    }
    return rootOk;
}

namespace {

// Reads of log items in the byte order their type field shows.
struct Ordered {
    Bytes b;
    bool little;
    uint16_t u16(uint64_t o) const { return little ? b.u16le(o) : b.u16be(o); }
    uint32_t u32(uint64_t o) const { return little ? b.u32le(o) : b.u32be(o); }
    uint64_t u64(uint64_t o) const { return little ? b.u64le(o) : b.u64be(o); }
};

void DecodeLogTime(const Ordered& c, uint32_t offset, bool bigTime, int64_t& seconds, uint32_t& ns) {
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
    Ordered f{format, little};
    Ordered c{core, little};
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

namespace {

struct LogRecordAt {
    uint64_t lsn;
    uint64_t block;      // first block of the header in the log
    uint32_t headers;    // header blocks
    uint32_t dataBlocks;
    uint32_t length;     // h_len
};

// Collected regions of one transaction: the item being gathered, and a region split over
// records.
struct LogTransaction {
    std::vector<std::vector<uint8_t>> item;
    uint32_t expected = 0;
    std::vector<uint8_t> partial;
    bool hasPartial = false;
};

constexpr uint32_t kMaxItemRegions = 32;
constexpr size_t kMaxOpenTransactions = 4096;
constexpr uint32_t kMaxLogRecordBytes = 256 * 1024 * 4;  // above the largest in-core log buffer

struct LogVisitors {
    const std::function<void(const LoggedInode&)>* onInode;
    const std::function<void(const LoggedBuffer&)>* onBuffer;
};

void EmitBuffer(const std::vector<std::vector<uint8_t>>& item, uint64_t lsn, const LogVisitors& v) {
    Bytes format(item[0].data(), item[0].size());
    Ordered f{format, format.u16le(0) == kLogItemBuffer};
    uint64_t bytes = uint64_t{f.u16(kBlfLength)} * kLogBlockBytes;
    uint32_t words = f.u32(kBlfMapWords);
    if (bytes == 0 || bytes > kMaxLoggedBufferBytes || !format.has(kBlfMap, uint64_t{words} * 4)) return;
    LoggedBuffer buffer;
    buffer.lsn = lsn;
    buffer.position = f.u64(kBlfAddress) * kLogBlockBytes;
    buffer.bytes.assign(static_cast<size_t>(bytes), 0);
    size_t region = 1;
    uint64_t chunks = std::min<uint64_t>(uint64_t{words} * 32, bytes / kBlfChunkBytes);
    for (uint64_t bit = 0; bit < chunks && region < item.size();) {
        auto set = [&](uint64_t b) { return (f.u32(kBlfMap + b / 32 * 4) >> (b % 32)) & 1; };
        if (!set(bit)) {
            ++bit;
            continue;
        }
        uint64_t run = bit;
        while (run < chunks && set(run)) ++run;
        const auto& r = item[region++];
        uint64_t at = bit * kBlfChunkBytes;
        size_t n = static_cast<size_t>(std::min<uint64_t>(r.size(), bytes - at));
        std::copy_n(r.begin(), n, buffer.bytes.begin() + static_cast<std::ptrdiff_t>(at));
        bit = run;
    }
    (*v.onBuffer)(buffer);
}

void FeedRegion(LogTransaction& t, std::vector<uint8_t>&& region, uint64_t lsn, const LogVisitors& v) {
    if (t.expected == 0) {
        Bytes r(region.data(), region.size());
        bool little = true;
        uint16_t type = r.u16le(0);
        if (type < kLogItemFirst || type > kLogItemLast) {
            type = r.u16be(0);
            little = false;
        }
        if (region.size() < 4 || type < kLogItemFirst || type > kLogItemLast) return;
        uint16_t regions = little ? r.u16le(2) : r.u16be(2);
        if (regions < 1 || regions > kMaxItemRegions) return;
        t.item.clear();
        t.item.push_back(std::move(region));
        t.expected = regions - 1u;
    } else {
        t.item.push_back(std::move(region));
        --t.expected;
    }
    if (t.expected != 0) return;
    Bytes format(t.item[0].data(), t.item[0].size());
    if ((format.u16le(0) == kLogItemBuffer || format.u16be(0) == kLogItemBuffer) && v.onBuffer && *v.onBuffer)
        EmitBuffer(t.item, lsn, v);
    if ((format.u16le(0) == kLogItemInode || format.u16be(0) == kLogItemInode) && t.item.size() >= 2) {
        Bytes core(t.item[1].data(), t.item[1].size());
        Bytes fork;
        bool little = format.u16le(0) == kLogItemInode;
        uint32_t fields = little ? format.u32le(kIlfFields) : format.u32be(kIlfFields);
        if ((fields & (kIlogData | kIlogExtents | kIlogBroot)) && t.item.size() >= 3)
            fork = Bytes(t.item[2].data(), t.item[2].size());
        LoggedInode inode;
        if (DecodeLoggedInode(format, core, fork, inode)) {
            inode.lsn = lsn;
            if (v.onInode && *v.onInode) (*v.onInode)(inode);
        }
    }
    t.item.clear();
}

}  // namespace

void WalkLog(Reader& reader, const Geometry& g, const std::function<void(const LoggedInode&)>& onInode,
             const std::function<void(const LoggedBuffer&)>& onBuffer) {
    const LogVisitors visit{&onInode, &onBuffer};
    if (g.logStart == 0 || g.logBlocks == 0) return;
    const uint64_t logPosition = g.blockPosition(g.logStart);
    if (logPosition == kBadPosition) return;
    uint64_t logBytes = uint64_t{g.logBlocks} * g.blockSize;
    if (g.size != 0) {
        if (logPosition >= g.size) return;
        logBytes = std::min(logBytes, g.size - logPosition);
    }
    const uint64_t blocks = logBytes / kLogBlockBytes;

    // Pass 1: every record header, in 2 MiB pieces.
    std::vector<LogRecordAt> records;
    std::vector<uint8_t> piece;
    for (uint64_t at = 0; at < blocks && !Cancelled();) {
        uint64_t n = std::min<uint64_t>(kPieceBytes / kLogBlockBytes, blocks - at);
        piece.resize(static_cast<size_t>(n * kLogBlockBytes));
        if (!reader.read(g.start + logPosition + at * kLogBlockBytes, piece.data(), static_cast<uint32_t>(piece.size()))) {
            at += n;
            continue;
        }
        Bytes p(piece.data(), piece.size());
        for (uint64_t i = 0; i < n; ++i) {
            Bytes h = p.sub(i * kLogBlockBytes, kLogBlockBytes);
            if (h.u32be(0) != kLogMagic) continue;
            uint32_t version = h.u32be(kLogHeaderVersion);
            uint32_t length = h.u32be(kLogHeaderLength);
            uint64_t lsn = h.u64be(kLogHeaderLsn);
            uint32_t cycle = h.u32be(kLogHeaderCycle);
            // A header names its own place in the log: anything else is a stale copy or noise.
            if ((version != 1 && version != 2) || length == 0 || length > kMaxLogRecordBytes || cycle == 0 ||
                (lsn >> 32) != cycle || (lsn & 0xFFFFFFFFu) != at + i)
                continue;
            uint32_t size = h.u32be(kLogHeaderSize);
            uint32_t headers = 1;
            if (version == 2 && size > kLogCycleWords * kLogBlockBytes) headers = (size + kLogCycleWords * kLogBlockBytes - 1) / (kLogCycleWords * kLogBlockBytes);
            uint32_t dataBlocks = (length + kLogBlockBytes - 1) / kLogBlockBytes;
            if (dataBlocks > uint64_t{headers} * kLogCycleWords) continue;
            if (at + i + headers + dataBlocks > blocks) continue;  // wraps past the log's end
            records.push_back({lsn, at + i, headers, dataBlocks, length});
        }
        at += n;
    }
    std::sort(records.begin(), records.end(), [](const LogRecordAt& a, const LogRecordAt& b) { return a.lsn < b.lsn; });

    // Pass 2: the operations of every record in the order they were written.
    std::map<uint32_t, LogTransaction> open;
    std::vector<uint8_t> raw;
    for (const LogRecordAt& rec : records) {
        if (Cancelled()) return;
        raw.resize(size_t{rec.headers + rec.dataBlocks} * kLogBlockBytes);
        if (!reader.read(g.start + logPosition + rec.block * kLogBlockBytes, raw.data(), static_cast<uint32_t>(raw.size())))
            continue;
        // Put back the first word of every data block from the headers.
        for (uint32_t i = 0; i < rec.dataBlocks; ++i) {
            uint32_t header = i / kLogCycleWords;
            uint64_t from = uint64_t{header} * kLogBlockBytes +
                            (header == 0 ? kLogHeaderCycleData : kLogExtCycleData) + (i % kLogCycleWords) * 4ull;
            std::copy_n(raw.begin() + static_cast<std::ptrdiff_t>(from), 4,
                        raw.begin() + static_cast<std::ptrdiff_t>((uint64_t{rec.headers} + i) * kLogBlockBytes));
        }
        Bytes data = Bytes(raw.data(), raw.size()).sub(uint64_t{rec.headers} * kLogBlockBytes, rec.length);
        uint64_t offset = 0;
        while (offset + kLogOpHeaderBytes <= data.size()) {
            uint32_t tid = data.u32be(offset);
            uint32_t length = data.u32be(offset + 4);
            uint8_t client = data.u8(offset + 8);
            uint8_t flags = data.u8(offset + 9);
            offset += kLogOpHeaderBytes;
            if (length > data.size() - offset) break;
            Bytes payload = data.sub(offset, length);
            offset += length;
            if (client != kLogClientTransaction) continue;
            if (open.size() > kMaxOpenTransactions) open.clear();
            LogTransaction& t = open[tid];
            std::vector<uint8_t> region;
            if (flags & kLogOpWasContinued) {
                if (!t.hasPartial) continue;  // its start was lost with an older record
                region = std::move(t.partial);
                t.hasPartial = false;
            }
            region.insert(region.end(), payload.data(), payload.data() + payload.size());
            if (flags & kLogOpContinues) {
                t.partial = std::move(region);
                t.hasPartial = true;
                continue;
            }
            if (!region.empty()) FeedRegion(t, std::move(region), rec.lsn, visit);
            if (flags & kLogOpCommit) open.erase(tid);
        }
    }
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
