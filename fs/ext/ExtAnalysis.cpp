// Ext2/3/4 analysis: every inode-table slot becomes an entry when it looks like an inode, the
// data of every directory inode names and links them, and the assembly roots the tree.
#include <algorithm>
#include <functional>
#include <exception>
#include <thread>
#include <set>
#include <span>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <new>
#include <vector>

#include "core/Bytes.h"
#include "fs/Analysis.h"
#include "fs/EntryTree.h"
#include "fs/OrderedDecode.h"
#include "fs/ext/ExtFormat.h"
#include "fs/ext/ExtJournal.h"

namespace quendra {

namespace {

using namespace ext;

constexpr uint32_t kChunkBytes = 0x200000;
// Inode tables on several threads: pieces smaller than the one-thread chunk, so that what is
// decoded ahead of the merge stays a few megabytes.
constexpr unsigned kMaxTableThreads = 4;
constexpr uint32_t kPieceBytes = 0x80000;  // inode tables and long directory runs are read in 2 MiB pieces
constexpr uint64_t kMaxInlineBytes = 65536;  // inline data lives in one inode
constexpr uint64_t kMaxSlackBytes = 0x40000000;       // allocated beyond the size
constexpr uint64_t kFirstOrdinaryInode = 11;          // below it: reserved inodes (root, journal, resize...)

// Scanned directory blocks that carry no "." get keys no inode number can have; so do the
// further names of a hard-linked file.
constexpr uint64_t kSyntheticKeyHigh = 0x00FFFFFFull << 32;
constexpr uint64_t kHardLinkKeyHigh = 0x00FFFFFEull << 32;

bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }
uint64_t CeilDiv(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

// What the superblock adds to the partition record: descriptor size and the layout facts that
// computing the group list needs. Defaults hold when the superblock cannot be read.
struct SuperFacts {
    bool valid = false;
    uint32_t descBytes = kSmallDescBytes;
    uint32_t firstDataBlock = 0;
    uint32_t reservedGdtBlocks = 0;
    bool sparseSuper = true;
    bool metaBg = false;
    uint32_t groupsPerFlex = 0;  // 0: no flexible groups
    uint32_t firstMetaBg = 0;
    bool filetype = true;      // directory records carry the kind of what they name
    bool hugeFile = false;     // i_blocks has a high half (and may count file-system blocks)
    uint64_t clusterRatio = 1; // blocks per cluster (bigalloc)
    bool groupFlags = false;   // descriptors carry valid bg_flags (gdt_csum or metadata_csum)
    std::vector<uint8_t> journalBackup;  // s_jnl_blocks: the journal inode's i_block, size high, size
};

// Inode times: signed 32-bit seconds; in large inodes the extra field adds two epoch bits
// above them and nanoseconds (30 bits).
void DecodeTime(Bytes slot, uint64_t at, uint64_t extraAt, bool hasExtra, int64_t& seconds, uint32_t& ns) {
    seconds = static_cast<int32_t>(slot.u32le(at));
    ns = 0;
    if (!hasExtra) return;
    uint32_t extra = slot.u32le(extraAt);
    seconds += static_cast<int64_t>(extra & 3) << 32;
    ns = extra >> 2;
    if (ns > 999999999) ns = 0;
}

// The value of the "system.data" attribute among the attributes kept in the inode after its
// extra fields: where inline data continues past the 60 bytes of i_block.
std::string InlineDataTail(Bytes slot) {
    if (slot.size() <= kGoodOldInodeBytes) return {};
    uint64_t start = kGoodOldInodeBytes + slot.u16le(kInoExtraIsize);
    if (slot.u32le(start) != kXattrMagic) return {};
    Bytes area = slot.from(start + 4);  // value offsets count from the first entry
    for (uint64_t at = 0; area.has(at, kXattrEntryHead) && area.u32le(at) != 0;) {
        uint8_t nameLen = area.u8(at);
        uint8_t index = area.u8(at + 1);
        uint16_t valueOffset = area.u16le(at + 2);
        uint32_t valueInode = area.u32le(at + 4);
        uint32_t valueSize = area.u32le(at + 8);
        if (index == kXattrIndexSystem && area.sub(at + kXattrEntryHead, nameLen).size() == 4 &&
            area.matches(at + kXattrEntryHead, "data") && valueInode == 0) {
            Bytes value = area.sub(valueOffset, valueSize);
            return std::string(reinterpret_cast<const char*>(value.data()), value.size());
        }
        at += (kXattrEntryHead + nameLen + 3) & ~uint64_t{3};
    }
    return {};
}

// Where a deleted entry's name was found.
enum class NameOrigin : uint8_t { Slack, Journal, DeletedDir };

class ExtAnalyser {
public:
    ExtAnalyser(AnalysisContext& ctx, DeviceHandle& device) : m_ctx(ctx), m_dev(device), m_part(*ctx.partition) {}

    bool run();

private:
    bool checkRecord();
    void readSuperFacts();
    bool readBlocks(void* buffer, uint32_t length, uint64_t position);
    uint64_t blockPosition(uint64_t block) const { return m_part.start + block * m_blockSize; }
    bool blockInRange(uint64_t block, uint64_t count = 1) const {
        return block != 0 && block < m_fsBlocks && count <= m_fsBlocks - block;
    }

    void readDescriptorTable();
    void computeGroupList();
    uint64_t computedTableBlock(uint64_t group) const;
    void readInodeTables();
    void readGroupTable(const GroupLocation& g, uint64_t firstNumber);
    void locateScannedTables();
    void acceptSlot(Bytes slot, uint64_t number, bool named = false);
    // The entry a slot makes, or false when it is none (decoding only: safe on any thread).
    bool decodeSlot(Bytes slot, uint64_t number, bool named, ExtEntry& e) const;
    bool readInodeTablesInParallel();
    bool isLiveSparseFile(Bytes slot, uint64_t number) const;
    ExtEntry* acceptNamedSlot(uint32_t inode);
    uint64_t maxFileBytes(bool extents) const;
    void readDirectories();
    void readBlockMapDir(uint64_t number, ExtEntry& dir);
    void readInlineDir(uint64_t number, ExtEntry& dir);
    bool readPointerBlock(uint64_t block, unsigned level, uint64_t number, ExtEntry& dir, uint64_t& budget);
    void readDirBlock(uint64_t block, uint64_t number, ExtEntry& dir, uint64_t& budget);
    void readExtentRuns(std::span<const ExtentRun> runs, uint64_t number, ExtEntry& dir, uint64_t maxBlocks);
    void readExtentIndex(std::span<const ExtentRun> runs, unsigned depthLeft, uint64_t number, ExtEntry& dir,
                         uint64_t maxBlocks);
    void parseDirData(const uint8_t* data, size_t length, uint64_t number, ExtEntry& dir);
    void addScannedDirBlocks();
    void parseScannedDirBlock(const uint8_t* data, size_t length, uint32_t n);

    template <class Visit>
    void walkRecords(const uint8_t* data, size_t length, Visit&& visit);
    template <class Visit>
    void walkSlack(const uint8_t* data, size_t length, Visit&& visit);

    // Deleted files from the journal and from directory slack.
    struct BlockRun {
        uint64_t logical = 0;
        uint64_t physical = 0;
        uint64_t count = 0;
        bool unwritten = false;
    };
    // Metadata blocks (extent nodes, pointer blocks) of a file as it was: a fetch gives the
    // block's bytes and says whether they make a usable node.
    using FetchBlock = std::function<bool(uint64_t block, std::vector<uint8_t>& out)>;
    bool mapFile(const ExtEntry& e, const FetchBlock& fetch, std::vector<BlockRun>& out);
    bool mapExtentNodes(std::span<const ExtentRun> runs, bool leaf, unsigned depthLeft, uint64_t maxBlocks,
                        const FetchBlock& fetch, std::vector<BlockRun>& out, uint64_t& budget);
    bool mapPointers(uint64_t block, unsigned level, uint64_t& logical, uint64_t maxBlocks, const FetchBlock& fetch,
                     std::vector<BlockRun>& out);
    void addBlocks(std::vector<BlockRun>& out, uint64_t logical, uint64_t physical, uint64_t count, bool unwritten);
    bool openJournal();
    bool readJournalBlock(uint64_t n, uint8_t* out);
    bool fetchAsOf(uint64_t block, uint32_t sequence, bool extentNode, std::vector<uint8_t>& out);
    bool usableNode(const std::vector<uint8_t>& b, bool extentNode) const;
    void recoverFromJournal();
    void recoverJournalInodes();
    void nameFromJournalDirectories();
    void nameFromDeletedDirectories();
    bool blockInUse(uint64_t block);
    uint64_t dirBlockOwner(uint64_t block) const;
    void parseDeletedDirData(const uint8_t* data, size_t length, uint64_t owner, NameOrigin origin);
    void applyDeletedNames();

    std::string deviceName() const {
        return !m_ctx.device->displayName.empty() ? m_ctx.device->displayName : m_ctx.device->path;
    }
    void logReadFailed(uint64_t position, const ReadResult& why) {
        LogReadFailed(m_ctx.log, "error", deviceName(), static_cast<uint8_t>(LogLevel::Error),
                      static_cast<int64_t>(position), why);
    }

    AnalysisContext& m_ctx;
    DeviceHandle& m_dev;
    const PartitionRecord& m_part;
    SuperFacts m_super;
    uint64_t m_blockSize = 0;
    uint64_t m_inodeSize = 0;
    uint64_t m_sectorSize = 0;
    uint64_t m_groupBytes = 0;
    uint64_t m_tableBytes = 0;  // inode-table bytes per group
    uint64_t m_fsBytes = 0;
    uint64_t m_fsBlocks = 0;
    uint64_t m_groupCount = 0;
    // Inode-table blocks already read, as disjoint [first, end) runs. Descriptors may point
    // several groups at one table (damage, or a hostile image); reading it again would only
    // add copies of the same inodes, without bound.
    std::map<uint64_t, uint64_t> m_tableBlocksRead;
    bool m_tableOverlapLogged = false;
    bool tableBlocksRead(uint64_t first, uint64_t end) const;  // all of [first, end) read
    bool anyTableBlockRead(uint64_t first, uint64_t end) const;
    void markTableBlocksRead(uint64_t first, uint64_t end);
    std::vector<uint8_t> m_chunk;  // 2 MiB, reused
    std::vector<uint8_t> m_block;  // one block, reused
    std::vector<uint8_t> m_pointers[3];  // pointer blocks of the three indirect levels
    std::set<uint32_t> m_refused;        // named inodes looked at again and still refused
    uint64_t m_hardLinks = 0;

    struct DirRun {
        uint64_t count = 0;
        uint64_t owner = 0;
    };
    std::map<uint64_t, DirRun> m_dirBlockOwners;  // first block -> directory blocks read and their inode
    struct DeletedName {
        uint32_t inode = 0;
        uint8_t fileType = 0;
        std::string raw;
        uint64_t dir = 0;  // the directory whose block held it, 0 when unknown
        NameOrigin origin = NameOrigin::Slack;
        bool pending = false;  // from a log transaction not yet written back
    };
    std::vector<DeletedName> m_deletedNames;
    void addNameOnly(const DeletedName& n);
    bool m_slackOn = true;
    ext::JournalIndex m_journal;
    std::vector<BlockRun> m_journalMap;  // journal block -> file-system block
    std::vector<uint8_t> m_journalCache;  // consecutive journal blocks read ahead
    uint64_t m_journalCacheFirst = 0, m_journalCacheCount = 0;
    uint64_t m_journalLast = UINT64_MAX - 1;  // the journal block read last
    struct Recovered {
        uint64_t number = 0;
        uint64_t blocks = 0;  // blocks the copy maps
        uint64_t inUse = 0;   // of them, now in use or claimed by a newer recovered file
    };
    std::vector<Recovered> m_recovered;
    std::map<uint64_t, std::vector<uint8_t>> m_bitmaps;  // group -> block bitmap (empty: all free)
};

bool ExtAnalyser::checkRecord() {
    m_blockSize = m_part.blockSize;
    m_inodeSize = m_part.metadataSize;
    m_sectorSize = m_part.sectorSize;
    m_groupBytes = m_part.clusterBase;
    m_tableBytes = m_part.extraPosition;
    if (m_blockSize == 0 || m_inodeSize == 0 || m_sectorSize == 0 || m_groupBytes == 0) return false;
    // Sizes that decide buffer lengths, shifts and loop bounds must be ones Ext can have.
    if (!IsPowerOfTwo(m_blockSize) || m_blockSize < 1024 || m_blockSize > 65536) return false;
    if (!IsPowerOfTwo(m_inodeSize) || m_inodeSize < 128 || m_inodeSize > m_blockSize) return false;
    if (!IsPowerOfTwo(m_sectorSize) || m_sectorSize > kChunkBytes) return false;
    readSuperFacts();
    // mke2fs keeps 256 to 8 × block size blocks in a group (one bitmap block), counted in
    // clusters with bigalloc.
    const uint64_t maxGroupBlocks = 8 * m_blockSize * m_super.clusterRatio;
    if (m_groupBytes % m_blockSize != 0 || m_groupBytes / m_blockSize < 256 || m_groupBytes / m_blockSize > maxGroupBlocks)
        return false;
    // An inode bitmap is one block, so a group holds at most 8 × block size inodes.
    if (m_tableBytes == 0 || m_tableBytes == kUnsetPosition || m_tableBytes > 8 * m_blockSize * m_inodeSize ||
        m_tableBytes > m_groupBytes)
        return false;
    m_fsBytes = m_part.size;
    // A superblock can claim more blocks than the device holds; groups past its end cannot be
    // read, and trying would only fill the log.
    if (m_ctx.device->size > m_part.start && m_ctx.device->size - m_part.start < m_fsBytes)
        m_fsBytes = m_ctx.device->size - m_part.start;
    m_fsBlocks = m_fsBytes / m_blockSize;
    m_groupCount = CeilDiv(m_fsBytes, m_groupBytes);
    return m_groupCount != 0 && m_groupCount <= 0xFFFFFFFFull;
}

bool ExtAnalyser::readBlocks(void* buffer, uint32_t length, uint64_t position) {
    ReadResult why = ReadDeviceResult(m_dev, buffer, length, position);
    if (why.bytes == length) return true;
    logReadFailed(position, why);
    return false;
}

void ExtAnalyser::readSuperFacts() {
    uint32_t length = static_cast<uint32_t>(std::max<uint64_t>(4096, m_sectorSize));
    std::vector<uint8_t> buf(length, 0);
    if (ReadDevice(m_dev, buf.data(), length, m_part.start) != length) return;
    Bytes sb = Bytes(buf.data(), buf.size()).sub(kSuperblockOffset, kSuperblockBytes);
    if (sb.u16le(kSbMagic) != kMagic) return;
    m_super.valid = true;
    m_super.firstDataBlock = sb.u32le(kSbFirstDataBlock) == 1 && m_blockSize == 1024 ? 1 : 0;
    if (sb.u32le(kSbFeatureCompat) & kCompatResizeInode)
        m_super.reservedGdtBlocks = std::min<uint32_t>(sb.u16le(kSbReservedGdtBlocks), 1024);
    m_super.sparseSuper = (sb.u32le(kSbFeatureRoCompat) & kRoCompatSparseSuper) != 0;
    m_super.metaBg = (sb.u32le(kSbFeatureIncompat) & kIncompatMetaBg) != 0;
    // mke2fs packs the tables of a flexible group one after the other; 2^31 groups is the most
    // a 32-bit group count allows.
    if ((sb.u32le(kSbFeatureIncompat) & kIncompatFlexBg) && sb.u8(kSbLogGroupsPerFlex) < 31)
        m_super.groupsPerFlex = 1u << sb.u8(kSbLogGroupsPerFlex);
    uint32_t descSize = sb.u16le(kSbDescSize);
    if ((sb.u32le(kSbFeatureIncompat) & kIncompat64Bit) && IsPowerOfTwo(descSize) && descSize >= 64 &&
        descSize <= 1024)
        m_super.descBytes = descSize;
    m_super.firstMetaBg = sb.u32le(kSbFirstMetaBg);
    m_super.groupFlags = (sb.u32le(kSbFeatureRoCompat) & (kRoCompatGdtCsum | kRoCompatMetadataCsum)) != 0;
    if (sb.u8(kSbJournalBackupType) == kJournalBackupBlocks) {
        Bytes backup = sb.sub(kSbJournalBlocks, kSbJournalBlocksBytes);
        m_super.journalBackup.assign(backup.data(), backup.data() + backup.size());
    }
    // Revision 0 has no feature fields: no filetype, no large files.
    const bool dynamic = sb.u32le(kSbRevision) != 0;
    m_super.filetype = dynamic && (sb.u32le(kSbFeatureIncompat) & kIncompatFiletype) != 0;
    m_super.hugeFile = dynamic && (sb.u32le(kSbFeatureRoCompat) & kRoCompatHugeFile) != 0;
    if (dynamic && (sb.u32le(kSbFeatureRoCompat) & kRoCompatBigalloc)) {
        uint32_t logBlock = sb.u32le(kSbLogBlockSize), logCluster = sb.u32le(kSbLogClusterSize);
        if (logCluster >= logBlock && logCluster - logBlock <= 16) m_super.clusterRatio = uint64_t{1} << (logCluster - logBlock);
    }
}

// Group g >= 1 holds a superblock backup when g is a power of 3, 5 or 7.
bool HasSuperBackup(uint64_t g) {
    for (uint64_t base : {3u, 5u, 7u}) {
        uint64_t p = 1;
        while (p < g) p *= base;
        if (p == g) return true;
    }
    return false;
}

GroupLocation DecodeDescriptor(Bytes d, bool wide) {
    GroupLocation g;
    g.blockBitmap = d.u32le(kGdBlockBitmapLo);
    g.inodeBitmap = d.u32le(kGdInodeBitmapLo);
    g.inodeTable = d.u32le(kGdInodeTableLo);
    g.flags = d.u16le(kGdFlags);
    if (wide) {
        g.blockBitmap |= static_cast<uint64_t>(d.u32le(kGdBlockBitmapHi)) << 32;
        g.inodeBitmap |= static_cast<uint64_t>(d.u32le(kGdInodeBitmapHi)) << 32;
        g.inodeTable |= static_cast<uint64_t>(d.u32le(kGdInodeTableHi)) << 32;
    }
    return g;
}

// Descriptors are read from the table the superblock follows; with the 64bit feature each one is
// s_desc_size bytes and the block numbers have high halves. With meta_bg only the first
// s_first_meta_bg blocks of descriptors are there: each later block describes one meta group
// and lies in that meta group's first group (copies in its second and last).
void ExtAnalyser::readDescriptorTable() {
    const uint64_t descBytes = m_super.descBytes;
    const uint64_t perBlock = m_blockSize / descBytes;
    uint64_t contiguous = m_groupCount;
    if (m_super.metaBg) contiguous = std::min<uint64_t>(m_groupCount, uint64_t{m_super.firstMetaBg} * perBlock);
    const uint64_t tableBytes = contiguous * descBytes;
    const uint64_t tablePos = m_part.metadataPosition;
    if (tablePos == kUnsetPosition) return;
    const bool wide = descBytes >= 64;
    for (uint64_t done = 0; done < tableBytes; done += kChunkBytes) {
        const uint64_t want = std::min<uint64_t>(kChunkBytes, tableBytes - done);
        const uint32_t readLen = static_cast<uint32_t>(CeilDiv(want, m_sectorSize) * m_sectorSize);
        std::fill(m_chunk.begin(), m_chunk.end(), 0);
        if (ReadResult why = ReadDeviceResult(m_dev, m_chunk.data(), readLen, tablePos + done); why.bytes == 0)
            logReadFailed(tablePos + done, why);
        Bytes chunk(m_chunk.data(), want);
        for (uint64_t off = 0; off + descBytes <= want; off += descBytes)
            m_ctx.groups.push_back(DecodeDescriptor(chunk.sub(off, descBytes), wide));
        if (want == kChunkBytes && Cancelled()) return;
    }
    const uint64_t blocksPerGroup = m_groupBytes / m_blockSize;
    for (uint64_t first = contiguous; first < m_groupCount; first += perBlock) {
        if (Cancelled()) return;
        const uint64_t count = std::min<uint64_t>(perBlock, m_groupCount - first);
        bool got = false;
        for (uint64_t g : {first, first + 1, first + perBlock - 1}) {
            if (g >= m_groupCount) continue;
            const bool super = g == 0 || !m_super.sparseSuper || HasSuperBackup(g);
            const uint64_t block = m_super.firstDataBlock + g * blocksPerGroup + (super ? 1 : 0);
            std::fill(m_block.begin(), m_block.end(), 0);
            if (!blockInRange(block) || !readBlocks(m_block.data(), static_cast<uint32_t>(m_blockSize), blockPosition(block)))
                continue;
            Bytes b(m_block.data(), m_block.size());
            // A copy whose first descriptor names no inode table is no copy.
            if (DecodeDescriptor(b.sub(0, descBytes), wide).inodeTable == 0) continue;
            for (uint64_t i = 0; i < count; ++i) m_ctx.groups.push_back(DecodeDescriptor(b.sub(i * descBytes, descBytes), wide));
            got = true;
            break;
        }
        // Unreadable: the groups keep their places (and inode numbers) with no table.
        if (!got)
            for (uint64_t i = 0; i < count; ++i) m_ctx.groups.push_back(GroupLocation{});
    }
}

// The layout mke2fs gives a file system without flexible groups, for when the descriptors
// cannot be trusted: bitmaps and inode table right after the group's superblock copy and
// descriptor table.
void ExtAnalyser::computeGroupList() {
    for (uint64_t g = 0; g < m_groupCount; ++g) {
        const uint64_t table = computedTableBlock(g);
        m_ctx.groups.push_back({table - 2, table - 1, table});
    }
}

uint64_t ExtAnalyser::computedTableBlock(uint64_t g) const {
    const uint64_t blocksPerGroup = m_groupBytes / m_blockSize;
    const uint64_t tableBlocks = CeilDiv(m_groupCount * m_super.descBytes, m_blockSize) + m_super.reservedGdtBlocks;
    // With 1 KiB blocks the groups start one block in (block 0 is the boot block).
    const uint64_t firstData = m_super.valid ? m_super.firstDataBlock : 0;
    uint64_t first;
    if (g == 0)
        first = 1024 / m_blockSize + tableBlocks + 1;
    else if (HasSuperBackup(g) || !m_super.sparseSuper)
        first = g * blocksPerGroup + firstData + tableBlocks + 1;
    else
        first = g * blocksPerGroup + firstData;
    return first + 2;
}

bool ExtAnalyser::tableBlocksRead(uint64_t first, uint64_t end) const {
    auto it = m_tableBlocksRead.upper_bound(first);
    return it != m_tableBlocksRead.begin() && std::prev(it)->second >= end;
}

bool ExtAnalyser::anyTableBlockRead(uint64_t first, uint64_t end) const {
    auto it = m_tableBlocksRead.upper_bound(first);
    if (it != m_tableBlocksRead.begin() && std::prev(it)->second > first) return true;
    return it != m_tableBlocksRead.end() && it->first < end;
}

void ExtAnalyser::markTableBlocksRead(uint64_t first, uint64_t end) {
    auto it = m_tableBlocksRead.upper_bound(first);
    if (it != m_tableBlocksRead.begin() && std::prev(it)->second >= first) {
        --it;
        first = it->first;
        end = std::max(end, it->second);
        it = m_tableBlocksRead.erase(it);
    }
    while (it != m_tableBlocksRead.end() && it->first <= end) {
        end = std::max(end, it->second);
        it = m_tableBlocksRead.erase(it);
    }
    m_tableBlocksRead.emplace(first, end);
}

void ExtAnalyser::readInodeTables() {
    SetProgressRange(m_ctx.progress, static_cast<uint32_t>(m_ctx.groups.size()));
    if (readInodeTablesInParallel()) return;
    const uint64_t perGroup = m_tableBytes / m_inodeSize;
    uint32_t groupsDone = 0;
    for (const GroupLocation& g : m_ctx.groups) {
        // Group n's inodes are numbered from n × inodes per group + 1, whether or not an earlier
        // group's table could be read.
        readGroupTable(g, uint64_t{groupsDone} * perGroup + 1);
        SetProgressPos(m_ctx.progress, ++groupsDone);
        if (Cancelled()) return;
    }
}

// The same pass as readGroupTable over every group, with the reading and decoding of the
// 2 MiB pieces spread over several threads. The entries go into the tree in the order one
// thread would have put them, so the tree is the same. Only for devices whose reads keep no
// state and tables that do not share blocks, the normal case; anything else takes the
// one-thread pass.
bool ExtAnalyser::readInodeTablesInParallel() {
    if (!ReadsFromThreads(*m_ctx.device)) return false;
    const unsigned threads = std::min(std::thread::hardware_concurrency(), kMaxTableThreads);
    if (threads < 2 || m_sectorSize > kPieceBytes) return false;

    struct Piece {
        uint32_t group;
        uint64_t position;
        uint32_t readLen;
        uint64_t want;
        uint64_t number;  // of the first slot
        uint64_t firstBlock, endBlock;
        uint64_t chunk;          // the one-thread pass's chunk: its reads and failures count per chunk
        uint64_t chunkPosition;
        // Filled by a worker:
        std::vector<std::pair<uint64_t, ExtEntry>> entries;
        bool failed = false;
        ReadResult why;
    };
    const uint64_t inodeCount = m_part.extraValue;
    const uint64_t tableBlocks = CeilDiv(m_tableBytes, m_blockSize);
    const uint64_t perGroup = m_tableBytes / m_inodeSize;
    std::vector<Piece> pieces;
    for (uint32_t gi = 0; gi < m_ctx.groups.size(); ++gi) {
        const GroupLocation& g = m_ctx.groups[gi];
        if (!blockInRange(g.inodeTable, tableBlocks)) continue;
        uint64_t number = uint64_t{gi} * perGroup + 1;
        for (uint64_t done = 0; done < m_tableBytes; done += kPieceBytes) {
            const uint64_t want = std::min<uint64_t>(kPieceBytes, m_tableBytes - done);
            if (inodeCount == 0 || number <= inodeCount) {
                Piece p{};
                p.group = gi;
                p.position = blockPosition(g.inodeTable) + done;
                p.readLen = static_cast<uint32_t>(CeilDiv(want, m_sectorSize) * m_sectorSize);
                p.want = want;
                p.number = number;
                p.firstBlock = g.inodeTable + done / m_blockSize;
                p.endBlock = g.inodeTable + CeilDiv(done + want, m_blockSize);
                p.chunkPosition = blockPosition(g.inodeTable) + done / kChunkBytes * kChunkBytes;
                p.chunk = (uint64_t{gi} << 32) | (done / kChunkBytes);
                pieces.push_back(std::move(p));
            }
            number += want / m_inodeSize;
        }
    }
    // Tables sharing blocks need the one-thread pass's bookkeeping.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    ranges.reserve(pieces.size());
    for (const Piece& p : pieces) ranges.emplace_back(p.firstBlock, p.endBlock);
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first < ranges[i - 1].second) return false;

    const bool inodeSource = m_ctx.sourceEnabled(DeletedSource::Inode);
    auto decode = [&](Piece& p, std::vector<uint8_t>& buf) {
        p.why = ReadDeviceResult(m_dev, buf.data(), p.readLen, p.position);
        const uint32_t got = p.why.bytes;
        p.failed = got < p.want;
        const uint64_t usable = std::min<uint64_t>(got, p.want) / m_inodeSize;
        for (uint64_t s = 0; s < usable; ++s) {
            if (inodeCount != 0 && p.number + s > inodeCount) break;
            ExtEntry e;
            if (decodeSlot(Bytes(buf.data() + s * m_inodeSize, m_inodeSize), p.number + s, false, e) &&
                (inodeSource || !IsDeletedKind(e.kind)))
                p.entries.emplace_back(p.number + s, std::move(e));
        }
    };
    // Pieces decoded ahead of the merge, bounding memory: two per thread.
    OrderedDecode<Piece> decoded(pieces, threads, 2 * threads, kPieceBytes, decode);

    size_t i = 0;
    uint32_t groupsDone = 0;
    uint64_t failedChunk = ~uint64_t{0};
    for (uint32_t gi = 0; gi < m_ctx.groups.size(); ++gi) {
        for (; i < pieces.size() && pieces[i].group == gi; ++i) {
            Piece& p = decoded.take(i);
            // One read of the whole chunk would have stopped at the failure: what follows it in
            // the chunk is not taken, and the failure is logged once, at the chunk.
            const bool dropped = p.chunk == failedChunk;
            if (p.failed && !dropped) {
                logReadFailed(p.chunkPosition, p.why);
                failedChunk = p.chunk;
            }
            if (!dropped)
                for (auto& [number, e] : p.entries) m_ctx.extTree.try_emplace(number, std::move(e));
            markTableBlocksRead(p.firstBlock, p.endBlock);
            std::vector<std::pair<uint64_t, ExtEntry>>().swap(p.entries);
            decoded.taken(i);
        }
        SetProgressPos(m_ctx.progress, ++groupsDone);
        if (Cancelled()) break;
    }
    return true;
}

void ExtAnalyser::readGroupTable(const GroupLocation& g, uint64_t number) {
    const uint64_t inodeCount = m_part.extraValue;
    const uint64_t tableBlocks = CeilDiv(m_tableBytes, m_blockSize);
    // A table outside the file system (a zeroed or damaged descriptor) is not read.
    if (!blockInRange(g.inodeTable, tableBlocks)) return;
    const uint64_t tablePos = blockPosition(g.inodeTable);
    const uint64_t perGroup = m_tableBytes / m_inodeSize;
    for (uint64_t done = 0; done < m_tableBytes; done += kChunkBytes) {
        const uint64_t want = std::min<uint64_t>(kChunkBytes, m_tableBytes - done);
        const uint64_t slots = want / m_inodeSize;
        const uint64_t firstBlock = g.inodeTable + done / m_blockSize;
        const uint64_t endBlock = g.inodeTable + CeilDiv(done + want, m_blockSize);
        const bool overlaps = anyTableBlockRead(firstBlock, endBlock);
        if (overlaps && !m_tableOverlapLogged) {
            m_tableOverlapLogged = true;
            SendLog(m_ctx.log, "error",
                    fmt::format("Ext: the inode table of group {} (block {}) lies on one already read; "
                                "its inodes are read once",
                                perGroup ? (number - 1) / perGroup : 0, firstBlock),
                    static_cast<uint8_t>(LogLevel::Error));
        }
        if ((inodeCount == 0 || number <= inodeCount) && !tableBlocksRead(firstBlock, endBlock)) {
            const uint32_t readLen = static_cast<uint32_t>(CeilDiv(want, m_sectorSize) * m_sectorSize);
            std::fill(m_chunk.begin(), m_chunk.end(), 0);
            const ReadResult why = ReadDeviceResult(m_dev, m_chunk.data(), readLen, tablePos + done);
            const uint32_t got = why.bytes;
            if (got < want) logReadFailed(tablePos + done, why);
            // A short read (the end of a truncated image) still gives the slots it covered.
            const uint64_t usable = std::min<uint64_t>(got, want) / m_inodeSize;
            for (uint64_t i = 0; i < usable; ++i) {
                if (inodeCount != 0 && number + i > inodeCount) break;
                if (overlaps) {
                    const uint64_t block = g.inodeTable + (done + i * m_inodeSize) / m_blockSize;
                    if (tableBlocksRead(block, block + 1)) continue;
                }
                acceptSlot(Bytes(m_chunk.data() + i * m_inodeSize, m_inodeSize), number + i);
            }
            markTableBlocksRead(firstBlock, endBlock);
        }
        number += slots;
    }
}

// A scanned copy whose descriptors no longer name its inode tables (a zeroed descriptor
// block): the scan found the inode sectors, but not which inode numbers they hold. A directory
// inode among them whose first block is a scanned directory block naming its own number in "."
// fixes where the table of that number's group starts. The tables of the other groups of a
// flexible group follow it back to back; without flexible groups every table keeps the offset
// mke2fs gives it within its group, moved by what the fixed group shows.
void ExtAnalyser::locateScannedTables() {
    const auto& runs = m_ctx.device->scan.extInodeRuns;
    const auto& dirs = m_ctx.device->scan.extDirBlocks;
    const uint64_t tableBlocks = CeilDiv(m_tableBytes, m_blockSize);
    std::vector<uint64_t> missing;
    for (uint64_t g = 0; g < m_ctx.groups.size(); ++g)
        if (!blockInRange(m_ctx.groups[g].inodeTable, tableBlocks)) missing.push_back(g);
    if (missing.empty() || runs.empty() || dirs.empty()) return;
    const uint64_t end = m_part.start + m_fsBytes;
    auto inside = [&](int64_t offset, uint64_t length) {
        return offset >= 0 && static_cast<uint64_t>(offset) >= m_part.start && static_cast<uint64_t>(offset) < end &&
               end - static_cast<uint64_t>(offset) >= length;
    };

    // The inode number each scanned directory block gives itself.
    std::map<uint64_t, uint32_t> selfNamed;
    std::vector<uint8_t> head(m_sectorSize);
    for (const auto& [offset, value] : dirs) {
        (void)value;
        if (Cancelled()) return;
        if (!inside(offset, m_sectorSize) || !readBlocks(head.data(), static_cast<uint32_t>(m_sectorSize), offset)) continue;
        Bytes b(head.data(), head.size());
        if (b.u8(6) == 1 && b.u8(kDirRecordHead) == '.' && b.u8(7) == kDirTypeDir && b.u32le(0) != 0)
            selfNamed.emplace(static_cast<uint64_t>(offset), b.u32le(0));
    }

    const uint64_t perGroup = m_tableBytes / m_inodeSize;
    if (perGroup == 0) return;
    const uint64_t sector = m_ctx.device->sectorSize ? m_ctx.device->sectorSize : m_sectorSize;
    std::map<uint64_t, uint64_t> tableStart;  // group -> device offset, from the self-named directories
    for (const auto& [offset, sectors] : runs) {
        if (Cancelled()) return;
        const uint64_t bytes = uint64_t{sectors} * sector;
        if (!inside(offset, bytes)) continue;
        // Slots lie on multiples of the inode size from the start (tables are block-aligned).
        uint64_t pos = static_cast<uint64_t>(offset);
        pos += (m_inodeSize - (pos - m_part.start) % m_inodeSize) % m_inodeSize;
        for (uint64_t done = pos; done < static_cast<uint64_t>(offset) + bytes; done += kChunkBytes) {
            const uint64_t want = std::min<uint64_t>(kChunkBytes, static_cast<uint64_t>(offset) + bytes - done);
            const uint32_t len = static_cast<uint32_t>(want / m_inodeSize * m_inodeSize);
            if (len == 0 || !readBlocks(m_chunk.data(), len, done)) continue;
            for (uint64_t i = 0; i < len; i += m_inodeSize) {
                Bytes slot(m_chunk.data() + i, m_inodeSize);
                if ((slot.u16le(kInoMode) & kModeTypeMask) != kModeDir) continue;
                uint64_t first = 0;
                Bytes iblock = slot.sub(kInoBlock, 60);
                if (slot.u32le(kInoFlags) & kFlagExtents) {
                    if (iblock.u16le(0) != kExtentMagic || iblock.u16le(2) == 0 || iblock.u16le(6) != 0) continue;
                    first = DecodeExtentEntry(iblock.sub(kExtentHeaderBytes, kExtentEntryBytes), true).physicalBlock;
                } else {
                    first = iblock.u32le(0);
                }
                if (!blockInRange(first)) continue;
                auto named = selfNamed.find(blockPosition(first));
                if (named == selfNamed.end()) continue;
                const uint64_t number = named->second;
                const uint64_t index = (number - 1) % perGroup;
                const uint64_t at = done + i;
                if (at < m_part.start + index * m_inodeSize) continue;
                const uint64_t start = at - index * m_inodeSize;
                if ((start - m_part.start) % m_blockSize != 0) continue;
                tableStart.emplace((number - 1) / perGroup, start);  // the first witness counts
            }
        }
    }
    if (tableStart.empty()) return;

    const uint64_t flex = m_super.groupsPerFlex;
    for (uint64_t g : missing) {
        uint64_t start = kUnsetPosition;
        if (auto it = tableStart.find(g); it != tableStart.end()) {
            start = it->second;
        } else if (flex != 0) {
            for (const auto& [known, at] : tableStart) {
                if (known / flex != g / flex) continue;
                const uint64_t step = tableBlocks * m_blockSize;
                if (g > known) start = at + (g - known) * step;
                else if (at - m_part.start >= (known - g) * step) start = at - (known - g) * step;
                break;
            }
        } else {
            const auto& [known, at] = *tableStart.begin();
            const int64_t shift = static_cast<int64_t>(at) - static_cast<int64_t>(blockPosition(computedTableBlock(known)));
            start = static_cast<uint64_t>(static_cast<int64_t>(blockPosition(computedTableBlock(g))) + shift);
        }
        if (start == kUnsetPosition || start < m_part.start) continue;
        GroupLocation located = m_ctx.groups[g];
        located.inodeTable = (start - m_part.start) / m_blockSize;
        if (!blockInRange(located.inodeTable, tableBlocks)) continue;
        m_ctx.groups[g] = located;
        readGroupTable(located, g * perGroup + 1);
    }
}

bool ExtAnalyser::isLiveSparseFile(Bytes slot, uint64_t number) const {
    // The reserved inodes below the first ordinary one (the resize inode is sparse by design)
    // are no user files.
    if (number < kFirstOrdinaryInode) return false;
    if (slot.u16le(kInoLinks) == 0 || slot.u32le(kInoDtime) != 0) return false;
    const uint16_t type = slot.u16le(kInoMode) & kModeTypeMask;
    const uint32_t flags = slot.u32le(kInoFlags);
    const uint64_t size = slot.u32le(kInoSizeLo);
    // Content held in the inode itself allocates nothing: a short link target, or inline
    // data (which never exceeds what an inode can hold).
    if (type == kModeSymlink && size < 60 && !(flags & (kFlagExtents | kFlagInlineData)))
        return slot.u32le(kInoSizeHigh) == 0;
    if ((flags & kFlagInlineData) && (type == kModeFile || type == kModeDir))
        return slot.u32le(kInoSizeHigh) == 0 && size <= kMaxInlineBytes;
    if (type != kModeFile) return false;
    // Nothing allocated at all stays dropped: such a slot holds no data to recover.
    if (slot.u32le(kInoBlocksLo) == 0) return false;
    // With extents the in-inode header must be real, which garbage slots rarely manage.
    if (flags & kFlagExtents) return slot.u16le(kInoBlock) == kExtentMagic;
    return true;
}

// The largest file the file system can hold: 2^32 blocks with extents, what the three
// indirect levels reach with a block map.
uint64_t ExtAnalyser::maxFileBytes(bool extents) const {
    const uint64_t byExtents = m_blockSize << 32;
    if (extents) return byExtents;
    const uint64_t p = m_blockSize / 4;
    return std::min(byExtents, (12 + p + p * p + p * p * p) * m_blockSize);
}

void ExtAnalyser::acceptSlot(Bytes slot, uint64_t number, bool named) {
    ExtEntry e;
    if (!decodeSlot(slot, number, named, e)) return;
    if (IsDeletedKind(e.kind) && !m_ctx.sourceEnabled(DeletedSource::Inode)) return;
    m_ctx.extTree.try_emplace(number, std::move(e));
}

bool ExtAnalyser::decodeSlot(Bytes slot, uint64_t number, bool named, ExtEntry& e) const {
    // Zero mode, uid and size: a slot never used.
    if (slot.u64le(0) == 0) return false;
    const uint32_t sizeHigh = slot.u32le(kInoSizeHigh);
    const uint32_t sizeLo = slot.u32le(kInoSizeLo);
    const uint64_t size = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLo;
    if (size > maxFileBytes((slot.u32le(kInoFlags) & kFlagExtents) != 0)) return false;
    uint64_t blocks = slot.u32le(kInoBlocksLo);
    if (m_super.hugeFile) {
        blocks |= static_cast<uint64_t>(slot.u16le(kInoBlocksHigh)) << 32;
        // With the huge-file flag the count is in file-system blocks, not 512-byte units.
        if (slot.u32le(kInoFlags) & kFlagHugeFile) blocks *= m_blockSize / 512;
    }
    // The block count taken in file-system blocks gives the loosest floor (sparse files still
    // pass); the slack above the size is measured in the 512-byte units the count really has,
    // or every file beyond a few hundred MiB would count as implausible.
    // A live regular file may hold less than its size (a sparse file: VM images, databases);
    // dropping it would hide a file the directory names, so the floor only sorts out slots
    // that are not plainly such a file.
    // A slot a live directory record names is a file whatever it allocates (a file made by
    // truncate, or zeros stored as a hole).
    if (!named && m_blockSize * blocks < size && !isLiveSparseFile(slot, number)) return false;
    if (blocks * 512 > size && blocks * 512 - size > kMaxSlackBytes) return false;

    const uint16_t mode = slot.u16le(kInoMode);
    const bool live = slot.u16le(kInoLinks) != 0 || slot.u32le(kInoDtime) == 0;
    if (mode & kModeFile)
        e.kind = static_cast<uint8_t>(live ? EntryKind::File : EntryKind::DeletedFile);
    else if (mode & kModeDir)
        e.kind = static_cast<uint8_t>(live ? EntryKind::Dir : EntryKind::DeletedDir);
    else
        e.kind = static_cast<uint8_t>(EntryKind::Other);
    if (IsDeletedKind(e.kind)) e.source = static_cast<uint8_t>(DeletedSource::Inode);
    const uint64_t extra = slot.size() > kGoodOldInodeBytes ? slot.u16le(kInoExtraIsize) : 0;
    DecodeTime(slot, kInoCtime, kInoCtimeExtra, extra >= kInoCtimeExtra + 4 - kGoodOldInodeBytes, e.ctime, e.ctimeNs);
    DecodeTime(slot, kInoMtime, kInoMtimeExtra, extra >= kInoMtimeExtra + 4 - kGoodOldInodeBytes, e.mtime, e.mtimeNs);
    e.size = size;
    e.symlink = (mode & kModeTypeMask) == kModeSymlink;

    Bytes iblock = slot.sub(kInoBlock, kInoBlockBytes);
    if (slot.u32le(kInoFlags) & kFlagExtents) {
        e.usesExtents = 1;
        const uint16_t entries = iblock.u16le(kEhEntries);
        if (entries > kMaxInodeExtents) return false;
        const uint16_t depth = iblock.u16le(kEhDepth);
        e.extentForm = depth == 0 ? kExtentLeafForm : kExtentIndexForm;
        e.extents.reserve(entries);
        for (uint16_t i = 0; i < entries; ++i)
            e.extents.push_back(DecodeExtentEntry(iblock.sub(kExtentHeaderBytes + i * kExtentEntryBytes, kExtentEntryBytes),
                                                  depth == 0));
    } else {
        // Read as block numbers, a short link target or inline data would pull in whatever
        // blocks its bytes happen to name.
        const bool fastLink = (mode & kModeTypeMask) == kModeSymlink && size < 60 && blocks == 0;
        const bool inlineData = (slot.u32le(kInoFlags) & kFlagInlineData) != 0;
        e.inlineContent = (fastLink || inlineData) ? 1 : 0;
        if (inlineData && size > kInoBlockBytes) e.inlineTail = InlineDataTail(slot);
        for (int i = 0; i < 12; ++i) e.direct[i] = iblock.u32le(4 * i);
        e.singleIndirect = iblock.u32le(48);
        e.doubleIndirect = iblock.u32le(52);
        e.tripleIndirect = iblock.u32le(56);
    }
    return true;
}

void ExtAnalyser::readDirectories() {
    const size_t count = m_ctx.extTree.size();
    SetProgressRange(m_ctx.progress, static_cast<uint32_t>(count / 400));
    size_t index = 0;
    for (auto& [number, e] : m_ctx.extTree) {
        if (IsDirKind(e.kind)) {
            // Directory data never lies beyond the directory's size; this also bounds the work a
            // garbage inode can cause.
            const uint64_t maxBlocks = CeilDiv(e.size, m_blockSize);
            if (e.inlineContent)
                readInlineDir(number, e);
            else if (!e.usesExtents)
                readBlockMapDir(number, e);
            else if (e.extentForm == kExtentLeafForm)
                readExtentRuns(e.extents, number, e, maxBlocks);
            else if (e.extentForm == kExtentIndexForm)
                readExtentIndex(e.extents, kMaxExtentDepth, number, e, maxBlocks);
        }
        if (index % 400 == 0) SetProgressPos(m_ctx.progress, static_cast<uint32_t>(index / 400));
        ++index;
        if (Cancelled()) return;
    }
}

// An inline directory keeps its parent's number in the first 4 bytes of the pointer area and
// its first records after it (any further records sit in an attribute this copy lacks).
void ExtAnalyser::readInlineDir(uint64_t number, ExtEntry& dir) {
    uint8_t bytes[60];
    InlineContentBytes(dir, bytes);
    const uint32_t parent = Bytes(bytes, sizeof bytes).u32le(0);
    if (dir.parentNumber == 0 && parent != number) dir.parentNumber = parent;
    parseDirData(bytes + 4, sizeof bytes - 4, number, dir);
    // Records that did not fit continue in the "system.data" attribute.
    if (!dir.inlineTail.empty())
        parseDirData(reinterpret_cast<const uint8_t*>(dir.inlineTail.data()), dir.inlineTail.size(), number, dir);
}

void ExtAnalyser::readBlockMapDir(uint64_t number, ExtEntry& dir) {
    uint64_t budget = CeilDiv(dir.size, m_blockSize);
    for (uint32_t b : dir.direct)
        if (b != 0) readDirBlock(b, number, dir, budget);
    const uint32_t roots[3] = {dir.singleIndirect, dir.doubleIndirect, dir.tripleIndirect};
    for (unsigned level = 0; level < 3; ++level)
        if (roots[level] != 0 && budget != 0) readPointerBlock(roots[level], level, number, dir, budget);
}

// A pointer block whose entries are not all block numbers of this file system is not one:
// it ends there rather than sending a million reads into garbage.
bool ExtAnalyser::readPointerBlock(uint64_t block, unsigned level, uint64_t number, ExtEntry& dir,
                                   uint64_t& budget) {
    if (!blockInRange(block) || Cancelled()) return false;
    std::vector<uint8_t>& buf = m_pointers[level];
    buf.assign(m_blockSize, 0);
    if (!readBlocks(buf.data(), static_cast<uint32_t>(m_blockSize), blockPosition(block))) return false;
    Bytes p(buf.data(), buf.size());
    const uint64_t n = m_blockSize / 4;
    for (uint64_t i = 0; i < n; ++i) {
        uint32_t v = p.u32le(4 * i);
        if (v != 0 && !blockInRange(v)) return false;
    }
    for (uint64_t i = 0; i < n && budget != 0; ++i) {
        uint32_t v = p.u32le(4 * i);
        if (v == 0) continue;
        if (level == 0)
            readDirBlock(v, number, dir, budget);
        else if (!readPointerBlock(v, level - 1, number, dir, budget))
            continue;
    }
    return true;
}

void ExtAnalyser::readDirBlock(uint64_t block, uint64_t number, ExtEntry& dir, uint64_t& budget) {
    if (budget == 0) return;
    --budget;
    if (!blockInRange(block)) return;
    const uint64_t pos = blockPosition(block);
    if (!m_ctx.visitedBlocks.insert(pos).second) return;
    std::fill(m_block.begin(), m_block.end(), 0);
    if (!readBlocks(m_block.data(), static_cast<uint32_t>(m_blockSize), pos)) return;
    m_dirBlockOwners.emplace(block, DirRun{1, number});
    parseDirData(m_block.data(), m_blockSize, number, dir);
}

void ExtAnalyser::readExtentRuns(std::span<const ExtentRun> runs, uint64_t number, ExtEntry& dir,
                                 uint64_t maxBlocks) {
    for (const ExtentRun& r : runs) {
        if (r.logicalBlock >= maxBlocks) continue;
        uint64_t blocks = std::min<uint64_t>(ExtentBlocks(r.length), maxBlocks - r.logicalBlock);
        if (blocks == 0 || !blockInRange(r.physicalBlock, blocks)) continue;
        const uint64_t start = blockPosition(r.physicalBlock);
        const uint64_t bytes = blocks * m_blockSize;
        for (uint64_t done = 0; done < bytes; done += kChunkBytes) {
            const uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(kChunkBytes, bytes - done));
            if (!m_ctx.visitedBlocks.insert(start + done).second) continue;
            std::fill(m_chunk.begin(), m_chunk.begin() + len, 0);
            if (!readBlocks(m_chunk.data(), len, start + done)) continue;
            m_dirBlockOwners.emplace(r.physicalBlock + done / m_blockSize, DirRun{len / m_blockSize, number});
            parseDirData(m_chunk.data(), len, number, dir);
        }
        if (Cancelled()) return;
    }
}

// Index runs point at on-disk extent nodes. Each level down must have a smaller depth than the
// one above, so a node pointing back at itself or an ancestor cannot recurse forever.
void ExtAnalyser::readExtentIndex(std::span<const ExtentRun> runs, unsigned depthLeft, uint64_t number,
                                  ExtEntry& dir, uint64_t maxBlocks) {
    if (depthLeft == 0) return;
    const uint64_t maxEntries = (m_blockSize - kExtentHeaderBytes) / kExtentEntryBytes;
    for (const ExtentRun& r : runs) {
        if (Cancelled()) return;
        if (!blockInRange(r.physicalBlock)) continue;
        std::vector<uint8_t> node(m_blockSize, 0);
        if (!readBlocks(node.data(), static_cast<uint32_t>(m_blockSize), blockPosition(r.physicalBlock))) continue;
        Bytes n(node.data(), node.size());
        const uint16_t entries = n.u16le(kEhEntries);
        const uint16_t depth = n.u16le(kEhDepth);
        // An on-disk node always carries the magic; a block that lost it is not a node.
        if (n.u16le(kEhMagic) != kExtentMagic || entries > maxEntries || depth >= depthLeft) continue;
        std::vector<ExtentRun> children;
        children.reserve(entries);
        for (uint16_t i = 0; i < entries; ++i)
            children.push_back(
                DecodeExtentEntry(n.sub(kExtentHeaderBytes + i * kExtentEntryBytes, kExtentEntryBytes), depth == 0));
        if (depth == 0)
            readExtentRuns(children, number, dir, maxBlocks);
        else
            readExtentIndex(children, depth, number, dir, maxBlocks);
    }
}

// Walks the rec_len chain block by block; a record that cannot be one (rec_len below 8 or past
// the block, a name longer than its record) ends its block, not the buffer.
template <class Visit>
void ExtAnalyser::walkRecords(const uint8_t* data, size_t length, Visit&& visit) {
    for (size_t blockStart = 0; blockStart < length; blockStart += m_blockSize) {
        const size_t blockLen = std::min<size_t>(m_blockSize, length - blockStart);
        Bytes b(data + blockStart, blockLen);
        size_t p = 0;
        while (p + kDirRecordHead < blockLen) {
            const uint32_t inode = b.u32le(p);
            uint32_t recLen = b.u16le(p + 4);
            if (m_blockSize == 65536 && (recLen == 0 || recLen == 65535)) recLen = 65536;
            const uint8_t nameLen = b.u8(p + 6);
            const uint8_t fileType = b.u8(p + 7);
            if (recLen < kDirRecordHead || recLen > blockLen - p || nameLen > recLen - kDirRecordHead) break;
            Bytes name = b.sub(p + kDirRecordHead, nameLen);
            visit(inode, fileType,
                  std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
            p += recLen;
        }
    }
}

bool TypeAgrees(uint8_t fileType, uint8_t kind, bool filetype) {
    // Without the filetype feature records carry 0: the inode alone tells the kind.
    if (!filetype || fileType == kDirTypeUnknown) return fileType == kDirTypeUnknown;
    if (fileType == kDirTypeFile || fileType == kDirTypeSymlink)
        return kind == static_cast<uint8_t>(EntryKind::File) || kind == static_cast<uint8_t>(EntryKind::DeletedFile);
    if (fileType == kDirTypeDir) return IsDirKind(kind);
    return false;
}

// The entry a directory record names: its inode is in the tree and of the kind the record says.
ExtEntry* NamedEntry(EntryMap<uint64_t, ExtEntry>& tree, uint32_t inode, uint8_t fileType, bool filetype) {
    auto it = tree.find(inode);
    if (it == tree.end() || !TypeAgrees(fileType, it->second.kind, filetype)) return nullptr;
    return &it->second;
}

// A further name of a file already placed: an entry of its own that shares the content.
ExtEntry HardLinkCopy(const ExtEntry& file) {
    ExtEntry copy = file;
    copy.children.clear();
    copy.linkState = 0;
    return copy;
}

// The inode a live directory record names but the table pass did not take (a file that
// allocates nothing): read its slot again and accept it as named.
ExtEntry* ExtAnalyser::acceptNamedSlot(uint32_t inode) {
    const uint64_t perGroup = m_tableBytes / m_inodeSize;
    if (inode == 0 || perGroup == 0 || m_refused.count(inode)) return nullptr;
    const uint64_t group = (inode - 1) / perGroup, index = (inode - 1) % perGroup;
    const uint64_t inodeCount = m_part.extraValue;
    if (group >= m_ctx.groups.size() || (inodeCount != 0 && inode > inodeCount) ||
        !blockInRange(m_ctx.groups[group].inodeTable, CeilDiv(m_tableBytes, m_blockSize))) {
        m_refused.insert(inode);
        return nullptr;
    }
    const uint64_t pos = blockPosition(m_ctx.groups[group].inodeTable) + index * m_inodeSize;
    const uint64_t sectorStart = pos / m_sectorSize * m_sectorSize;
    const uint64_t length = CeilDiv(pos + m_inodeSize - sectorStart, m_sectorSize) * m_sectorSize;
    std::vector<uint8_t> buf(length, 0);
    ExtEntry* added = nullptr;
    if (ReadDevice(m_dev, buf.data(), static_cast<uint32_t>(length), sectorStart) == length) {
        Bytes slot = Bytes(buf.data(), buf.size()).sub(pos - sectorStart, m_inodeSize);
        const uint16_t type = slot.u16le(kInoMode) & kModeTypeMask;
        // Only live files: a directory always allocates, and a freed slot is no named file.
        if ((type == kModeFile || type == kModeSymlink) && slot.u16le(kInoLinks) != 0 && slot.u32le(kInoDtime) == 0) {
            acceptSlot(slot, inode, true);
            auto it = m_ctx.extTree.find(inode);
            if (it != m_ctx.extTree.end()) added = &it->second;
        }
    }
    if (!added) m_refused.insert(inode);
    return added;
}

void ExtAnalyser::parseDirData(const uint8_t* data, size_t length, uint64_t number, ExtEntry& dir) {
    if (m_slackOn)
        walkSlack(data, length, [&](uint32_t inode, uint8_t fileType, std::string_view raw) {
            m_deletedNames.push_back({inode, fileType, std::string(raw), number, NameOrigin::Slack});
        });
    uint64_t dotdot = 0;
    walkRecords(data, length, [&](uint32_t inode, uint8_t fileType, std::string_view raw) {
        std::string name = DecodeName(m_ctx, raw);
        if (name == "..") {
            dotdot = inode;
            return;
        }
        if (!IsEntryName(name)) return;
        ExtEntry* named = NamedEntry(m_ctx.extTree, inode, fileType, m_super.filetype);
        if (!named && !m_ctx.extTree.count(inode)) named = acceptNamedSlot(inode);
        if (!named) return;
        ExtEntry& e = *named;
        if (&e == &dir) return;
        if (dir.parentNumber == 0) dir.parentNumber = dotdot;
        if (e.linkState != kLinked) {
            e.name = std::move(name);
            e.parentNumber = number;
            e.linkState = kLinked;
            dir.children.push_back(&e);
            return;
        }
        // Every further name of a file is an entry of its own under its own directory;
        // directories appear once.
        if (IsDirKind(e.kind) || (e.parentNumber == number && e.name == name)) return;
        for (const ExtEntry* c : dir.children)
            if (c->name == name) return;  // the same record read twice
        ExtEntry copy = HardLinkCopy(e);
        copy.name = std::move(name);
        copy.parentNumber = number;
        copy.linkState = kLinked;
        auto [it, added] = m_ctx.extTree.emplace(kHardLinkKeyHigh | ++m_hardLinks, std::move(copy));
        if (added) dir.children.push_back(&it->second);
    });
}

void ExtAnalyser::addScannedDirBlocks() {
    const auto& blocks = m_ctx.device->scan.extDirBlocks;
    SetProgressRange(m_ctx.progress, static_cast<uint32_t>(blocks.size()));
    const uint64_t end = m_part.start + m_fsBytes;
    uint32_t n = 0;
    for (const auto& [offset, value] : blocks) {
        (void)value;
        if (Cancelled()) return;
        const uint64_t pos = static_cast<uint64_t>(offset);
        if (offset < 0 || pos <= m_part.start || pos >= end || end - pos < m_blockSize) continue;
        if (m_ctx.visitedBlocks.count(pos)) continue;
        std::fill(m_block.begin(), m_block.end(), 0);
        if (!readBlocks(m_block.data(), static_cast<uint32_t>(m_blockSize), pos)) continue;
        parseScannedDirBlock(m_block.data(), m_blockSize, ++n);
        SetProgressPos(m_ctx.progress, n);
    }
}

void ExtAnalyser::parseScannedDirBlock(const uint8_t* data, size_t length, uint32_t n) {
    uint64_t dirKey = kSyntheticKeyHigh | static_cast<uint32_t>(~n);
    uint64_t parent = 0;
    walkRecords(data, length, [&](uint32_t inode, uint8_t fileType, std::string_view raw) {
        std::string name = DecodeName(m_ctx, raw);
        if (name == ".") {
            // Inode 0 is no directory; keeping the synthetic key keeps key 0 free for the top level.
            if (inode != 0) dirKey = inode;
            return;
        }
        if (name == "..") {
            parent = inode;
            return;
        }
        if (!IsEntryName(name)) return;
        ExtEntry* named = NamedEntry(m_ctx.extTree, inode, fileType, m_super.filetype);
        if (!named) return;
        ExtEntry& e = *named;
        if (e.name.empty()) {
            e.name = std::move(name);
            if (e.parentNumber == 0) e.parentNumber = static_cast<uint32_t>(dirKey);
        }
        auto d = m_ctx.extTree.find(dirKey);
        if (d == m_ctx.extTree.end()) {
            ExtEntry holder;
            holder.kind = static_cast<uint8_t>(EntryKind::Dir);
            holder.name = fmt::format("#Child{}", n);
            holder.parentNumber = parent;
            holder.children.push_back(&e);
            m_ctx.extTree.emplace(dirKey, std::move(holder));
        } else if (e.linkState != kLinked && &d->second != &e) {
            d->second.children.push_back(&e);
            e.linkState = kLinked;
        }
    });
}

// Records hidden in the slack of a record's rec_len: a delete that merged a record into the one
// before it leaves its inode number and name there. Candidates are tried at 4-byte steps and
// must look like a record that fits where it lies.
template <class Visit>
void ExtAnalyser::walkSlack(const uint8_t* data, size_t length, Visit&& visit) {
    const uint64_t inodeCount = m_part.extraValue;
    for (size_t blockStart = 0; blockStart < length; blockStart += m_blockSize) {
        const size_t blockLen = std::min<size_t>(m_blockSize, length - blockStart);
        Bytes b(data + blockStart, blockLen);
        size_t p = 0;
        while (p + kDirRecordHead < blockLen) {
            uint32_t recLen = b.u16le(p + 4);
            if (m_blockSize == 65536 && (recLen == 0 || recLen == 65535)) recLen = 65536;
            const uint8_t nameLen = b.u8(p + 6);
            if (recLen < kDirRecordHead || recLen > blockLen - p || nameLen > recLen - kDirRecordHead) break;
            const size_t end = p + recLen;
            size_t q = p + ((kDirRecordHead + nameLen + 3) & ~size_t{3});
            while (q + kDirRecordHead < end) {
                const uint32_t inode = b.u32le(q);
                const uint16_t len = b.u16le(q + 4);
                const uint8_t n = b.u8(q + 6);
                const uint8_t type = b.u8(q + 7);
                bool ok = inode != 0 && (inodeCount == 0 || inode <= inodeCount) && n != 0 &&
                          kDirRecordHead + n <= end - q && len >= kDirRecordHead + n && len % 4 == 0 && len <= end - q &&
                          (m_super.filetype ? type >= kDirTypeFile && type <= kDirTypeMax : type == 0);
                if (ok) {
                    Bytes name = b.sub(q + kDirRecordHead, n);
                    for (size_t i = 0; i < name.size() && ok; ++i) ok = name.data()[i] != 0 && name.data()[i] != '/';
                    if (ok && !(n == 1 && name.data()[0] == '.') && !(n == 2 && name.data()[0] == '.' && name.data()[1] == '.')) {
                        visit(inode, type, std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
                        q += (kDirRecordHead + n + 3) & ~size_t{3};
                        continue;
                    }
                }
                q += 4;
            }
            p = end;
        }
    }
}

void ExtAnalyser::addBlocks(std::vector<BlockRun>& out, uint64_t logical, uint64_t physical, uint64_t count,
                            bool unwritten) {
    if (count == 0) return;
    if (!out.empty()) {
        BlockRun& last = out.back();
        if (last.unwritten == unwritten && last.logical + last.count == logical && last.physical + last.count == physical) {
            last.count += count;
            return;
        }
    }
    out.push_back({logical, physical, count, unwritten});
}

// Every data block of a file, from its extent tree or block map, with the metadata blocks
// fetched as the caller says (the journal's copies for a deleted file). Only blocks inside the
// file system and below the file's size are taken.
bool ExtAnalyser::mapFile(const ExtEntry& e, const FetchBlock& fetch, std::vector<BlockRun>& out) {
    out.clear();
    // A file holds no more blocks than the file system has.
    const uint64_t maxBlocks = std::min(CeilDiv(e.size, m_blockSize), m_fsBlocks);
    if (e.inlineContent || maxBlocks == 0) return true;
    if (e.usesExtents) {
        uint64_t budget = maxBlocks;
        return mapExtentNodes({e.extents.data(), e.extents.size()}, e.extentForm == kExtentLeafForm, kMaxExtentDepth, maxBlocks, fetch, out, budget);
    }
    uint64_t logical = 0;
    for (uint32_t b : e.direct) {
        if (logical >= maxBlocks) break;
        if (b != 0 && blockInRange(b)) addBlocks(out, logical, b, 1, false);
        ++logical;
    }
    const uint32_t roots[3] = {e.singleIndirect, e.doubleIndirect, e.tripleIndirect};
    for (unsigned level = 0; level < 3 && logical < maxBlocks; ++level)
        if (!mapPointers(roots[level], level, logical, maxBlocks, fetch, out)) return false;
    return true;
}

bool ExtAnalyser::mapExtentNodes(std::span<const ExtentRun> runs, bool leaf, unsigned depthLeft, uint64_t maxBlocks,
                                 const FetchBlock& fetch, std::vector<BlockRun>& out, uint64_t& budget) {
    for (const ExtentRun& r : runs) {
        if (Cancelled()) return false;
        if (leaf) {
            if (r.logicalBlock >= maxBlocks) continue;
            const uint64_t blocks = std::min<uint64_t>(ExtentBlocks(r.length), maxBlocks - r.logicalBlock);
            if (blocks == 0 || !blockInRange(r.physicalBlock, blocks) || blocks > budget) continue;
            budget -= blocks;
            addBlocks(out, r.logicalBlock, r.physicalBlock, blocks, ExtentUnwritten(r.length));
            continue;
        }
        if (depthLeft == 0 || !blockInRange(r.physicalBlock)) continue;
        std::vector<uint8_t> node;
        if (!fetch(r.physicalBlock, node)) continue;
        Bytes n(node.data(), node.size());
        const uint16_t entries = n.u16le(kEhEntries);
        const uint16_t depth = n.u16le(kEhDepth);
        if (depth >= depthLeft) continue;  // each level down is shallower, so no loop
        std::vector<ExtentRun> children;
        for (uint16_t i = 0; i < entries; ++i)
            children.push_back(
                DecodeExtentEntry(n.sub(kExtentHeaderBytes + i * kExtentEntryBytes, kExtentEntryBytes), depth == 0));
        if (!mapExtentNodes(children, depth == 0, depth, maxBlocks, fetch, out, budget)) return false;
    }
    return true;
}

bool ExtAnalyser::mapPointers(uint64_t block, unsigned level, uint64_t& logical, uint64_t maxBlocks,
                              const FetchBlock& fetch, std::vector<BlockRun>& out) {
    uint64_t span = 1;
    for (unsigned i = 0; i <= level; ++i) span *= m_blockSize / 4;
    std::vector<uint8_t> p;
    if (block == 0 || !blockInRange(block) || !fetch(block, p)) {
        logical += span;  // a hole, or a pointer block we cannot have
        return true;
    }
    Bytes b(p.data(), p.size());
    for (uint64_t i = 0; i < m_blockSize / 4 && logical < maxBlocks; ++i) {
        const uint32_t v = b.u32le(4 * i);
        if (level == 0) {
            if (v != 0) addBlocks(out, logical, v, 1, false);
            ++logical;
        } else if (!mapPointers(v, level - 1, logical, maxBlocks, fetch, out)) {
            return false;
        }
        if (Cancelled()) return false;
    }
    return true;
}

bool ExtAnalyser::usableNode(const std::vector<uint8_t>& node, bool extentNode) const {
    Bytes b(node.data(), node.size());
    if (extentNode) {
        const uint16_t entries = b.u16le(kEhEntries);
        return b.u16le(kEhMagic) == kExtentMagic && entries != 0 &&
               entries <= (m_blockSize - kExtentHeaderBytes) / kExtentEntryBytes && b.u16le(kEhDepth) < kMaxExtentDepth;
    }
    // A pointer block holds block numbers of this file system, at least one.
    bool any = false;
    for (uint64_t i = 0; i < m_blockSize / 4; ++i) {
        const uint32_t v = b.u32le(4 * i);
        if (v != 0 && !blockInRange(v)) return false;
        any |= v != 0;
    }
    return any;
}

// A metadata block as it was when the journal logged the inode in transaction sequence: the
// newest copy not after it; else the block on disk when it still makes a node (a file whose
// tree was not touched since); else the oldest later copy (a delete cuts trees down in steps).
bool ExtAnalyser::fetchAsOf(uint64_t block, uint32_t sequence, bool extentNode, std::vector<uint8_t>& out) {
    out.assign(m_blockSize, 0);
    const auto it = m_journal.copies.find(block);
    if (it != m_journal.copies.end())
        for (const ext::JournalCopy& c : it->second)
            if (!m_journal.newer(c.sequence, sequence) && ext::ReadJournalCopy(
                    [this](uint64_t n, uint8_t* o) { return readJournalBlock(n, o); }, c, out.data()) &&
                usableNode(out, extentNode))
                return true;
    if (readBlocks(out.data(), static_cast<uint32_t>(m_blockSize), blockPosition(block)) && usableNode(out, extentNode))
        return true;
    if (it != m_journal.copies.end())
        for (auto c = it->second.rbegin(); c != it->second.rend(); ++c)
            if (m_journal.newer(c->sequence, sequence) &&
                ext::ReadJournalCopy([this](uint64_t n, uint8_t* o) { return readJournalBlock(n, o); }, *c, out.data()) &&
                usableNode(out, extentNode))
                return true;
    return false;
}

bool ExtAnalyser::readJournalBlock(uint64_t n, uint8_t* out) {
    if (n >= m_journalCacheFirst && n - m_journalCacheFirst < m_journalCacheCount) {
        m_journalLast = n;
        std::memcpy(out, m_journalCache.data() + (n - m_journalCacheFirst) * m_blockSize, m_blockSize);
        return true;
    }
    auto it = std::upper_bound(m_journalMap.begin(), m_journalMap.end(), n,
                               [](uint64_t v, const BlockRun& r) { return v < r.logical; });
    if (it == m_journalMap.begin()) return false;
    --it;
    if (n - it->logical >= it->count) return false;
    // The log walk goes front to back: read ahead within the run, up to one chunk. Single
    // copies picked out of the log are read alone.
    const bool sequential = n == m_journalLast + 1;
    m_journalLast = n;
    const uint64_t count =
        sequential ? std::min<uint64_t>(it->count - (n - it->logical), kChunkBytes / m_blockSize) : 1;
    m_journalCache.resize(count * m_blockSize);
    const uint64_t pos = blockPosition(it->physical + (n - it->logical));
    if (!readBlocks(m_journalCache.data(), static_cast<uint32_t>(count * m_blockSize), pos)) {
        m_journalCacheCount = 0;
        return false;
    }
    m_journalCacheFirst = n;
    m_journalCacheCount = count;
    std::memcpy(out, m_journalCache.data(), m_blockSize);
    return true;
}

// The journal of the superblock's journal inode (an external journal device is not read).
bool ExtAnalyser::openJournal() {
    const uint64_t number = m_part.metadataCount;
    if (number == 0) return false;
    std::vector<BlockRun> runs;
    FetchBlock onDisk = [this](uint64_t block, std::vector<uint8_t>& out) {
        out.assign(m_blockSize, 0);
        return readBlocks(out.data(), static_cast<uint32_t>(m_blockSize), blockPosition(block));
    };
    auto it = m_ctx.extTree.find(number);
    if (it != m_ctx.extTree.end() && IsFileKind(it->second.kind)) mapFile(it->second, onDisk, runs);
    // A journal inode lost with its table block: the superblock keeps a copy of its block map.
    if (runs.empty() && m_super.journalBackup.size() == kSbJournalBlocksBytes) {
        std::vector<uint8_t> slot(kGoodOldInodeBytes, 0);
        Bytes backup(m_super.journalBackup.data(), m_super.journalBackup.size());
        const uint32_t sizeHigh = backup.u32le(kInoBlockBytes), sizeLo = backup.u32le(kInoBlockBytes + 4);
        const bool extents = backup.u16le(0) == kExtentMagic;
        auto put = [&](uint64_t at, uint64_t v, unsigned n) {
            for (unsigned i = 0; i < n; ++i) slot[at + i] = static_cast<uint8_t>(v >> (8 * i));
        };
        put(kInoMode, kModeFile | 0600, 2);
        put(kInoLinks, 1, 2);
        put(kInoSizeLo, sizeLo, 4);
        put(kInoSizeHigh, sizeHigh, 4);
        put(kInoFlags, extents ? kFlagExtents : 0, 4);
        std::memcpy(slot.data() + kInoBlock, backup.data(), kInoBlockBytes);
        ExtEntry e;
        if (decodeSlot(Bytes(slot.data(), slot.size()), number, true, e)) mapFile(e, onDisk, runs);
    }
    if (runs.empty()) return false;
    // The log is believed as far as the inode maps blocks, never past its block count.
    std::sort(runs.begin(), runs.end(), [](const BlockRun& a, const BlockRun& b) { return a.logical < b.logical; });
    uint64_t blocks = 0;
    for (const BlockRun& r : runs) blocks += r.count;
    m_journalMap = std::move(runs);
    if (!ext::ParseJournal([this](uint64_t n, uint8_t* out) { return readJournalBlock(n, out); }, blocks,
                           static_cast<uint32_t>(m_blockSize), m_journal))
        return false;
    if (m_journal.rejectedBlocks != 0 || m_journal.rejectedTransactions != 0)
        SendLog(m_ctx.log, "Journal",
                fmt::format("{} transactions read, {} dropped (no commit or a wrong checksum), {} block copies written over",
                            m_journal.transactions, m_journal.rejectedTransactions, m_journal.rejectedBlocks),
                static_cast<uint8_t>(LogLevel::Information));
    return true;
}

bool ExtAnalyser::blockInUse(uint64_t block) {
    const uint64_t blocksPerGroup = m_groupBytes / m_blockSize;
    const uint64_t first = m_super.firstDataBlock;
    if (block < first || blocksPerGroup == 0) return true;
    const uint64_t group = (block - first) / blocksPerGroup;
    if (group >= m_ctx.groups.size()) return true;
    auto it = m_bitmaps.find(group);
    if (it == m_bitmaps.end()) {
        std::vector<uint8_t> bits;
        const GroupLocation& g = m_ctx.groups[group];
        // A group whose bitmap was never written holds nothing but its own metadata.
        if (!(m_super.groupFlags && (g.flags & kBgBlockUninit)) && blockInRange(g.blockBitmap)) {
            bits.assign(m_blockSize, 0);
            if (!readBlocks(bits.data(), static_cast<uint32_t>(m_blockSize), blockPosition(g.blockBitmap))) bits.clear();
            auto logged = m_journal.copies.find(g.blockBitmap);
            if (logged != m_journal.copies.end())
                for (const ext::JournalCopy& c : logged->second)
                    if (m_journal.pending(c.sequence)) {
                        bits.assign(m_blockSize, 0);
                        if (!ext::ReadJournalCopy([this](uint64_t n, uint8_t* o) { return readJournalBlock(n, o); }, c,
                                                  bits.data()))
                            bits.clear();
                        break;
                    }
        }
        it = m_bitmaps.emplace(group, std::move(bits)).first;
    }
    if (it->second.empty()) return false;
    const uint64_t bit = (block - first - group * blocksPerGroup) / m_super.clusterRatio;
    return bit / 8 < it->second.size() && (it->second[bit / 8] >> (bit % 8) & 1) != 0;
}

// For every inode free or deleted in the live table: the newest journal copy of its table
// block in which it held a file with a size and data, whose blocks are then mapped as they were.
void ExtAnalyser::recoverJournalInodes() {
    const uint64_t perGroup = m_tableBytes / m_inodeSize;
    const uint64_t perBlock = m_blockSize / m_inodeSize;
    const uint64_t tableBlocks = CeilDiv(m_tableBytes, m_blockSize);
    if (perGroup == 0 || perBlock == 0) return;
    std::map<uint64_t, uint64_t> tableStarts;  // first block -> group
    for (uint64_t g = 0; g < m_ctx.groups.size(); ++g)
        if (blockInRange(m_ctx.groups[g].inodeTable, tableBlocks)) tableStarts.emplace(m_ctx.groups[g].inodeTable, g);
    auto reader = [this](uint64_t n, uint8_t* out) { return readJournalBlock(n, out); };

    struct Candidate {
        ExtEntry entry;
        uint32_t sequence = 0;
    };
    std::map<uint64_t, Candidate> found;
    std::set<uint64_t> liveInLog;
    std::vector<uint8_t> live(m_blockSize), copy(m_blockSize);
    for (const auto& [block, copies] : m_journal.copies) {
        if (Cancelled()) return;
        auto t = tableStarts.upper_bound(block);
        if (t == tableStarts.begin()) continue;
        --t;
        if (block - t->first >= tableBlocks) continue;
        const uint64_t firstNumber = t->second * perGroup + (block - t->first) * perBlock + 1;
        if (!readBlocks(live.data(), static_cast<uint32_t>(m_blockSize), blockPosition(block))) continue;
        // A log not yet written back is newer than the table: its newest pending copy is the
        // table block as it is.
        std::vector<uint8_t> onDisk;
        for (const ext::JournalCopy& c : copies)
            if (m_journal.pending(c.sequence)) {
                onDisk = live;
                if (!ext::ReadJournalCopy(reader, c, live.data())) live = onDisk;
                break;
            }
        std::vector<uint64_t> wanted;
        for (uint64_t i = 0; i < perBlock && (block - t->first) * perBlock + i < perGroup; ++i) {
            // The reserved inodes (root, journal, resize inode...) are no deleted files, even
            // when their slot was wiped.
            if (firstNumber + i < kFirstOrdinaryInode || firstNumber + i == m_part.metadataCount) continue;
            Bytes slot(live.data() + i * m_inodeSize, m_inodeSize);
            // Free: never used, or deleted (no links). A slot in use now belongs to a live file,
            // whatever an older copy held; one in use only in the log is a live file the table
            // does not show yet, offered from its copy.
            const bool changed = !onDisk.empty() && std::memcmp(onDisk.data() + i * m_inodeSize,
                                                                live.data() + i * m_inodeSize, m_inodeSize) != 0;
            if (slot.u16le(kInoMode) != 0 && slot.u16le(kInoLinks) != 0) {
                if (changed) {
                    liveInLog.insert(firstNumber + i);
                    wanted.push_back(i);
                }
                continue;
            }
            if (changed) {
                // Deleted in the log: the table's entry is out of date.
                auto stale = m_ctx.extTree.find(firstNumber + i);
                if (stale != m_ctx.extTree.end() && !IsDeletedKind(stale->second.kind) && stale->second.kind != 5) {
                    stale->second.kind = static_cast<uint8_t>(IsDirKind(stale->second.kind) ? EntryKind::DeletedDir
                                                                                              : EntryKind::DeletedFile);
                    stale->second.source = static_cast<uint8_t>(DeletedSource::Journal);
                }
            }
            auto e = m_ctx.extTree.find(firstNumber + i);
            // A deleted inode that still maps its data needs no copy.
            if (e != m_ctx.extTree.end() && e->second.size != 0 &&
                (!e->second.extents.empty() || e->second.direct[0] != 0 || e->second.singleIndirect != 0))
                continue;
            wanted.push_back(i);
        }
        if (wanted.empty()) continue;
        for (const ext::JournalCopy& c : copies) {
            if (!ext::ReadJournalCopy(reader, c, copy.data())) continue;
            for (uint64_t i : wanted) {
                const uint64_t number = firstNumber + i;
                if (found.count(number)) continue;
                Bytes slot(copy.data() + i * m_inodeSize, m_inodeSize);
                const uint16_t type = slot.u16le(kInoMode) & kModeTypeMask;
                if (type != kModeFile && type != kModeDir && type != kModeSymlink) continue;
                ExtEntry e;
                if (!decodeSlot(slot, number, true, e)) continue;
                // A live file from the log is taken as its newest copy has it, empty or not.
                if (liveInLog.count(number)) {
                    if (IsDeletedKind(e.kind) || (slot.u16le(kInoMode) == 0)) continue;
                    found.emplace(number, Candidate{std::move(e), c.sequence});
                    continue;
                }
                if (e.size == 0) continue;
                const bool mapped = e.inlineContent || !e.extents.empty() || e.direct[0] != 0 || e.singleIndirect != 0 ||
                                    e.doubleIndirect != 0 || e.tripleIndirect != 0;
                if (!mapped) continue;
                found.emplace(number, Candidate{std::move(e), c.sequence});
            }
        }
    }

    // Newest first: where two recovered files claim one block, the later owner keeps it.
    std::vector<std::pair<uint64_t, Candidate*>> order;
    for (auto& [number, c] : found) order.emplace_back(number, &c);
    std::stable_sort(order.begin(), order.end(),
                     [&](const auto& a, const auto& b) { return m_journal.newer(a.second->sequence, b.second->sequence); });
    std::map<uint64_t, uint64_t> claimed;  // first block -> end
    uint64_t budget = 2 * m_fsBlocks + 1024;
    auto isClaimed = [&](uint64_t block) {
        auto it = claimed.upper_bound(block);
        return it != claimed.begin() && std::prev(it)->second > block;
    };
    for (auto& [number, cand] : order) {
        if (Cancelled()) return;
        ExtEntry& e = cand->entry;
        const uint32_t sequence = cand->sequence;
        Recovered rec{number, 0, 0};
        const bool live = liveInLog.count(number) != 0;
        if (!e.inlineContent) {
            std::vector<BlockRun> runs;
            const bool extents = e.usesExtents != 0;
            mapFile(e, [&](uint64_t block, std::vector<uint8_t>& out) { return fetchAsOf(block, sequence, extents, out); },
                    runs);
            if (runs.empty()) continue;
            // Blocks the live file system (or a newer recovered file) uses now hold something
            // else: they are left out and said so, never passed off as this file's.
            std::vector<BlockRun> kept;
            for (const BlockRun& r : runs) {
                // Real recovered files own distinct blocks; copies claiming far more than the
                // file system holds are damage, and checking them all would never end.
                if (r.count > budget) {
                    SendLog(m_ctx.log, "warning",
                            fmt::format("Journal: the inode copies claim more blocks than the file system has; "
                                        "recovery stopped after {} files",
                                        m_recovered.size()),
                            static_cast<uint8_t>(LogLevel::Warning));
                    return;
                }
                budget -= r.count;
                for (uint64_t i = 0; i < r.count; ++i) {
                    const uint64_t b = r.physical + i;
                    ++rec.blocks;
                    // A live file from the log owns its blocks; the bitmap says so too.
                    if (!live && (blockInUse(b) || isClaimed(b))) {
                        ++rec.inUse;
                        continue;
                    }
                    addBlocks(kept, r.logical + i, b, 1, r.unwritten);
                }
            }
            for (const BlockRun& r : kept) {
                auto [it, added] = claimed.emplace(r.physical, r.physical + r.count);
                if (!added) it->second = std::max(it->second, r.physical + r.count);
            }
            e.extents.clear();
            for (const BlockRun& r : kept)
                for (uint64_t done = 0; done < r.count;) {
                    const uint64_t most = r.unwritten ? kUnwrittenExtentBase - 1 : kUnwrittenExtentBase;
                    const uint64_t n = std::min<uint64_t>(most, r.count - done);
                    e.extents.push_back({static_cast<uint32_t>(r.logical + done), r.physical + done,
                                         static_cast<uint16_t>(r.unwritten ? kUnwrittenExtentBase + n : n)});
                    done += n;
                }
            e.usesExtents = 1;
            e.extentForm = kExtentLeafForm;
            std::memset(e.direct, 0, sizeof e.direct);
            e.singleIndirect = e.doubleIndirect = e.tripleIndirect = 0;
        }
        if (live)
            e.kind = static_cast<uint8_t>(IsDirKind(e.kind) ? EntryKind::Dir : EntryKind::File);
        else
            e.kind = static_cast<uint8_t>(IsDirKind(e.kind) ? EntryKind::DeletedDir : EntryKind::DeletedFile);
        e.source = static_cast<uint8_t>(DeletedSource::Journal);
        e.recoveryNotes = rec.inUse != 0 ? kNoteBlocksReused : 0;
        auto [it, added] = m_ctx.extTree.try_emplace(number, std::move(e));
        if (!added) {
            // The live slot's entry keeps its place in the tree; what the copy knew replaces
            // what the delete wiped.
            ExtEntry& old = it->second;
            ExtEntry& now = e;
            if (live) {
                // Another file than the table's took the inode in the log: the names the stale
                // records gave it are not its own.
                if (old.linkState == kLinked) {
                    auto parent = m_ctx.extTree.find(old.parentNumber);
                    if (parent != m_ctx.extTree.end()) std::erase(parent->second.children, &old);
                }
                old.name.clear();
                old.parentNumber = 0;
                old.linkState = 0;
            }
            now.name = std::move(old.name);
            now.parentNumber = old.parentNumber;
            now.linkState = old.linkState;
            now.children = std::move(old.children);
            now.filterMark = old.filterMark;
            old = std::move(now);
        }
        m_recovered.push_back(rec);
    }
}

uint64_t ExtAnalyser::dirBlockOwner(uint64_t block) const {
    auto it = m_dirBlockOwners.upper_bound(block);
    if (it == m_dirBlockOwners.begin()) return 0;
    --it;
    return block - it->first < it->second.count ? it->second.owner : 0;
}

// Directory data of a deleted directory or an old copy: every record and every record in the
// slack names a deleted inode, where the inode is one.
void ExtAnalyser::parseDeletedDirData(const uint8_t* data, size_t length, uint64_t owner, NameOrigin origin) {
    for (size_t blockStart = 0; blockStart < length; blockStart += m_blockSize) {
        const size_t blockLen = std::min<size_t>(m_blockSize, length - blockStart);
        const uint8_t* block = data + blockStart;
        Bytes b(block, blockLen);
        // A directory block is covered by its records exactly; anything else is no directory.
        size_t p = 0;
        bool covered = false;
        while (p + kDirRecordHead <= blockLen) {
            uint32_t recLen = b.u16le(p + 4);
            if (m_blockSize == 65536 && (recLen == 0 || recLen == 65535)) recLen = 65536;
            if (recLen < kDirRecordHead || recLen % 4 != 0 || recLen > blockLen - p ||
                b.u8(p + 6) > recLen - kDirRecordHead)
                break;
            p += recLen;
            if (p == blockLen) covered = true;
        }
        if (!covered) continue;
        uint64_t dir = owner;
        if (b.u8(6) == 1 && b.u8(kDirRecordHead) == '.' && b.u32le(0) != 0) {
            dir = b.u32le(0);
            const uint64_t dotdotAt = b.u16le(4);
            if (b.u8(dotdotAt + 6) == 2 && b.matches(dotdotAt + kDirRecordHead, "..")) {
                auto d = m_ctx.extTree.find(dir);
                if (d != m_ctx.extTree.end() && IsDeletedKind(d->second.kind) && d->second.parentNumber == 0 &&
                    b.u32le(dotdotAt) != dir)
                    d->second.parentNumber = b.u32le(dotdotAt);
            }
        }
        walkRecords(block, blockLen, [&](uint32_t inode, uint8_t fileType, std::string_view raw) {
            if (inode != 0) m_deletedNames.push_back({inode, fileType, std::string(raw), dir, origin});
        });
        if (m_slackOn)
            walkSlack(block, blockLen, [&](uint32_t inode, uint8_t fileType, std::string_view raw) {
                m_deletedNames.push_back(
                    {inode, fileType, std::string(raw), dir, origin == NameOrigin::Journal ? origin : NameOrigin::Slack});
            });
    }
}

// Directory blocks the journal holds, newest copy first: the names and parents of files
// deleted since.
void ExtAnalyser::nameFromJournalDirectories() {
    auto reader = [this](uint64_t n, uint8_t* out) { return readJournalBlock(n, out); };
    const uint64_t tableBlocks = CeilDiv(m_tableBytes, m_blockSize);
    std::set<uint64_t> tables;
    for (const GroupLocation& g : m_ctx.groups) tables.insert(g.inodeTable);
    auto inTable = [&](uint64_t block) {
        auto t = tables.upper_bound(block);
        return t != tables.begin() && block - *std::prev(t) < tableBlocks;
    };
    // In log order, so the copies are read front to back; names keep the order newest first.
    struct Pick {
        uint64_t journalBlock;
        uint64_t fsBlock;
        const ext::JournalCopy* copy;
    };
    std::vector<Pick> picks;
    for (const auto& [block, copies] : m_journal.copies) {
        if (inTable(block)) continue;
        for (const ext::JournalCopy& c : copies) picks.push_back({c.journalBlock, block, &c});
    }
    std::sort(picks.begin(), picks.end(), [](const Pick& a, const Pick& b) { return a.journalBlock < b.journalBlock; });
    std::vector<std::pair<uint32_t, size_t>> order;  // age, index of the names it gave
    std::vector<DeletedName> names;
    std::vector<uint8_t> copy(m_blockSize);
    std::vector<DeletedName> saved = std::move(m_deletedNames);
    for (const Pick& p : picks) {
        if (Cancelled()) break;
        if (!ext::ReadJournalCopy(reader, *p.copy, copy.data())) continue;
        m_deletedNames.clear();
        parseDeletedDirData(copy.data(), copy.size(), dirBlockOwner(p.fsBlock), NameOrigin::Journal);
        for (DeletedName& n : m_deletedNames) {
            n.pending = m_journal.pending(p.copy->sequence);
            order.emplace_back(m_journal.age(p.copy->sequence), names.size());
            names.push_back(std::move(n));
        }
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    m_deletedNames = std::move(saved);
    for (const auto& [age, i] : order) m_deletedNames.push_back(std::move(names[i]));
}

// The blocks of directories recovered from the journal, where nothing reuses them.
void ExtAnalyser::nameFromDeletedDirectories() {
    for (const Recovered& r : m_recovered) {
        if (Cancelled()) return;
        auto it = m_ctx.extTree.find(r.number);
        if (it == m_ctx.extTree.end() || !IsDirKind(it->second.kind)) continue;
        for (const ExtentRun& run : it->second.extents) {
            if (ExtentUnwritten(run.length)) continue;
            m_dirBlockOwners.emplace(run.physicalBlock, DirRun{ExtentBlocks(run.length), r.number});
            for (uint64_t i = 0; i < ExtentBlocks(run.length); ++i) {
                const uint64_t pos = blockPosition(run.physicalBlock + i);
                if (!m_ctx.visitedBlocks.insert(pos).second) continue;
                std::fill(m_block.begin(), m_block.end(), 0);
                if (!readBlocks(m_block.data(), static_cast<uint32_t>(m_blockSize), pos)) continue;
                parseDeletedDirData(m_block.data(), m_blockSize, r.number, NameOrigin::DeletedDir);
            }
        }
    }
}

// A deleted entry takes the first name found for it: live slack and the directory blocks of
// deleted directories (the last state), then journal copies newest first.
void ExtAnalyser::applyDeletedNames() {
    std::stable_sort(m_deletedNames.begin(), m_deletedNames.end(), [](const DeletedName& a, const DeletedName& b) {
        auto rank = [](NameOrigin o) { return o == NameOrigin::Journal ? 1 : 0; };
        return rank(a.origin) < rank(b.origin);
    });
    for (DeletedName& n : m_deletedNames) {
        auto it = m_ctx.extTree.find(n.inode);
        if (it == m_ctx.extTree.end()) {
            addNameOnly(n);
            continue;
        }
        ExtEntry& e = it->second;
        // Live entries no live record names take a name only from the log's pending copies,
        // which are the directories as they are now.
        const bool fromLog = e.source == static_cast<uint8_t>(DeletedSource::Journal);
        if ((!IsDeletedKind(e.kind) && !fromLog && !n.pending) || !e.name.empty() || e.linkState == kLinked) continue;
        if (!TypeAgrees(n.fileType, e.kind, m_super.filetype)) continue;
        std::string name = DecodeName(m_ctx, n.raw);
        if (!IsEntryName(name)) continue;
        e.name = std::move(name);
        if (n.dir != 0 && n.dir != n.inode) e.parentNumber = n.dir;
    }
    m_deletedNames.clear();
}

// A deleted name whose inode is gone from the table and from the journal: the name and its
// place are all that is left, and the entry says so. Only where the record tells the kind and
// the inode is not in use by a file now.
void ExtAnalyser::addNameOnly(const DeletedName& n) {
    if (!m_super.filetype || n.inode < kFirstOrdinaryInode) return;
    if (n.fileType != kDirTypeFile && n.fileType != kDirTypeDir && n.fileType != kDirTypeSymlink) return;
    const uint64_t perGroup = m_tableBytes / m_inodeSize;
    const uint64_t inodeCount = m_part.extraValue;
    if (perGroup == 0 || (inodeCount != 0 && n.inode > inodeCount)) return;
    const uint64_t group = (n.inode - 1) / perGroup, index = (n.inode - 1) % perGroup;
    if (group >= m_ctx.groups.size() || !blockInRange(m_ctx.groups[group].inodeTable, CeilDiv(m_tableBytes, m_blockSize)))
        return;
    const uint64_t pos = blockPosition(m_ctx.groups[group].inodeTable) + index * m_inodeSize;
    const uint64_t sectorStart = pos / m_sectorSize * m_sectorSize;
    const uint64_t length = CeilDiv(pos + m_inodeSize - sectorStart, m_sectorSize) * m_sectorSize;
    std::vector<uint8_t> buf(length, 0);
    if (ReadDevice(m_dev, buf.data(), static_cast<uint32_t>(length), sectorStart) != length) return;
    Bytes slot = Bytes(buf.data(), buf.size()).sub(pos - sectorStart, m_inodeSize);
    if (slot.u16le(kInoMode) != 0 && slot.u16le(kInoLinks) != 0) return;
    std::string name = DecodeName(m_ctx, n.raw);
    if (!IsEntryName(name)) return;
    ExtEntry e;
    e.kind = static_cast<uint8_t>(n.fileType == kDirTypeDir ? EntryKind::DeletedDir : EntryKind::DeletedFile);
    e.name = std::move(name);
    if (n.dir != 0 && n.dir != n.inode) e.parentNumber = n.dir;
    e.source = static_cast<uint8_t>(n.origin == NameOrigin::Slack ? DeletedSource::Slack : DeletedSource::Journal);
    e.recoveryNotes = kNoteNameOnly;
    m_ctx.extTree.emplace(n.inode, std::move(e));
}

void ExtAnalyser::recoverFromJournal() {
    if (m_ctx.sourceEnabled(DeletedSource::Journal) && openJournal()) {
        recoverJournalInodes();
        nameFromDeletedDirectories();
        nameFromJournalDirectories();
    }
    applyDeletedNames();
    for (const Recovered& r : m_recovered) {
        if (r.inUse == 0) continue;
        const ExtEntry& e = m_ctx.extTree.at(r.number);
        SendLog(m_ctx.log, "warning",
                fmt::format("Journal: deleted inode {}{}{}: {} of its {} blocks now belong to other files; "
                            "they are left out (saved as zeros)",
                            r.number, e.name.empty() ? "" : " ", e.name, r.inUse, r.blocks),
                static_cast<uint8_t>(LogLevel::Warning));
    }
    m_journalCache = {};
    m_bitmaps.clear();
}

bool ExtAnalyser::run() {
    ResetExtState(m_ctx);
    if (!checkRecord()) {
        LogNotLinuxPartition(m_ctx.log, "waring", static_cast<uint8_t>(LogLevel::Warning));
        return false;
    }
    m_chunk.assign(kChunkBytes, 0);
    m_block.assign(m_blockSize, 0);
    m_slackOn = m_ctx.sourceEnabled(DeletedSource::Slack);
    if (m_ctx.repairParse())
        computeGroupList();
    else
        readDescriptorTable();

    const uint8_t origin = m_part.originCode;
    const bool scanned = origin == static_cast<uint8_t>(OriginCode::ScannedCopy);
    if (origin == static_cast<uint8_t>(OriginCode::PartitionTable) ||
        origin == static_cast<uint8_t>(OriginCode::QuickScan) || scanned) {
        // Out of memory (an image claiming more than this machine holds) ends the reading, not
        // the program: what was found is still assembled and shown.
        try {
            if (!Cancelled()) readInodeTables();
            if (scanned && !Cancelled()) locateScannedTables();
            if (!Cancelled()) readDirectories();
            if (scanned && !Cancelled()) addScannedDirBlocks();
            if (!Cancelled()) recoverFromJournal();
        } catch (const std::bad_alloc&) {
            m_chunk = {};
            m_tableBlocksRead.clear();
            SendLog(m_ctx.log, "error",
                    fmt::format("Ext: out of memory after {} entries; the analysis keeps what it found", m_ctx.extTree.size()),
                    static_cast<uint8_t>(LogLevel::Error));
        }
        AssembleExtTree(m_ctx);
    }
    m_ctx.visitedBlocks.clear();
    return true;
}

}  // namespace

bool AnalyseExt(AnalysisContext& ctx, DeviceHandle& device) {
    if (!ctx.partition || !ctx.device) return false;
    ExtAnalyser analyser(ctx, device);
    return analyser.run();
}

}  // namespace quendra
