#pragma once
// Btrfs on-disk structures: the superblock and its mirrors, chunk items, tree blocks (nodes and
// leaves) and the items of the root and file-system trees. Every parser takes bytes that came
// from a disk and checks each count, offset and length against them before use. All numbers
// are little-endian.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Bytes.h"

namespace quendra::btrfs {

// Superblock copies: the primary, then the mirrors used when it is damaged.
inline constexpr uint64_t kSuperblockOffset = 0x10000;
inline constexpr std::array<uint64_t, 3> kSuperblockCopies = {0x10000ull, 0x4000000ull, 0x4000000000ull};
inline constexpr uint32_t kSuperblockBytes = 4096;
inline constexpr uint64_t kMagicOffset = 0x40;
inline constexpr char kMagic[] = "_BHRfS_M";

inline constexpr uint32_t kChecksumBytes = 32;  // room for a checksum in front of every block
inline constexpr uint32_t kFsidBytes = 16;
inline constexpr uint32_t kLabelBytes = 256;
inline constexpr uint32_t kSysChunkArrayMax = 2048;
inline constexpr uint32_t kBackupRoots = 4;

// Checksum kinds (superblock csum_type).
inline constexpr uint16_t kCsumCrc32c = 0;
inline constexpr uint16_t kCsumXxhash = 1;
inline constexpr uint16_t kCsumSha256 = 2;
inline constexpr uint16_t kCsumBlake2 = 3;

// Incompatible feature: node headers carry metadata_uuid instead of the fsid.
inline constexpr uint64_t kIncompatMetadataUuid = 1ull << 10;

// Key types.
inline constexpr uint8_t kInodeItem = 1;
inline constexpr uint8_t kInodeRef = 12;
inline constexpr uint8_t kInodeExtref = 13;
inline constexpr uint8_t kXattrItem = 24;
inline constexpr uint8_t kDirItem = 84;
inline constexpr uint8_t kDirIndex = 96;
inline constexpr uint8_t kExtentData = 108;
inline constexpr uint8_t kExtentCsum = 128;
inline constexpr uint8_t kRootItem = 132;
inline constexpr uint8_t kRootBackref = 144;
inline constexpr uint8_t kRootRef = 156;
inline constexpr uint8_t kDevItem = 216;
inline constexpr uint8_t kChunkItem = 228;

// Object ids.
inline constexpr uint64_t kRootTreeId = 1;
inline constexpr uint64_t kChunkTreeId = 3;
inline constexpr uint64_t kFsTreeId = 5;
inline constexpr uint64_t kCsumTreeId = 7;
inline constexpr uint64_t kExtentCsumObject = ~uint64_t{0} - 9;  // -10: the key of data checksum items
inline constexpr uint64_t kFirstFreeId = 256;
inline constexpr uint64_t kLastFreeId = ~uint64_t{0} - 255;  // -256
inline constexpr uint64_t kFirstChunkTreeObject = 256;
inline constexpr uint64_t kRootDirInode = 256;  // the top folder of every subvolume

// Chunk (block group) type bits.
inline constexpr uint64_t kGroupData = 1;
inline constexpr uint64_t kGroupSystem = 2;
inline constexpr uint64_t kGroupMetadata = 4;
inline constexpr uint64_t kGroupRaid0 = 8;
inline constexpr uint64_t kGroupRaid1 = 16;
inline constexpr uint64_t kGroupDup = 32;
inline constexpr uint64_t kGroupRaid10 = 64;
inline constexpr uint64_t kGroupRaid5 = 128;
inline constexpr uint64_t kGroupRaid6 = 256;
inline constexpr uint64_t kGroupRaid1C3 = 512;
inline constexpr uint64_t kGroupRaid1C4 = 1024;
inline constexpr uint64_t kGroupProfileMask = kGroupRaid0 | kGroupRaid1 | kGroupDup | kGroupRaid10 | kGroupRaid5 |
                                               kGroupRaid6 | kGroupRaid1C3 | kGroupRaid1C4;

// Directory entry types.
inline constexpr uint8_t kFtRegular = 1;
inline constexpr uint8_t kFtDir = 2;
inline constexpr uint8_t kFtSymlink = 7;

// File extent kinds and compression.
inline constexpr uint8_t kExtentInline = 0;
inline constexpr uint8_t kExtentRegular = 1;
inline constexpr uint8_t kExtentPrealloc = 2;
inline constexpr uint8_t kCompressNone = 0;
inline constexpr uint8_t kCompressZlib = 1;
inline constexpr uint8_t kCompressLzo = 2;
inline constexpr uint8_t kCompressZstd = 3;

// Sizes of the fixed parts.
inline constexpr uint32_t kKeyBytes = 17;
inline constexpr uint32_t kHeaderBytes = 101;
inline constexpr uint32_t kLeafItemBytes = 25;  // key, data offset (from the header's end), data size
inline constexpr uint32_t kKeyPtrBytes = 33;    // key, child block, generation
inline constexpr uint32_t kChunkBytes = 48;     // without its stripes
inline constexpr uint32_t kStripeBytes = 32;
inline constexpr uint32_t kInodeItemBytes = 160;
inline constexpr uint32_t kDirItemBytes = 30;
inline constexpr uint32_t kInodeRefBytes = 10;
inline constexpr uint32_t kExtrefBytes = 18;
inline constexpr uint32_t kRootRefBytes = 18;
inline constexpr uint32_t kFileExtentInlineStart = 21;
inline constexpr uint32_t kFileExtentBytes = 53;
inline constexpr uint32_t kRootItemMinBytes = 239;  // up to and with the root's level
inline constexpr uint32_t kBackupRootBytes = 168;

// Limits of a sound file system.
inline constexpr uint32_t kMinNodeSize = 4096;
inline constexpr uint32_t kMaxNodeSize = 65536;
inline constexpr uint8_t kMaxLevel = 7;  // levels 0..7
inline constexpr uint16_t kMaxStripes = 256;

struct Key {
    uint64_t objectId = 0;
    uint8_t type = 0;
    uint64_t offset = 0;
};
Key ParseKey(Bytes b);

struct BackupRoot {
    uint64_t treeRoot = 0;
    uint64_t treeRootGeneration = 0;
    uint64_t fsRoot = 0;
    uint8_t treeRootLevel = 0;
};

struct Superblock {
    std::array<uint8_t, kFsidBytes> fsid{};
    std::array<uint8_t, kFsidBytes> metadataUuid{};  // what node headers carry
    uint64_t bytenr = 0;                              // where this copy says it is
    uint64_t generation = 0;
    uint64_t root = 0;
    uint64_t chunkRoot = 0;
    uint64_t totalBytes = 0;
    uint64_t bytesUsed = 0;
    uint64_t deviceCount = 0;
    uint32_t sectorSize = 0;
    uint32_t nodeSize = 0;
    uint32_t sysChunkArraySize = 0;
    uint64_t chunkRootGeneration = 0;
    uint64_t incompat = 0;
    uint16_t csumType = 0;
    uint8_t rootLevel = 0;
    uint8_t chunkRootLevel = 0;
    uint64_t deviceId = 0;  // of the device this copy was read from
    std::array<uint8_t, kFsidBytes> deviceUuid{};
    std::string rawLabel;
    std::vector<uint8_t> sysChunkArray;
    std::array<BackupRoot, kBackupRoots> backups{};
};

// The magic at 0x40 of a superblock copy.
bool HasMagic(Bytes sb);
// A copy that can be used: magic, sizes a sound file system has (node and sector size powers of
// two in range, the system chunk array within its area). It does not test the checksum.
bool ParseSuperblock(Bytes sb, Superblock& out);
// The checksum of a superblock copy (kSuperblockBytes, crc32c only; other kinds are not tested
// and count as good).
bool SuperblockChecksumOk(Bytes sb);
// A copy that passes both tests and says it lies at copyOffset.
bool IsUsableSuperblock(Bytes sb, uint64_t copyOffset, Superblock& out);

// "8-4-4-4-12" hexadecimal form.
std::string UuidText(const std::array<uint8_t, kFsidBytes>& uuid);

struct Stripe {
    uint64_t deviceId = 0;
    uint64_t offset = 0;  // byte position on that device
};
struct Chunk {
    uint64_t logical = 0;
    uint64_t length = 0;
    uint64_t stripeLength = 0;
    uint64_t type = 0;
    uint16_t subStripes = 0;
    std::vector<Stripe> stripes;
};
// A chunk item at the start of b; its byte count in used (header plus stripes). False when it
// is cut short or its numbers are not those of a chunk.
bool ParseChunk(Bytes b, uint64_t logical, Chunk& out, size_t& used);
// The superblock's system chunk array: key, chunk item, key, chunk item, ...
bool ParseSysChunkArray(Bytes array, std::vector<Chunk>& out);

struct NodeHeader {
    std::array<uint8_t, kFsidBytes> fsid{};
    uint64_t bytenr = 0;
    uint64_t generation = 0;
    uint64_t owner = 0;
    uint32_t itemCount = 0;
    uint8_t level = 0;
};
bool ParseNodeHeader(Bytes block, NodeHeader& out);

// The checksum of a tree block of nodeSize bytes (crc32c only; others count as good).
bool NodeChecksumOk(Bytes block, uint16_t csumType);
// The crc32c of a data sector as the checksum tree keeps it.
uint32_t DataCrc32c(Bytes sector);

struct LeafItem {
    Key key;
    Bytes data;
};
struct KeyPtr {
    Key key;
    uint64_t block = 0;
    uint64_t generation = 0;
};

// Why a tree block is not used.
enum class NodeFault : uint8_t { None, Short, Checksum, Fsid, Bytenr, Level, Count, Item, Generation };
const char* NodeFaultText(NodeFault fault);

// What the block is expected to be: read at logical, of the file system whose node headers
// carry fsid, at the level its parent says (or any with level 0xFF), written in the generation
// its parent names (0: any) and no later than maxGeneration (0: any). A block rewritten since
// holds another tree's items, whatever its checksum says.
struct NodeExpect {
    uint64_t logical = 0;
    std::array<uint8_t, kFsidBytes> fsid{};
    uint16_t csumType = kCsumCrc32c;
    uint8_t level = 0xFF;
    uint64_t generation = 0;
    uint64_t maxGeneration = 0;
};

struct Node {
    NodeHeader header;
    std::vector<LeafItem> items;  // level 0
    std::vector<KeyPtr> children; // levels above
};
// Checks and parses one tree block (its checksum included); items point into block.
NodeFault ParseNode(Bytes block, const NodeExpect& expect, Node& out);

struct Timespec {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
};
struct InodeItem {
    uint64_t generation = 0;
    uint64_t size = 0;
    uint32_t nlink = 0;
    uint32_t mode = 0;
    uint64_t flags = 0;
    Timespec atime, ctime, mtime, otime;
};
bool ParseInodeItem(Bytes b, InodeItem& out);

// One name of a dir item or dir index (several may share an item when names collide).
struct DirEntry {
    Key location;  // an inode (INODE_ITEM) or a subvolume (ROOT_ITEM)
    uint8_t type = 0;
    std::string_view name;
};
// Calls f(entry) for every entry of the item; false when the item is cut short.
template <class F>
bool ForEachDirEntry(Bytes b, F&& f) {
    uint64_t at = 0;
    while (at < b.size()) {
        if (!b.has(at, kDirItemBytes)) return false;
        DirEntry e;
        e.location = ParseKey(b.sub(at, kKeyBytes));
        const uint16_t dataLength = b.u16le(at + 25);
        const uint16_t nameLength = b.u16le(at + 27);
        e.type = b.u8(at + 29);
        const uint64_t nameAt = at + kDirItemBytes;
        if (!b.has(nameAt, uint64_t{nameLength} + dataLength)) return false;
        e.name = std::string_view(reinterpret_cast<const char*>(b.data() + nameAt), nameLength);
        f(e);
        at = nameAt + nameLength + dataLength;
    }
    return true;
}

// One name of an inode ref (parent given by the key) or an extref (parent in the record).
struct InodeName {
    uint64_t parent = 0;
    uint64_t index = 0;
    std::string_view name;
};
template <class F>
bool ForEachInodeRef(Bytes b, uint64_t parent, F&& f) {
    uint64_t at = 0;
    while (at < b.size()) {
        if (!b.has(at, kInodeRefBytes)) return false;
        const uint16_t nameLength = b.u16le(at + 8);
        if (!b.has(at + kInodeRefBytes, nameLength)) return false;
        f(InodeName{parent, b.u64le(at),
                    std::string_view(reinterpret_cast<const char*>(b.data() + at + kInodeRefBytes), nameLength)});
        at += kInodeRefBytes + nameLength;
    }
    return true;
}
template <class F>
bool ForEachExtref(Bytes b, F&& f) {
    uint64_t at = 0;
    while (at < b.size()) {
        if (!b.has(at, kExtrefBytes)) return false;
        const uint16_t nameLength = b.u16le(at + 16);
        if (!b.has(at + kExtrefBytes, nameLength)) return false;
        f(InodeName{b.u64le(at), b.u64le(at + 8),
                    std::string_view(reinterpret_cast<const char*>(b.data() + at + kExtrefBytes), nameLength)});
        at += kExtrefBytes + nameLength;
    }
    return true;
}

struct FileExtent {
    uint64_t generation = 0;
    uint64_t ramBytes = 0;  // uncompressed bytes of the whole extent
    uint8_t compression = 0;
    uint8_t encryption = 0;
    uint16_t otherEncoding = 0;
    uint8_t kind = 0;  // kExtentInline / Regular / Prealloc
    // Inline: the data in the item.
    Bytes inlineData;
    // Regular and prealloc: where the extent is (0: a hole) and the part of it the file uses.
    uint64_t diskBytenr = 0;
    uint64_t diskBytes = 0;
    uint64_t offset = 0;
    uint64_t bytes = 0;
};
bool ParseFileExtent(Bytes b, FileExtent& out);

struct RootItem {
    uint64_t generation = 0;
    uint64_t rootDir = 0;
    uint64_t bytenr = 0;
    uint64_t flags = 0;
    uint32_t refs = 0;
    uint8_t level = 0;
};
bool ParseRootItem(Bytes b, RootItem& out);

// ROOT_REF / ROOT_BACKREF: the folder of the parent subvolume holding a subvolume, and its name.
struct RootRef {
    uint64_t dir = 0;
    uint64_t index = 0;
    std::string_view name;
};
bool ParseRootRef(Bytes b, RootRef& out);

}  // namespace quendra::btrfs
