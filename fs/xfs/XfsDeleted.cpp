#include "fs/xfs/XfsDeleted.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "fs/EntryTree.h"

namespace quendra::xfs {

namespace {

// A freed inode's leftover B+tree root could name any number of blocks; beyond this it is
// noise, not a file.
constexpr size_t kMaxRecoveredExtents = 1u << 16;
// Logical offsets of a file's blocks stay below 2^54 blocks (the extent record's field).
constexpr uint64_t kMaxLogicalBlock = 1ull << 54;
// Bounds the climb through recovered parents, which could otherwise circle forever when damaged
// names form a loop that does not include the starting entry.
constexpr size_t kMaxParentSteps = 4096;

// Free extents of the file system by AG-encoded start block, from the free-space B+trees.
class FreeSpace {
public:
    // The range test subtracts instead of adding, so a damaged start and count cannot wrap around
    // 32 bits. The key puts the group number above the block bits: with agBlockLog 16, block 5 of
    // group 2 becomes 131077.
    void add(const Geometry& g, uint64_t ag, uint32_t start, uint32_t count) {
        if (count == 0 || start >= g.agBlocks || count > g.agBlocks - start) return;
        uint64_t fsb = (ag << g.agBlockLog) | start;
        auto [it, inserted] = m_runs.emplace(fsb, count);
        // The same start can arrive twice, since a second tree may be walked after the first one
        // failed part way; the longer run is kept.
        if (!inserted) it->second = std::max<uint64_t>(it->second, count);
    }
    // True only if one free run covers the whole range. With a run of 20 blocks at 100, asking for
    // 10 at 110 succeeds and 11 at 110 fails.
    bool contains(uint64_t fsb, uint64_t count) const {
        auto it = m_runs.upper_bound(fsb);
        if (it == m_runs.begin()) return false;
        --it;
        return fsb >= it->first && fsb + count <= it->first + it->second;
    }

private:
    std::map<uint64_t, uint64_t> m_runs;
};

// Blocks given to a recovered file already: a later (older) candidate cannot have them too.
class Claims {
public:
    // Looking at the nearest run that starts before the end of the range is enough, because
    // claimed runs never overlap each other. With 100 to 119 claimed, 10 blocks at 90 only touch
    // the run and pass, while one block at 119 collides.
    bool overlaps(uint64_t fsb, uint64_t count) const {
        auto it = m_runs.lower_bound(fsb + count);
        if (it == m_runs.begin()) return false;
        --it;
        return it->first + it->second > fsb;
    }
    // Call it only after overlaps() returned false for the same range; that keeps the runs
    // disjoint, which the single lookup there relies on.
    void add(uint64_t fsb, uint64_t count) { m_runs.emplace(fsb, count); }

private:
    std::map<uint64_t, uint64_t> m_runs;
};

// A deleted inode as one source described it, before its blocks are checked against free space and
// other candidates.
struct Candidate {
    uint64_t ino = 0;
    DeletedSource source = DeletedSource::None;
    bool dir = false;
    // False when the size was worked out from the last extent; build() then marks the entry with a
    // note.
    bool sizeExact = false;
    int64_t mtime = 0, ctime = 0;
    uint32_t mtimeNs = 0, ctimeNs = 0;
    uint64_t size = 0;
    std::vector<Extent> extents;
};

// The best name seen so far for one inode number. Names from the log carry rank 2 and their lsn;
// names from directory blocks on disk carry rank 1 and lsn 0.
struct NameChoice {
    uint64_t dirIno = 0;
    std::string name;
    int rank = 0;       // logged short-form directory 2, freed block entry 1
    uint64_t lsn = 0;
};

class Recovery {
public:
    Recovery(AnalysisContext& ctx, Reader& reader, const Geometry& g, uint64_t rootKey)
        : m_ctx(ctx), m_reader(reader), m_g(g), m_rootKey(rootKey) {}

    void run(const std::vector<DeletedName>& freedNames);

private:
    void readFreeSpace();
    void readLog();
    void readInodeChunks();
    void readLeftoverInodes();
    bool allocated(uint64_t ino, bool& known) const;
    bool intactCandidate(uint64_t ino, const Inode& inode, Candidate& out);
    void readInodeByNumber(uint64_t ino);
    bool leftoverCandidate(uint64_t ino, Candidate& out);
    bool validExtents(std::vector<Extent>& extents) const;
    bool isLiveInode(uint64_t ino);
    void readDeletedDirBlocks(const Candidate& dir);
    void addCandidate(Candidate&& c);
    void offerName(uint64_t dirIno, uint64_t ino, bool lowHalfOnly, const std::string& name, int rank, uint64_t lsn);
    void offerDeferredNames();
    uint64_t completeNumber(uint64_t dirIno, uint64_t low) const;
    void build();
    bool inodeValid(uint64_t ino) const { return ino != 0 && m_g.inodePosition(ino) != kBadPosition; }

    AnalysisContext& m_ctx;
    Reader& m_reader;
    const Geometry& m_g;
    uint64_t m_rootKey;
    FreeSpace m_free;
    std::vector<bool> m_agFreeKnown;
    std::vector<bool> m_agInodesKnown;
    struct Chunk {
        uint64_t freeMask;
        // One bit for each four inodes of the chunk; a set bit means that those inodes have no
        // blocks behind them.
        uint16_t holes;
    };
    std::map<uint64_t, Chunk> m_chunks;  // allocated inode chunks by first inode number
    std::vector<uint64_t> m_freedInChunks;
    std::map<uint64_t, Candidate> m_candidates;  // by inode number
    // Candidates numbered 2^32 and above by their low half, to complete a freed entry's number.
    std::unordered_multimap<uint32_t, uint64_t> m_highCandidates;
    // Freed entries that kept only the low half of their number, met before every candidate
    // of the log and the inode chunks was known: completed once they are.
    struct HalfName {
        uint64_t dirIno, low;
        std::string name;
        int rank;
        uint64_t lsn;
    };
    std::vector<HalfName> m_deferredNames;
    bool m_candidatesKnown = false;
    std::map<uint64_t, NameChoice> m_names;
    std::map<uint64_t, uint64_t> m_loggedLsn;  // lsn of the copy a log candidate came from
};

// Cuts the list in place to its leading good records and returns whether one is left. Callers that
// accept an empty list ignore the result and use only the trimming.
bool Recovery::validExtents(std::vector<Extent>& extents) const {
    // Records past the first one that cannot be are stale bytes: the file ends before it.
    size_t good = 0;
    uint64_t nextLogical = 0;
    for (const Extent& e : extents) {
        uint64_t ag = e.block >> m_g.agBlockLog;
        // The low agBlockLog bits are the block within the group. They can hold values beyond the
        // group's real length, hence the separate check against agBlocks.
        uint64_t agBlock = e.block & ((1ull << m_g.agBlockLog) - 1);
        if (e.count == 0 || ag >= m_g.agCount || agBlock >= m_g.agBlocks || e.count > m_g.agBlocks - agBlock) break;
        // Records must rise in logical order without overlapping; gaps are allowed, as they are
        // holes in the file.
        if (e.logical >= kMaxLogicalBlock || (good > 0 && e.logical < nextLogical)) break;
        uint64_t position = m_g.blockPosition(e.block);
        if (position == kBadPosition || (m_g.size != 0 && position + uint64_t{e.count} * m_g.blockSize > m_g.size)) break;
        nextLogical = e.logical + e.count;
        ++good;
    }
    extents.resize(good);
    return good > 0;
}

void Recovery::readFreeSpace() {
    m_agFreeKnown.assign(static_cast<size_t>(std::min<uint64_t>(m_g.agCount, kMaxAgCount)), false);
    std::vector<uint8_t> header(m_g.sectorSize);
    for (uint64_t ag = 0; ag < m_agFreeKnown.size() && !Cancelled(); ++ag) {
        uint64_t agStart = ag * m_g.agBlocks * m_g.blockSize;
        if (m_g.size != 0 && agStart + 2ull * m_g.sectorSize > m_g.size) break;
        if (!m_reader.read(m_g.start + agStart + m_g.sectorSize, header.data(), m_g.sectorSize)) continue;
        Bytes agf(header.data(), header.size());
        if (!agf.matches(kAgMagic, "XAGF")) continue;
        auto add = [&](Bytes r) { m_free.add(m_g, ag, r.u32be(0), r.u32be(4)); };
        // Both trees hold the same records; the by-size one stands in when the other is damaged.
        bool ok = WalkShortBtree(m_reader, m_g, ag, agf.u32be(kAgfBnoRoot), agf.u32be(kAgfBnoLevel),
                                 {kBtMagicBno, kBtMagicBnoV5}, kAllocRecordBytes, kAllocRecordBytes, add);
        if (!ok)
            ok = WalkShortBtree(m_reader, m_g, ag, agf.u32be(kAgfRootByCount), agf.u32be(kAgfLevelByCount),
                                {kMagicAllocByCount, kMagicAllocByCount3}, kAllocRecordBytes, kAllocRecordBytes, add);
        m_agFreeKnown[ag] = ok;
    }
}

// Tells whether the inode tree lists the number as in use. When known comes back false, the
// returned false means nothing and the caller needs another test.
bool Recovery::allocated(uint64_t ino, bool& known) const {
    uint64_t ag = ino >> (m_g.agBlockLog + m_g.inopbLog);
    known = ag < m_agInodesKnown.size() && m_agInodesKnown[ag];
    if (!known) return false;
    auto it = m_chunks.upper_bound(ino);
    if (it == m_chunks.begin()) return false;
    --it;
    uint64_t i = ino - it->first;
    // An inode is in use when its chunk covers it, its free bit is clear and its hole bit is
    // clear. Index 10, for example, is tested against free bit 10 and hole bit 2.
    return i < kInodesPerChunk && !((it->second.freeMask >> i) & 1) && !((it->second.holes >> (i / 4)) & 1);
}

// Guards the candidates against numbers that belong to a present file. An entry already in the
// tree settles it, then the inode tree, and only without that the mode on disk, where an
// unreadable inode counts as not live.
bool Recovery::isLiveInode(uint64_t ino) {
    auto it = m_ctx.xfsTree.find(ino);
    if (it != m_ctx.xfsTree.end() && it->second.kind != 0) return true;
    // The inode B+tree decides: a freed chunk's inodes stay on disk as they were last written,
    // mode and all. Allocated but not reached from the root (an open unlinked file, a lost
    // directory) is not deleted either.
    bool known = false;
    bool inUse = allocated(ino, known);
    if (known) return inUse;
    std::vector<uint8_t> raw;
    uint64_t position = m_g.inodePosition(ino);
    if (position == kBadPosition || !m_reader.readInode(m_g, position, raw)) return false;
    Inode inode;
    return ParseInode(Bytes(raw.data(), raw.size()), m_g, inode) && inode.mode != 0;
}

void Recovery::readLog() {
    // Logged directories give names to the leftover extents too, so the log is read either way.
    std::map<uint64_t, LoggedInode> files;  // newest copy with content, by inode number
    std::vector<LoggedBuffer> dirBlocks;
    std::map<uint64_t, uint64_t> dirBlockOwners;  // block position -> directory, from logged forks
    auto onBuffer = [&](const LoggedBuffer& b) {
        if (IsDirDataMagic(Bytes(b.bytes.data(), b.bytes.size()).u32be(0))) dirBlocks.push_back(b);
    };
    auto onInode = [&](const LoggedInode& li) {
        uint16_t type = li.mode & kModeTypeMask;
        if (type == kModeDir && (li.fields & kIlogExtents) && li.format == kFormatExtents) {
            std::vector<Extent> extents;
            CollectForkExtents(Bytes(li.fork.data(), li.fork.size()), li.extentCount, extents);
            for (const Extent& e : extents)
                for (uint64_t i = 0; i < e.count && i < kMaxLoggedBufferBytes / m_g.blockSize; ++i) {
                    uint64_t at = m_g.blockPosition(e.block + i);
                    if (at != kBadPosition) dirBlockOwners[at] = li.ino;
                }
        }
        if (type == kModeDir) {
            if ((li.fields & kIlogData) && li.format == kFormatLocal && !li.fork.empty()) {
                uint64_t parent = 0;
                Bytes fork(li.fork.data(), li.fork.size());
                WalkShortForm(fork, li.size, m_g.ftype, parent, [&](uint64_t ino, std::string_view bytes) {
                    offerName(li.ino, ino, false, DecodeName(m_ctx, bytes), 2, li.lsn);
                });
            }
            if (m_ctx.sourceEnabled(DeletedSource::Journal)) {
                auto& slot = files[li.ino];
                bool extents = (li.fields & kIlogExtents) && li.format == kFormatExtents && li.extentCount > 0;
                if (slot.ino == 0 || extents) slot = li;
            }
            return;
        }
        if (type != kModeFile || !m_ctx.sourceEnabled(DeletedSource::Journal)) return;
        // A copy whose fork was not dirty says nothing about the extents: keep the last that had them.
        bool extents = ((li.fields & kIlogExtents) && li.format == kFormatExtents && li.extentCount > 0) ||
                       ((li.fields & kIlogBroot) && li.format == kFormatBtree);
        auto it = files.find(li.ino);
        bool haveExtents = it != files.end() && !it->second.fork.empty() && it->second.size > 0;
        if (extents || (!haveExtents && li.size == 0)) files[li.ino] = li;
        else if (it != files.end() && (it->second.mode & kModeTypeMask) == kModeFile && li.size >= it->second.size) {
            // Times and size of a later change that did not touch the extents (an append
            // within the last block is not possible without them; a chmod or touch is).
            it->second.mtime = li.mtime;
            it->second.mtimeNs = li.mtimeNs;
            it->second.ctime = li.ctime;
            it->second.ctimeNs = li.ctimeNs;
        }
    };
    WalkLog(m_reader, m_g, onInode, onBuffer);
    // Logged directory blocks hold the names of entries removed since.
    for (const LoggedBuffer& b : dirBlocks) {
        Bytes block(b.bytes.data(), b.bytes.size());
        uint64_t owner = DirBlockOwner(block);
        if (owner == 0) {
            auto it = dirBlockOwners.find(b.position);
            if (it != dirBlockOwners.end()) owner = it->second;
        }
        if (!inodeValid(owner)) continue;
        WalkDirEntriesAnywhere(block, m_g.ftype, [&](const FreedName& f) {
            offerName(owner, f.ino, f.lowHalfOnly, DecodeName(m_ctx, f.name), 2, b.lsn);
        });
    }
    for (auto& [ino, li] : files) {
        if (Cancelled()) return;
        if (!inodeValid(ino) || ino == m_rootKey || isLiveInode(ino)) continue;
        Candidate c;
        c.ino = ino;
        c.source = DeletedSource::Journal;
        c.dir = (li.mode & kModeTypeMask) == kModeDir;
        c.sizeExact = !c.dir;
        c.size = li.size;
        c.mtime = li.mtime;
        c.mtimeNs = li.mtimeNs;
        c.ctime = li.ctime;
        c.ctimeNs = li.ctimeNs;
        Bytes fork(li.fork.data(), li.fork.size());
        if (li.format == kFormatExtents && (li.fields & kIlogExtents)) {
            CollectForkExtents(fork, li.extentCount, c.extents);
        } else if (li.format == kFormatBtree && (li.fields & kIlogBroot)) {
            std::set<uint64_t> visited;
            BtreeWalk walk;
            walk.geometry = &m_g;
            walk.reader = &m_reader;
            walk.visited = &visited;
            walk.maxExtents = kMaxRecoveredExtents;
            CollectBtreeExtents(walk, fork, c.extents);
        }
        validExtents(c.extents);
        // A file with a size needs its blocks; an empty one is whole as it is.
        if (!c.dir && c.size > 0 && c.extents.empty()) continue;
        m_loggedLsn[ino] = li.lsn;
        addCandidate(std::move(c));
    }
}

// Rebuilds a file from an inode whose mode is already zero. Its extent count is not used; the
// records left in the fork are read until an all-zero one or the fork's end.
bool Recovery::leftoverCandidate(uint64_t ino, Candidate& out) {
    uint64_t position = m_g.inodePosition(ino);
    std::vector<uint8_t> raw;
    if (position == kBadPosition || !m_reader.readInode(m_g, position, raw)) return false;
    Inode inode;
    if (!ParseInode(Bytes(raw.data(), raw.size()), m_g, inode) || inode.mode != 0) return false;
    std::vector<Extent> extents;
    for (uint64_t i = 0; i + 16 <= inode.fork.size(); i += 16) {
        Bytes record = inode.fork.sub(i, 16);
        if (record.u64be(0) == 0 && record.u64be(8) == 0) break;
        extents.push_back(DecodeExtent(record));
    }
    if (!validExtents(extents)) {
        // A file that had a B+tree keeps its root in the fork instead.
        extents.clear();
        uint16_t level = inode.fork.u16be(0), records = inode.fork.u16be(2);
        // The same bytes are now read as a tree root, so the level and count must be plausible
        // first. At 16 bytes for a key and pointer, a 336-byte fork allows at most 21 records.
        if (level == 0 || level > 5 || records == 0 || records > inode.fork.size() / 16) return false;
        std::set<uint64_t> visited;
        BtreeWalk walk;
        walk.geometry = &m_g;
        walk.reader = &m_reader;
        walk.visited = &visited;
        walk.maxExtents = kMaxRecoveredExtents;
        CollectBtreeExtents(walk, inode.fork, extents);
        if (!validExtents(extents)) return false;
    }
    out = Candidate{};
    out.ino = ino;
    out.source = DeletedSource::LeftoverExtents;
    out.mtime = inode.mtime;
    out.mtimeNs = inode.mtimeNs;
    out.ctime = inode.ctime;
    out.ctimeNs = inode.ctimeNs;
    const Extent& last = extents.back();
    // The end of the last extent is the closest size available, rounded up to whole blocks. A last
    // extent at logical 3 with 2 blocks of 4096 bytes gives 20480.
    out.size = (last.logical + last.count) * m_g.blockSize;
    out.extents = std::move(extents);
    // A directory's first block says so; everything else is taken as a file.
    const Extent& first = out.extents.front();
    // Without a readable block at logical 0 the candidate stays a file.
    if (first.logical == 0) {
        std::vector<uint8_t> block(m_g.blockSize);
        uint64_t at = m_g.blockPosition(first.block);
        if (at != kBadPosition && m_reader.read(m_g.start + at, block.data(), m_g.blockSize))
            out.dir = IsDirDataMagic(Bytes(block.data(), block.size()).u32be(0));
    }
    return true;
}

// Takes over an inode that still has its mode, size and map. Only files and directories qualify,
// and a file with a size must keep at least one valid extent.
bool Recovery::intactCandidate(uint64_t ino, const Inode& inode, Candidate& out) {
    uint16_t type = inode.mode & kModeTypeMask;
    if (type != kModeFile && type != kModeDir) return false;
    out = Candidate{};
    out.ino = ino;
    out.source = DeletedSource::Inode;
    out.dir = type == kModeDir;
    out.sizeExact = true;
    out.size = inode.size;
    out.mtime = inode.mtime;
    out.mtimeNs = inode.mtimeNs;
    out.ctime = inode.ctime;
    out.ctimeNs = inode.ctimeNs;
    if (inode.format == kFormatExtents) {
        CollectForkExtents(inode.fork, inode.extentCount, out.extents);
    } else if (inode.format == kFormatBtree) {
        std::set<uint64_t> visited;
        BtreeWalk walk;
        walk.geometry = &m_g;
        walk.reader = &m_reader;
        walk.visited = &visited;
        walk.maxExtents = kMaxRecoveredExtents;
        CollectBtreeExtents(walk, inode.fork, out.extents);
    } else if (!out.dir || inode.format != kFormatLocal) {
        return false;
    }
    // A directory stored inside the inode arrives here with an empty list and is still accepted.
    validExtents(out.extents);
    return out.dir || out.size == 0 || !out.extents.empty();
}

void Recovery::readInodeByNumber(uint64_t ino) {
    if (m_candidates.count(ino) || !inodeValid(ino) || ino == m_rootKey || isLiveInode(ino)) return;
    uint64_t position = m_g.inodePosition(ino);
    std::vector<uint8_t> raw;
    Inode inode;
    if (!m_reader.readInode(m_g, position, raw) || !ParseInode(Bytes(raw.data(), raw.size()), m_g, inode)) return;
    Candidate c;
    if (inode.mode != 0) {
        // A chunk freed as a whole keeps its inodes as they were last written, map and size.
        if (m_ctx.sourceEnabled(DeletedSource::Inode) && intactCandidate(ino, inode, c)) addCandidate(std::move(c));
        return;
    }
    if (m_ctx.sourceEnabled(DeletedSource::LeftoverExtents) && leftoverCandidate(ino, c)) addCandidate(std::move(c));
}

// Must follow readFreeSpace(), whose table sets how many groups are visited. It fills the chunk
// map that allocated() searches and lists the free inodes for readLeftoverInodes().
void Recovery::readInodeChunks() {
    m_agInodesKnown.assign(m_agFreeKnown.size(), false);
    std::vector<uint8_t> header(m_g.sectorSize);
    std::vector<uint64_t>& freed = m_freedInChunks;
    for (uint64_t ag = 0; ag < m_agFreeKnown.size() && !Cancelled(); ++ag) {
        uint64_t agStart = ag * m_g.agBlocks * m_g.blockSize;
        // The inode header is the third sector of the group, so three sectors must fit.
        if (m_g.size != 0 && agStart + 3ull * m_g.sectorSize > m_g.size) break;
        if (!m_reader.read(m_g.start + agStart + 2ull * m_g.sectorSize, header.data(), m_g.sectorSize)) continue;
        Bytes agi(header.data(), header.size());
        if (!agi.matches(kAgMagic, "XAGI")) continue;
        const uint64_t agShift = m_g.agBlockLog + m_g.inopbLog;
        m_agInodesKnown[ag] = WalkShortBtree(
            m_reader, m_g, ag, agi.u32be(kAgiRoot), agi.u32be(kAgiLevel), {kMagicInodeTree, kMagicInodeTree3},
            kInodeRecordBytes, 4, [&](Bytes r) {
                // Records hold numbers relative to their group. With a shift of 20, inode 128 of
                // group 1 becomes 1048704.
                uint64_t first = (ag << agShift) | r.u32be(0);
                // Without sparse chunks these two bytes are the high half of a count of at
                // most 64: zero, no holes.
                uint16_t holes = r.u16be(4);
                uint64_t freeMask = r.u64be(8);
                m_chunks[first] = {freeMask, holes};
                for (uint32_t i = 0; i < kInodesPerChunk; ++i) {
                    // Free inodes inside a hole are left out, since there is no inode on disk to
                    // read.
                    if (!((freeMask >> i) & 1) || ((holes >> (i / 4)) & 1)) continue;
                    freed.push_back(first + i);
                }
            });
    }
}

void Recovery::readLeftoverInodes() {
    for (uint64_t ino : m_freedInChunks) {
        if (Cancelled()) return;
        readInodeByNumber(ino);
    }
}

void Recovery::addCandidate(Candidate&& c) {
    const uint64_t ino = c.ino;
    if (m_candidates.insert_or_assign(ino, std::move(c)).second && ino > 0xFFFFFFFFull)
        m_highCandidates.emplace(static_cast<uint32_t>(ino), ino);
}

uint64_t Recovery::completeNumber(uint64_t dirIno, uint64_t low) const {
    // Only inode numbers above 32 bits lose anything: try the directory's own high half (a
    // file is made in its folder's AG unless that one is full), then the one candidate that
    // ends in these bits.
    const uint64_t same = (dirIno & 0xFFFFFFFF00000000ull) | low;
    if (m_candidates.count(same)) return same;
    uint64_t found = 0;
    size_t matches = m_candidates.count(low);
    if (matches) found = low;
    auto [first, last] = m_highCandidates.equal_range(static_cast<uint32_t>(low));
    for (auto it = first; it != last && matches < 2; ++it, ++matches) found = it->second;
    return matches == 1 ? found : same;
}

void Recovery::offerName(uint64_t dirIno, uint64_t ino, bool lowHalfOnly, const std::string& name, int rank,
                         uint64_t lsn) {
    if (!IsEntryName(name) || ino == 0 || ino == dirIno || ino == m_rootKey) return;
    if (lowHalfOnly && !m_candidatesKnown) {
        m_deferredNames.push_back({dirIno, ino, name, rank, lsn});
        return;
    }
    if (lowHalfOnly) ino = completeNumber(dirIno, ino);
    if (ino == dirIno || ino == m_rootKey) return;
    auto& choice = m_names[ino];
    if (choice.name.empty() || rank > choice.rank || (rank == choice.rank && lsn >= choice.lsn)) {
        choice.dirIno = dirIno;
        choice.name = name;
        choice.rank = rank;
        choice.lsn = lsn;
    }
}

void Recovery::offerDeferredNames() {
    m_candidatesKnown = true;
    for (const HalfName& n : std::exchange(m_deferredNames, {})) offerName(n.dirIno, n.low, true, n.name, n.rank, n.lsn);
}

// Collects names from a deleted directory's own blocks, both entries that were still in use and
// entries freed earlier.
void Recovery::readDeletedDirBlocks(const Candidate& dir) {
    std::vector<uint8_t> block(m_g.dirBlockSize);
    const uint64_t perDirBlock = m_g.dirBlockSize / m_g.blockSize;
    // With 4096-byte blocks the data region ends at logical block 8388608. Extents are in logical
    // order, so the first one beyond it ends the loop.
    const uint64_t dataBlocks = (32ull << 30) / m_g.blockSize;  // leaf and free blocks follow the data region
    for (const Extent& e : dir.extents) {
        if (e.logical >= dataBlocks) break;
        // Steps by whole directory blocks, each of which must lie within one extent. With
        // 16384-byte directory blocks on 4096-byte blocks, the step is 4.
        for (uint64_t i = 0; i + perDirBlock <= e.count && !Cancelled(); i += perDirBlock) {
            uint64_t at = m_g.blockPosition(e.block + i);
            if (at == kBadPosition || !m_reader.read(m_g.start + at, block.data(), m_g.dirBlockSize)) continue;
            Bytes b(block.data(), block.size());
            if (!IsDirDataMagic(b.u32be(0))) continue;
            WalkDirBlock(b, m_g.ftype, [&](uint64_t ino, std::string_view bytes) {
                offerName(dir.ino, ino, false, DecodeName(m_ctx, bytes), 1, 0);
            });
            WalkFreedDirEntries(b, m_g.ftype, [&](const FreedName& f) {
                offerName(dir.ino, f.ino, f.lowHalfOnly, DecodeName(m_ctx, f.name), 1, 0);
            });
        }
    }
}

void Recovery::build() {
    // The most recently changed file has the best claim to blocks two candidates name.
    std::vector<Candidate*> order;
    for (auto& [ino, c] : m_candidates) order.push_back(&c);
    std::stable_sort(order.begin(), order.end(), [](const Candidate* a, const Candidate* b) {
        return a->ctime != b->ctime ? a->ctime > b->ctime : a->ctimeNs > b->ctimeNs;
    });
    Claims claims;
    std::map<uint64_t, XfsEntry*> made;
    uint64_t unnamed = 0;
    for (Candidate* c : order) {
        // A candidate is never live, so its number is taken only by an entry of kind 0: a name
        // of a live directory pointing at this (freed) inode, which keeps the number, or an
        // allocated inode no name reached, which no list holds and which gives way.
        uint64_t key = c->ino;
        auto taken = m_ctx.xfsTree.find(key);
        if (taken != m_ctx.xfsTree.end()) {
            if (taken->second.kind != 0) continue;
            if (taken->second.linkState == kLinked) key = kXfsSecondEntryKeyBase | c->ino;
        }
        XfsEntry e;
        e.kind = static_cast<uint8_t>(c->dir ? EntryKind::DeletedDir : EntryKind::DeletedFile);
        e.source = static_cast<uint8_t>(c->source);
        e.mtime = c->mtime;
        e.mtimeNs = c->mtimeNs;
        e.ctime = c->ctime;
        e.ctimeNs = c->ctimeNs;
        e.inodePosition = m_g.inodePosition(c->ino);
        e.size = c->dir ? 0 : c->size;
        if (!c->dir && !c->sizeExact) e.recoveryNotes |= kNoteSizeFromExtents;
        if (c->mtime == 0 && c->ctime == 0) e.recoveryNotes |= kNoteNoTimes;
        std::vector<XfsRun> runs;
        for (const Extent& x : c->extents) {
            XfsRun run{x.logical, x.block, x.count, 0};
            uint64_t ag = x.block >> m_g.agBlockLog;
            bool free = ag < m_agFreeKnown.size() && m_agFreeKnown[ag] && m_free.contains(x.block, x.count) &&
                        !claims.overlaps(x.block, x.count);
            if (!free) {
                run.reused = 1;
                e.recoveryNotes |= kNoteBlocksReused;
            } else {
                claims.add(x.block, x.count);
            }
            // Preallocated blocks were never written: zeros, as the file read.
            if (!x.unwritten || run.reused) runs.push_back(run);
        }
        auto named = m_names.find(c->ino);
        if (named != m_names.end()) {
            e.name = named->second.name;
            e.parentNumber = named->second.dirIno;
        } else {
            e.recoveryNotes |= kNoteUnlinkedName;
        }
        if (!c->dir) m_ctx.xfsDeletedExtents[e.inodePosition] = std::move(runs);
        auto [it, added] = m_ctx.xfsTree.try_emplace(key, std::move(e));
        if (!added) it->second = std::move(e);
        made[c->ino] = &it->second;
    }
    // Names for the unnamed, in inode order as the assembly numbers them.
    for (auto& [ino, e] : made)
        if (e->name.empty())
            e->name = IsDirKind(e->kind) ? fmt::format("ChildDir{}", unnamed++) : fmt::format("file{}.qx", unnamed++);

    XfsEntry* extra = nullptr;
    auto extraFound = [&]() -> XfsEntry& {
        if (!extra) {
            auto it = m_ctx.xfsTree.find(kExtraFoundFilesKey);
            if (it == m_ctx.xfsTree.end()) {
                XfsEntry top;
                top.kind = static_cast<uint8_t>(EntryKind::Dir);
                top.name = kExtraFoundFilesName;
                top.linkState = kLinked;
                it = m_ctx.xfsTree.try_emplace(kExtraFoundFilesKey, std::move(top)).first;
            }
            extra = &it->second;
        }
        return *extra;
    };
    for (auto& [ino, e] : made) {
        XfsEntry* parent = nullptr;
        auto named = m_names.find(ino);
        if (named != m_names.end()) {
            uint64_t dirIno = named->second.dirIno;
            auto it = m_ctx.xfsTree.find(dirIno);
            if (it != m_ctx.xfsTree.end() && IsDirKind(it->second.kind)) parent = &it->second;
            // A deleted directory may not sit below its own child: follow the recovered parents up.
            uint64_t up = dirIno;
            for (size_t step = 0; parent && made.count(up) && step < kMaxParentSteps; ++step) {
                if (up == ino) parent = nullptr;
                auto n = m_names.find(up);
                if (n == m_names.end()) break;
                up = n->second.dirIno;
            }
        }
        if (!parent) parent = &extraFound();
        parent->children.push_back(e);
        e->linkState = kLinked;
    }
}

void Recovery::run(const std::vector<DeletedName>& freedNames) {
    if (!m_ctx.sourceEnabled(DeletedSource::Journal) && !m_ctx.sourceEnabled(DeletedSource::LeftoverExtents) &&
        !m_ctx.sourceEnabled(DeletedSource::Inode))
        return;
    readFreeSpace();
    readInodeChunks();
    readLog();
    readLeftoverInodes();
    offerDeferredNames();
    for (const DeletedName& n : freedNames) offerName(n.dirIno, n.ino, n.lowHalfOnly, n.name, 1, 0);
    // Inodes only a name points at: a freed chunk the inode B+tree no longer lists.
    std::vector<uint64_t> named;
    for (const auto& [ino, choice] : m_names) named.push_back(ino);
    for (uint64_t ino : named) readInodeByNumber(ino);
    for (auto& [ino, c] : m_candidates)
        if (c.dir) readDeletedDirBlocks(c);
    // Names pointing at a live inode belong to it now.
    for (auto it = m_names.begin(); it != m_names.end();)
        it = m_candidates.count(it->first) ? std::next(it) : m_names.erase(it);
    build();
}

}  // namespace

// The working state lives only for this call; the results stay in the context, as tree entries and
// as block runs for the files.
void RecoverDeletedFiles(AnalysisContext& ctx, Reader& reader, const Geometry& g, uint64_t rootKey,
                         const std::vector<DeletedName>& freedNames) {
    Recovery(ctx, reader, g, rootKey).run(freedNames);
}

}  // namespace quendra::xfs
