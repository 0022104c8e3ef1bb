// What the phases of the Ext2/3/4 analysis share: the analyser, whose phases each live in a
// file of their own (ExtGroups, ExtInodes, ExtDirectories, ExtDeleted, ExtAnalysis), and the
// directory record walks that live and deleted directories both use.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Bytes.h"
#include "fs/Analysis.h"
#include "fs/EntryTree.h"
#include "formats/ExtFormat.h"
#include "fs/ext/ExtJournal.h"

namespace quendra::ext {

inline constexpr uint32_t kChunkBytes = 0x200000;  // inode tables and long directory runs are read in 2 MiB pieces
inline constexpr uint64_t kFirstOrdinaryInode = 11;  // below it: reserved inodes (root, journal, resize...)

inline uint64_t CeilDiv(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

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
        uint32_t sequence = 0;  // the transaction of a journal copy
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
        uint64_t key = 0;     // its key in the tree: the inode number, or a version's own key
        uint32_t sequence = 0;  // the transaction of the copy
        uint32_t generation = 0;
        bool version = false;   // an earlier state the log remembers beside the inode's own entry
    };
    std::vector<Recovered> m_recovered;
    // One file an inode number held, as the log knows it: its generation and the oldest
    // transaction that logged it, which tells whose a logged name is.
    struct Incarnation {
        uint32_t generation = 0;
        uint32_t firstSequence = 0;
        bool live = false;  // the file the live table holds
    };
    std::map<uint64_t, std::vector<Incarnation>> m_incarnations;  // inodes with versions only
    uint64_t m_versionsOffered = 0, m_versionsPartly = 0, m_versionsSkipped = 0, m_zeroSkipped = 0;
    bool readsAsZeros(const std::vector<BlockRun>& runs);
    void nameVersions();
    std::map<uint64_t, std::vector<uint8_t>> m_bitmaps;  // group -> block bitmap (empty: all free)
};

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

// Whether the file type a directory record gives agrees with the kind of the entry its inode made.
inline bool TypeAgrees(uint8_t fileType, uint8_t kind, bool filetype) {
    // Without the filetype feature records carry 0: the inode alone tells the kind.
    if (!filetype || fileType == kDirTypeUnknown) return fileType == kDirTypeUnknown;
    if (fileType == kDirTypeFile || fileType == kDirTypeSymlink)
        return kind == static_cast<uint8_t>(EntryKind::File) || kind == static_cast<uint8_t>(EntryKind::DeletedFile);
    if (fileType == kDirTypeDir) return IsDirKind(kind);
    return false;
}

}  // namespace quendra::ext
