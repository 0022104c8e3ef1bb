/*
 * Turns raw little-endian btrfs bytes into plain structs, testing sizes and counts before anything
 * is read through them. A superblock comes first: its sysChunkArray feeds ParseSysChunkArray,
 * while its metadataUuid and csumType are what a NodeExpect needs for ParseNode. ParseNode then
 * splits a tree block into leaf items or child pointers, and the item parsers decode the bytes of
 * single leaf items. No state is kept between calls. Superblock and Chunk own their data, but leaf
 * items, inline extent data and root ref names point into the caller's buffer, which must outlive
 * them.
 */
#include "formats/BtrfsFormat.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

#include "formats/Crc.h"

namespace quendra::btrfs {

namespace {

// Superblock fields.
constexpr uint64_t kSbFsid = 0x20;
constexpr uint64_t kSbBytenr = 0x30;
constexpr uint64_t kSbGeneration = 0x48;
constexpr uint64_t kSbRoot = 0x50;
constexpr uint64_t kSbChunkRoot = 0x58;
constexpr uint64_t kSbTotalBytes = 0x70;
constexpr uint64_t kSbBytesUsed = 0x78;
constexpr uint64_t kSbDeviceCount = 0x88;
constexpr uint64_t kSbSectorSize = 0x90;
constexpr uint64_t kSbNodeSize = 0x94;
constexpr uint64_t kSbSysChunkArraySize = 0xA0;
constexpr uint64_t kSbChunkRootGeneration = 0xA4;
constexpr uint64_t kSbIncompat = 0xBC;
constexpr uint64_t kSbCsumType = 0xC4;
constexpr uint64_t kSbRootLevel = 0xC6;
constexpr uint64_t kSbChunkRootLevel = 0xC7;
constexpr uint64_t kSbDevItem = 0xC9;
constexpr uint64_t kDevItemUuid = 66;
constexpr uint64_t kSbLabel = 0x12B;
constexpr uint64_t kSbMetadataUuid = 0x23B;
constexpr uint64_t kSbSysChunkArray = 0x32B;
constexpr uint64_t kSbBackupRoots = 0xB2B;

// Backup root fields.
constexpr uint64_t kBackupTreeRoot = 0;
constexpr uint64_t kBackupTreeRootGeneration = 8;
constexpr uint64_t kBackupFsRoot = 48;
constexpr uint64_t kBackupTreeRootLevel = 152;

// Node header fields.
constexpr uint64_t kNodeFsid = 0x20;
constexpr uint64_t kNodeBytenr = 0x30;
constexpr uint64_t kNodeGeneration = 0x50;
constexpr uint64_t kNodeOwner = 0x58;
constexpr uint64_t kNodeItemCount = 0x60;
constexpr uint64_t kNodeLevel = 0x64;

bool PowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// A slice shorter than N zeroes the whole array, so out never keeps old bytes or half an
// identifier.
template <size_t N>
void CopyBytes(Bytes b, uint64_t offset, std::array<uint8_t, N>& out) {
    Bytes s = b.sub(offset, N);
    if (s.size() == N) std::memcpy(out.data(), s.data(), N);
    else out.fill(0);
}

// The stored crc32c is the first 4 bytes, but the sum starts after the full 32-byte checksum area.
// Crc32c does no inversion itself, so both the ~0 seed and the final complement are applied here.
// The sum runs to the end of block, so the caller must pass exactly the bytes that were summed: an
// extra tail changes the result.
bool Crc32cOk(Bytes block) {
    if (block.size() < kChecksumBytes) return false;
    const uint32_t crc = ~Crc32c(~0u, block.from(kChecksumBytes));
    return crc == block.u32le(0);
}

}  // namespace

// The fields are packed without padding: 8 bytes of object id, the type at 8, and the offset
// unaligned at 9, 17 bytes in all.
Key ParseKey(Bytes b) { return Key{b.u64le(0), b.u8(8), b.u64le(9)}; }

bool HasMagic(Bytes sb) { return sb.matches(kMagicOffset, std::string_view(kMagic, 8)); }

// out is reset first, so nothing of an earlier copy survives in it. On false it may still be
// partly filled, so use it only after true.
bool ParseSuperblock(Bytes sb, Superblock& out) {
    out = Superblock{};
    if (!sb.has(0, kSuperblockBytes) || !HasMagic(sb)) return false;
    out.bytenr = sb.u64le(kSbBytenr);
    out.generation = sb.u64le(kSbGeneration);
    out.root = sb.u64le(kSbRoot);
    out.chunkRoot = sb.u64le(kSbChunkRoot);
    out.totalBytes = sb.u64le(kSbTotalBytes);
    out.bytesUsed = sb.u64le(kSbBytesUsed);
    out.deviceCount = sb.u64le(kSbDeviceCount);
    out.sectorSize = sb.u32le(kSbSectorSize);
    out.nodeSize = sb.u32le(kSbNodeSize);
    out.sysChunkArraySize = sb.u32le(kSbSysChunkArraySize);
    out.chunkRootGeneration = sb.u64le(kSbChunkRootGeneration);
    out.incompat = sb.u64le(kSbIncompat);
    out.csumType = sb.u16le(kSbCsumType);
    out.rootLevel = sb.u8(kSbRootLevel);
    out.chunkRootLevel = sb.u8(kSbChunkRootLevel);
    out.deviceId = sb.u64le(kSbDevItem);
    CopyBytes(sb, kSbFsid, out.fsid);
    CopyBytes(sb, kSbDevItem + kDevItemUuid, out.deviceUuid);
    // Without the feature bit the separate field is ignored and node headers carry the plain fsid,
    // so callers can compare against metadataUuid in both cases.
    if (out.incompat & kIncompatMetadataUuid) CopyBytes(sb, kSbMetadataUuid, out.metadataUuid);
    else out.metadataUuid = out.fsid;
    out.rawLabel = sb.cstr(kSbLabel, kLabelBytes);
    if (!PowerOfTwo(out.sectorSize) || out.sectorSize < 512 || out.sectorSize > kMaxNodeSize) return false;
    // With the sector size tested above, this gives 4096 to 65536 in powers of two, and a node
    // never smaller than a sector: 16384 with 4096 passes, 4096 with 16384 does not.
    if (!PowerOfTwo(out.nodeSize) || out.nodeSize < kMinNodeSize || out.nodeSize > kMaxNodeSize ||
        out.nodeSize < out.sectorSize)
        return false;
    // This must come before the array is sliced. At its limit of 2048 bytes the array runs from
    // 0x32B to 0xB2B, exactly where the backup roots begin.
    if (out.sysChunkArraySize > kSysChunkArrayMax || out.rootLevel > kMaxLevel || out.chunkRootLevel > kMaxLevel)
        return false;
    Bytes array = sb.sub(kSbSysChunkArray, out.sysChunkArraySize);
    out.sysChunkArray.assign(array.data(), array.data() + array.size());
    // The four 168-byte records end at 0xB2B + 672 = 3531, inside the 4096 bytes tested at the
    // top. Their values are copied without any test, so a user of a backup root must check its
    // level and address.
    for (uint32_t i = 0; i < kBackupRoots; ++i) {
        Bytes r = sb.sub(kSbBackupRoots + uint64_t{i} * kBackupRootBytes, kBackupRootBytes);
        out.backups[i].treeRoot = r.u64le(kBackupTreeRoot);
        out.backups[i].treeRootGeneration = r.u64le(kBackupTreeRootGeneration);
        out.backups[i].fsRoot = r.u64le(kBackupFsRoot);
        out.backups[i].treeRootLevel = r.u8(kBackupTreeRootLevel);
    }
    return true;
}

bool SuperblockChecksumOk(Bytes sb) {
    if (!sb.has(0, kSuperblockBytes)) return false;
    if (sb.u16le(kSbCsumType) != kCsumCrc32c) return true;
    // Cuts the view to 4096 bytes, so a larger read buffer does not alter the sum.
    return Crc32cOk(sb.sub(0, kSuperblockBytes));
}

// The address test tells a real copy from superblock bytes that lie elsewhere: the one read at
// 0x4000000 must name 0x4000000. out may be filled even when the result is false.
bool IsUsableSuperblock(Bytes sb, uint64_t copyOffset, Superblock& out) {
    return ParseSuperblock(sb, out) && out.bytenr == copyOffset && SuperblockChecksumOk(sb);
}

std::string UuidText(const std::array<uint8_t, kFsidBytes>& u) {
    return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                       u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14],
                       u[15]);
}

bool ParseChunk(Bytes b, uint64_t logical, Chunk& out, size_t& used) {
    out = Chunk{};
    used = 0;
    if (!b.has(0, kChunkBytes)) return false;
    out.logical = logical;
    out.length = b.u64le(0);
    out.stripeLength = b.u64le(16);
    out.type = b.u64le(24);
    // The count is needed before the stripes can be measured. Two stripes make 48 + 2 * 32 = 112
    // bytes, with records at 48 and 80.
    const uint16_t stripes = b.u16le(44);
    out.subStripes = b.u16le(46);
    if (stripes == 0 || stripes > kMaxStripes || out.length == 0) return false;
    // Unsigned wrap-around shows up as a sum below logical. Refusing it lets later code compute
    // the chunk's end without overflow.
    if (logical + out.length < logical) return false;
    const uint64_t total = kChunkBytes + uint64_t{stripes} * kStripeBytes;
    if (!b.has(0, total)) return false;
    out.stripes.reserve(stripes);
    for (uint16_t i = 0; i < stripes; ++i) {
        const uint64_t at = kChunkBytes + uint64_t{i} * kStripeBytes;
        // Only the device id and offset are kept; the remaining 16 bytes of each 32-byte record
        // are skipped.
        out.stripes.push_back({b.u64le(at), b.u64le(at + 8)});
    }
    used = static_cast<size_t>(total);
    return true;
}

// Chunks are appended to out, which is not cleared, and those parsed before a failure stay in it.
// An empty array gives true and adds nothing. Each round moves on by at least 17 + 48 + 32 = 97
// bytes, so the loop ends.
bool ParseSysChunkArray(Bytes array, std::vector<Chunk>& out) {
    uint64_t at = 0;
    while (at < array.size()) {
        if (!array.has(at, kKeyBytes)) return false;
        Key key = ParseKey(array.sub(at, kKeyBytes));
        if (key.type != kChunkItem) return false;
        at += kKeyBytes;
        Chunk c;
        size_t used = 0;
        // The item does not hold its own logical address; the key's offset supplies it.
        if (!ParseChunk(array.from(at), key.offset, c, used)) return false;
        out.push_back(std::move(c));
        at += used;
    }
    return true;
}

bool ParseNodeHeader(Bytes block, NodeHeader& out) {
    if (!block.has(0, kHeaderBytes)) return false;
    CopyBytes(block, kNodeFsid, out.fsid);
    out.bytenr = block.u64le(kNodeBytenr);
    out.generation = block.u64le(kNodeGeneration);
    out.owner = block.u64le(kNodeOwner);
    out.itemCount = block.u32le(kNodeItemCount);
    out.level = block.u8(kNodeLevel);
    return true;
}

bool NodeChecksumOk(Bytes block, uint16_t csumType) {
    if (csumType != kCsumCrc32c) return true;
    return Crc32cOk(block);
}

uint32_t DataCrc32c(Bytes sector) { return ~Crc32c(~0u, sector); }

const char* NodeFaultText(NodeFault fault) {
    switch (fault) {
        case NodeFault::None: return "good";
        case NodeFault::Short: return "could not be read whole";
        case NodeFault::Checksum: return "checksum mismatch";
        case NodeFault::Fsid: return "belongs to another file system";
        case NodeFault::Bytenr: return "names another address";
        case NodeFault::Level: return "has the wrong level";
        case NodeFault::Count: return "holds more items than fit";
        case NodeFault::Item: return "has an item outside the block";
        case NodeFault::Generation: return "was written in another generation";
    }
    return "damaged";
}

// The first failed test decides the fault, and the checksum comes before the fields, so a damaged
// block is reported as Checksum and not as a wrong fsid or level. On a fault the header may be
// filled and some items already stored, so use out only with None.
NodeFault ParseNode(Bytes block, const NodeExpect& expect, Node& out) {
    out.items.clear();
    out.children.clear();
    if (!ParseNodeHeader(block, out.header)) return NodeFault::Short;
    if (!NodeChecksumOk(block, expect.csumType)) return NodeFault::Checksum;
    if (out.header.fsid != expect.fsid) return NodeFault::Fsid;
    if (out.header.bytenr != expect.logical) return NodeFault::Bytenr;
    const NodeHeader& h = out.header;
    // Zero switches off either test. With generation 0 and maxGeneration 100, a block of
    // generation 101 is refused and one of 100 passes.
    if ((expect.generation != 0 && h.generation != expect.generation) ||
        (expect.maxGeneration != 0 && h.generation > expect.maxGeneration))
        return NodeFault::Generation;
    // Level 0xFF accepts whatever the header says, though still no more than kMaxLevel.
    if (h.level > kMaxLevel || (expect.level != 0xFF && h.level != expect.level)) return NodeFault::Level;
    // Cannot underflow, because ParseNodeHeader has already required kHeaderBytes.
    const uint64_t room = block.size() - kHeaderBytes;
    if (h.level == 0) {
        // Bounds the count before reserve uses it, in 64 bits so the product cannot wrap. A
        // 4096-byte leaf has 3995 bytes of room, hence at most 159 items. An empty leaf is
        // accepted.
        if (uint64_t{h.itemCount} * kLeafItemBytes > room) return NodeFault::Count;
        out.items.reserve(h.itemCount);
        for (uint32_t i = 0; i < h.itemCount; ++i) {
            const uint64_t at = kHeaderBytes + uint64_t{i} * kLeafItemBytes;
            LeafItem item;
            item.key = ParseKey(block.sub(at, kKeyBytes));
            const uint64_t offset = block.u32le(at + 17);
            const uint64_t size = block.u32le(at + 21);
            // Item data sits after the item table and inside the block.
            const uint64_t tableEnd = kHeaderBytes + uint64_t{h.itemCount} * kLeafItemBytes;
            // Offsets count from the header's end. With 3 items the table ends at 101 + 75 = 176,
            // so an offset below 75 would point into the table and is refused. Both values were
            // widened to 64 bits, so the sums cannot wrap.
            if (kHeaderBytes + offset < tableEnd || !block.has(kHeaderBytes + offset, size)) return NodeFault::Item;
            item.data = block.sub(kHeaderBytes + offset, size);
            out.items.push_back(item);
        }
    } else {
        // Unlike a leaf, a node above level 0 must have at least one entry, so children is never
        // empty when such a node parses.
        if (h.itemCount == 0 || uint64_t{h.itemCount} * kKeyPtrBytes > room) return NodeFault::Count;
        out.children.reserve(h.itemCount);
        for (uint32_t i = 0; i < h.itemCount; ++i) {
            const uint64_t at = kHeaderBytes + uint64_t{i} * kKeyPtrBytes;
            out.children.push_back({ParseKey(block.sub(at, kKeyBytes)), block.u64le(at + 17), block.u64le(at + 25)});
        }
    }
    return NodeFault::None;
}

bool ParseInodeItem(Bytes b, InodeItem& out) {
    if (!b.has(0, kInodeItemBytes)) return false;
    auto time = [&](uint64_t at) {
        Timespec t;
        t.seconds = static_cast<int64_t>(b.u64le(at));
        // Clamped to below one second, so a damaged value cannot carry into the seconds.
        t.nanoseconds = std::min<uint32_t>(b.u32le(at + 8), 999999999u);
        return t;
    };
    out.generation = b.u64le(0);
    out.size = b.u64le(16);
    out.nlink = b.u32le(40);
    out.mode = b.u32le(52);
    out.flags = b.u64le(64);
    out.atime = time(112);
    out.ctime = time(124);
    out.mtime = time(136);
    out.otime = time(148);
    return true;
}

bool ParseFileExtent(Bytes b, FileExtent& out) {
    out = FileExtent{};
    if (!b.has(0, kFileExtentInlineStart)) return false;
    out.generation = b.u64le(0);
    out.ramBytes = b.u64le(8);
    out.compression = b.u8(16);
    out.encryption = b.u8(17);
    out.otherEncoding = b.u16le(18);
    out.kind = b.u8(20);
    // Inline data starts at byte 21, where the other kinds keep their disk address, so this case
    // must return before those fields are read. The bytes are handed over as stored: if
    // compression is set, they are still compressed.
    if (out.kind == kExtentInline) {
        out.inlineData = b.from(kFileExtentInlineStart);
        return true;
    }
    if (out.kind != kExtentRegular && out.kind != kExtentPrealloc) return false;
    if (!b.has(0, kFileExtentBytes)) return false;
    out.diskBytenr = b.u64le(21);
    out.diskBytes = b.u64le(29);
    out.offset = b.u64le(37);
    out.bytes = b.u64le(45);
    return true;
}

bool ParseRootItem(Bytes b, RootItem& out) {
    if (!b.has(0, kRootItemMinBytes)) return false;
    out.generation = b.u64le(160);
    out.rootDir = b.u64le(168);
    out.bytenr = b.u64le(176);
    out.flags = b.u64le(208);
    out.refs = b.u32le(216);
    out.level = b.u8(238);
    // The level is tested last, so out is filled even when this returns false.
    return out.level <= kMaxLevel;
}

bool ParseRootRef(Bytes b, RootRef& out) {
    if (!b.has(0, kRootRefBytes)) return false;
    out.dir = b.u64le(0);
    out.index = b.u64le(8);
    const uint16_t n = b.u16le(16);
    // The name length comes from the record, so it is checked against b before the view is made. A
    // length of zero gives an empty name.
    if (!b.has(kRootRefBytes, n)) return false;
    out.name = std::string_view(reinterpret_cast<const char*>(b.data() + kRootRefBytes), n);
    return true;
}

}  // namespace quendra::btrfs
