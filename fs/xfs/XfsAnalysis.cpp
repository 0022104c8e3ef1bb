#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <thread>
#include <unordered_set>
#include <vector>

#include "fs/Analysis.h"
#include "fs/EntryTree.h"
#include "fs/OrderedDecode.h"
#include "fs/Content.h"
#include "fs/xfs/XfsDeleted.h"
#include "fs/xfs/XfsRead.h"
#include "platform/CodePage.h"

namespace quendra {

namespace {

using namespace xfs;

constexpr uint64_t kExtraFoundFilesKey = 0;
// Directory data blocks lie below this logical offset; leaf and free-index blocks above it
// carry no names.
constexpr uint64_t kDirDataRegionBytes = 32ull << 30;
// Directory key of a scanned block that has no "." entry.
constexpr uint64_t kUnknownDirKey = 0x00FFFFFFFFFFFFFEull;
// Keys of the further names of hard-linked files: beyond the inode numbers of any real
// file system (that would take 2^16 allocation groups).
constexpr uint64_t kHardLinkKeyBase = 0x00FE000000000000ull;
// A directory cannot have more extents than this many: 32 GiB of data region in 512-byte blocks.
constexpr size_t kMaxDirExtents = 1u << 26;
constexpr uint32_t kProgressEvery = 256;
// Inode chunks are read ahead of the walk in pieces of this size, on up to this many threads.
constexpr uint64_t kPreloadPieceBytes = 0x80000;
constexpr unsigned kMaxPreloadThreads = 4;
// Bytes a run may step over to take in the next chunk rather than start a read of its own.
constexpr uint64_t kMaxPreloadGapBytes = 0x10000;
// linkState of an entry read ahead of the walk that no name has reached yet.
constexpr uint8_t kAwaitingName = 1;

class Walker {
public:
    Walker(AnalysisContext& ctx, DeviceHandle& device, const Geometry& g, uint64_t rootKey)
        : m_ctx(ctx), m_device(device), m_g(g), m_reader(device, ctx.log), m_rootKey(rootKey),
          m_keepFreedNames(ctx.sourceEnabled(DeletedSource::Journal) || ctx.sourceEnabled(DeletedSource::LeftoverExtents) ||
                           ctx.sourceEnabled(DeletedSource::Inode)) {}

    void analyseFromRoot();
    void addScannedInodeRuns();
    void addScannedDirBlocks();
    Reader& reader() { return m_reader; }
    const std::vector<DeletedName>& freedNames() const { return m_freedNames; }

private:
    // A directory waiting to be read. dir points into ctx.xfsTree and is kept while other entries
    // are added, so the tree must be a container that does not move its entries. The raw inode is
    // kept along with it, which saves a second read from the device.
    struct PendingDir {
        XfsEntry* dir;
        uint64_t ino;
        std::vector<uint8_t> inode;
    };

    // One allocated inode chunk: its first number and the slots in use.
    struct Chunk {
        uint64_t first;
        uint64_t inUse;
    };
    // Chunks next to each other on disk, read at once.
    struct Run {
        size_t firstChunk, endChunk;
        uint64_t position;  // file-system byte position of the read
        uint32_t length;
    };
    // Runs handed to one worker at a time.
    struct Piece {
        size_t firstRun, endRun;
        std::vector<std::pair<uint64_t, XfsEntry>> entries;  // filled by a worker
    };
    std::vector<Chunk> allocatedChunks();
    void preloadInodes();
    void decodeRun(const Run& run, const std::vector<Chunk>& chunks, std::vector<uint8_t>& buffer,
                   std::vector<std::pair<uint64_t, XfsEntry>>& out);
    void hideUnreached();
    bool decodeInode(Bytes raw, uint64_t position, XfsEntry& entry);
    bool readInode(uint64_t ino, XfsEntry& entry, std::vector<uint8_t>& dirInode);
    bool reachPreloaded(XfsEntry& entry, uint64_t ino);
    void preloadScannedRuns(uint32_t sector);
    XfsEntry* insert(uint64_t ino, XfsEntry&& entry, bool& inserted);
    void addChild(XfsEntry& dir, uint64_t dirIno, uint64_t ino, std::string_view nameBytes);
    void drain();
    void readDirectory(PendingDir& pending);
    void readDirExtents(XfsEntry& dir, uint64_t dirIno, const std::vector<Extent>& extents);
    void readDirRun(XfsEntry& dir, uint64_t dirIno, uint64_t position, uint64_t length);
    void readSplitDirBlock(XfsEntry& dir, uint64_t dirIno, uint64_t logical, const std::vector<Extent>& extents);
    void parseDirUnits(XfsEntry& dir, uint64_t dirIno, Bytes data);
    void countInode(uint32_t halves = 2);

    AnalysisContext& m_ctx;
    DeviceHandle& m_device;
    const Geometry& m_g;
    Reader m_reader;
    std::vector<PendingDir> m_pending;  // directories found and not yet read (depth-first order)
    uint64_t m_rootKey;  // the root inode: top level only, never a child
    uint64_t m_halvesDone = 0;  // progress in half inodes: reading one ahead and naming it are half each
    uint64_t m_hardLinks = 0;
    bool m_keepFreedNames = false;
    std::vector<DeletedName> m_freedNames;  // freed entries of the directories walked
    // Names of the children of the directory being read, gathered once it meets a hard link:
    // each further name is checked against them, and a folder of many links would otherwise
    // compare every name with every other.
    const XfsEntry* m_namesOf = nullptr;
    std::unordered_set<std::string> m_childNames;
    // Walking a scan's inode runs: an inode read ahead counts as read where the walk takes it.
    bool m_scanned = false;
};

void Walker::countInode(uint32_t halves) {
    const uint64_t before = m_halvesDone / 2;
    m_halvesDone += halves;
    if (m_halvesDone / 2 / kProgressEvery != before / kProgressEvery)
        SetProgressPos(m_ctx.progress, static_cast<uint32_t>(std::min<uint64_t>(m_halvesDone / 2, UINT32_MAX)));
}

// Fills entry from an inode's bytes: times, size, kind. False (kind left alone) for bytes that
// are no inode, or an inode that is no directory, file or symbolic link.
bool Walker::decodeInode(Bytes raw, uint64_t position, XfsEntry& entry) {
    Inode inode;
    if (!ParseInode(raw, m_g, inode)) return false;
    entry.ctime = inode.ctime;
    entry.mtime = inode.mtime;
    entry.ctimeNs = inode.ctimeNs;
    entry.mtimeNs = inode.mtimeNs;
    entry.size = inode.size;
    switch (inode.mode & kModeTypeMask) {
        case kModeDir: entry.kind = static_cast<uint8_t>(EntryKind::Dir); return true;
        case kModeFile:
        case kModeSymlink:
            entry.kind = static_cast<uint8_t>(EntryKind::File);
            entry.inodePosition = position;
            entry.symlink = (inode.mode & kModeTypeMask) == kModeSymlink;
            return true;
        default: return false;
    }
}

// Reads one inode into entry; a directory's inode bytes are handed back so that its entries
// are read once the entry has its place in the tree.
bool Walker::readInode(uint64_t ino, XfsEntry& entry, std::vector<uint8_t>& dirInode) {
    dirInode.clear();
    if (Cancelled()) return true;
    uint64_t position = m_g.inodePosition(ino);
    if (position == kBadPosition) return false;
    if (!m_ctx.visitedBlocks.insert(m_g.start + position).second) return false;
    std::vector<uint8_t> raw;
    if (!m_reader.readInode(m_g, position, raw)) return false;
    countInode();
    if (!decodeInode(Bytes(raw.data(), raw.size()), position, entry)) return false;
    if (IsDirKind(entry.kind)) dirInode = std::move(raw);
    return true;
}

// The inode chunks the inode B+trees of the AGs list, by first number, with the slots in use
// (neither free nor a hole of a sparse chunk). Read quietly: the deleted-file pass reads the
// same headers and reports what fails.
std::vector<Walker::Chunk> Walker::allocatedChunks() {
    std::vector<Chunk> chunks;
    Reader quiet(m_device, nullptr);
    std::vector<uint8_t> header(m_g.sectorSize);
    const uint64_t agCount = std::min<uint64_t>(m_g.agCount, kMaxAgCount);
    const uint64_t agShift = m_g.agBlockLog + m_g.inopbLog;
    for (uint64_t ag = 0; ag < agCount && !Cancelled(); ++ag) {
        uint64_t agStart = ag * m_g.agBlocks * m_g.blockSize;
        if (m_g.size != 0 && agStart + 3ull * m_g.sectorSize > m_g.size) break;
        if (!quiet.read(m_g.start + agStart + 2ull * m_g.sectorSize, header.data(), m_g.sectorSize)) continue;
        Bytes agi(header.data(), header.size());
        if (!agi.matches(kAgMagic, "XAGI")) continue;
        WalkShortBtree(quiet, m_g, ag, agi.u32be(kAgiRoot), agi.u32be(kAgiLevel), {kMagicInodeTree, kMagicInodeTree3},
                       kInodeRecordBytes, 4, [&](Bytes r) {
                           // Without sparse chunks the hole bytes are the high half of a count of at
                           // most 64: zero, no holes.
                           uint16_t holes = r.u16be(4);
                           uint64_t inUse = ~r.u64be(8);
                           for (uint32_t i = 0; i < kInodesPerChunk / 4; ++i)
                               if ((holes >> i) & 1) inUse &= ~(uint64_t{0xF} << (4 * i));
                           if (inUse != 0) chunks.push_back({(ag << agShift) | r.u32be(0), inUse});
                       });
    }
    std::sort(chunks.begin(), chunks.end(), [](const Chunk& a, const Chunk& b) { return a.first < b.first; });
    // Chunks overlapping an earlier one are damage; their inodes are read when a name needs them.
    size_t kept = 0;
    for (size_t i = 0; i < chunks.size(); ++i)
        if (kept == 0 || chunks[i].first >= chunks[kept - 1].first + kInodesPerChunk) chunks[kept++] = chunks[i];
    chunks.resize(kept);
    return chunks;
}

void Walker::decodeRun(const Run& r, const std::vector<Chunk>& chunks, std::vector<uint8_t>& buffer,
                       std::vector<std::pair<uint64_t, XfsEntry>>& out) {
    buffer.resize(r.length);
    // A run that does not arrive whole is left to the walk, which reads its inodes one by one
    // and reports the failures where they are.
    if (ReadDeviceResult(m_device, buffer.data(), r.length, m_g.start + r.position).bytes != r.length) return;
    for (size_t c = r.firstChunk; c < r.endChunk; ++c) {
        for (uint64_t inUse = chunks[c].inUse; inUse != 0; inUse &= inUse - 1) {
            const uint64_t ino = chunks[c].first + static_cast<unsigned>(std::countr_zero(inUse));
            const uint64_t position = m_g.inodePosition(ino);
            if (position == kBadPosition || position < r.position || position - r.position + m_g.inodeSize > r.length)
                continue;
            XfsEntry e;
            if (decodeInode(Bytes(buffer.data() + (position - r.position), m_g.inodeSize), position, e)) {
                e.linkState = kAwaitingName;
                out.emplace_back(ino, std::move(e));
            }
        }
    }
}

// Every inode the inode B+trees list as in use, read in large pieces in number order (several
// threads decoding) and put into the tree up front: the tree fills in ascending keys, and the
// walk that follows only gives the entries their names and places. Inodes no B+tree lists, or
// whose piece could not be read, are read by the walk when a name points at them, as before.
void Walker::preloadInodes() {
    const std::vector<Chunk> chunks = allocatedChunks();
    if (chunks.empty() || Cancelled()) return;
    const uint64_t sector = m_g.sectorSize;
    const uint64_t agShift = m_g.agBlockLog + m_g.inopbLog;
    std::vector<Run> runs;
    for (size_t c = 0; c < chunks.size();) {
        Run r{c, c, 0, 0};
        uint64_t end = 0;
        for (; c < chunks.size(); ++c) {
            const Chunk& ch = chunks[c];
            const uint64_t first = m_g.inodePosition(ch.first + static_cast<unsigned>(std::countr_zero(ch.inUse)));
            const uint64_t last = m_g.inodePosition(ch.first + 63 - static_cast<unsigned>(std::countl_zero(ch.inUse)));
            if (first == kBadPosition || last == kBadPosition) break;
            const uint64_t chunkEnd = (last + m_g.inodeSize + sector - 1) / sector * sector;
            if (c == r.firstChunk) {
                r.position = first / sector * sector;
            } else if ((ch.first >> agShift) != (chunks[r.firstChunk].first >> agShift) || first < end ||
                       first - end > kMaxPreloadGapBytes || chunkEnd - r.position > kPreloadPieceBytes) {
                // Numbers of one AG map to positions in the same order: a run stays within one.
                break;
            }
            end = chunkEnd;
        }
        if (c == r.firstChunk) {  // a chunk whose slots cannot be inodes of this file system
            ++c;
            continue;
        }
        r.endChunk = c;
        r.length = static_cast<uint32_t>(end - r.position);
        runs.push_back(r);
    }
    std::vector<Piece> pieces;
    for (size_t i = 0; i < runs.size();) {
        Piece p;
        p.firstRun = i;
        for (uint64_t bytes = 0; i < runs.size() && (i == p.firstRun || bytes + runs[i].length <= kPreloadPieceBytes); ++i)
            bytes += runs[i].length;
        p.endRun = i;
        pieces.push_back(std::move(p));
    }
    auto decodePiece = [&](Piece& p, std::vector<uint8_t>& buffer) {
        for (size_t i = p.firstRun; i < p.endRun; ++i) decodeRun(runs[i], chunks, buffer, p.entries);
    };

    auto merge = [&](Piece& p) {
        for (auto& [ino, e] : p.entries) {
            if (m_ctx.xfsTree.try_emplace(ino, std::move(e)).second) countInode(1);
        }
        std::vector<std::pair<uint64_t, XfsEntry>>().swap(p.entries);
    };
    const unsigned threads =
        ReadsFromThreads(*m_ctx.device) ? std::min(std::thread::hardware_concurrency(), kMaxPreloadThreads) : 1;
    if (threads < 2 || pieces.size() < 2) {
        std::vector<uint8_t> buffer;
        for (Piece& p : pieces) {
            if (Cancelled()) return;
            decodePiece(p, buffer);
            merge(p);
        }
        return;
    }

    // Pieces decoded ahead of the merge, bounding memory: four per thread.
    OrderedDecode<Piece> decoded(pieces, threads, 4 * threads, 0, decodePiece);
    for (size_t i = 0; i < pieces.size() && !Cancelled(); ++i) {
        merge(decoded.take(i));
        decoded.taken(i);
    }
}

// A read-ahead entry no name reached is left hidden, as if never read: an allocated inode
// outside the tree (an open unlinked file, a lost folder) is neither shown nor deleted.
void Walker::hideUnreached() {
    for (auto& [ino, e] : m_ctx.xfsTree)
        if (e.linkState == kAwaitingName) {
            e.kind = 0;
            e.linkState = 0;
        }
}

// The first name to reach a read-ahead entry: it takes its place as readInode's entry would
// have. False when the entry is not waiting for a name.
bool Walker::reachPreloaded(XfsEntry& entry, uint64_t ino) {
    if (entry.linkState != kAwaitingName) return false;
    entry.linkState = 0;
    countInode(m_scanned ? 2 : 1);
    if (m_scanned) m_ctx.visitedBlocks.insert(m_g.start + m_g.inodePosition(ino));
    if (IsDirKind(entry.kind)) {
        std::vector<uint8_t> raw;
        if (m_reader.readInode(m_g, m_g.inodePosition(ino), raw)) m_pending.push_back({&entry, ino, std::move(raw)});
    }
    return true;
}

// Inserts unless the number is present already; the tree keeps one entry per inode.
XfsEntry* Walker::insert(uint64_t ino, XfsEntry&& entry, bool& inserted) {
    auto [it, added] = m_ctx.xfsTree.try_emplace(ino, std::move(entry));
    inserted = added;
    return &it->second;
}

void Walker::addChild(XfsEntry& dir, uint64_t dirIno, uint64_t ino, std::string_view nameBytes) {
    if (Cancelled()) return;
    std::string name = DecodeName(m_ctx, nameBytes);
    // Number 0 is never an inode (it would collide with "Extra Found Files"), and the root
    // hangs at top level only: a name pointing at it is damage and would make a cycle.
    if (!IsEntryName(name) || ino == 0 || ino == m_rootKey) return;
    auto it = m_ctx.xfsTree.find(ino);
    XfsEntry* entry = nullptr;
    bool inserted = false;
    if (it != m_ctx.xfsTree.end()) {
        entry = &it->second;
        inserted = reachPreloaded(*entry, ino);
        if (inserted) {
            entry->name = std::move(name);
            entry->parentNumber = dirIno;
        } else if (entry->name.empty()) {
            entry->name = name;
        }
    } else {
        XfsEntry found;
        found.name = name;
        found.parentNumber = dirIno;
        std::vector<uint8_t> dirInode;
        readInode(ino, found, dirInode);  // an unreadable inode still yields an entry (kind 0)
        entry = insert(ino, std::move(found), inserted);
        if (!dirInode.empty()) m_pending.push_back({entry, ino, std::move(dirInode)});
    }
    if (entry->linkState != kLinked) {
        dir.children.push_back(entry);
        entry->linkState = kLinked;
        if (m_namesOf == &dir) m_childNames.insert(entry->name);
    } else if (!inserted && !IsDirKind(entry->kind) && entry->kind != 0 && &dir != entry &&
               !(entry->parentNumber == dirIno && entry->name == name)) {
        // A further name of a file (a hard link): an entry of its own under this directory,
        // sharing the content, unless the directory has a child of that name already.
        // Directories appear once.
        if (m_namesOf != &dir) {
            m_childNames.clear();
            for (const XfsEntry* c : dir.children) m_childNames.insert(c->name);
            m_namesOf = &dir;
        }
        if (!m_childNames.insert(name).second) return;
        XfsEntry copy = *entry;
        copy.children.clear();
        copy.name = name;
        copy.parentNumber = dirIno;
        copy.linkState = kLinked;
        auto added = m_ctx.xfsTree.try_emplace(kHardLinkKeyBase | ++m_hardLinks, std::move(copy));
        dir.children.push_back(&added.first->second);
    }
}

// Directories are read from a work list rather than by recursion, so that a deep (or damaged,
// endlessly nested) tree cannot exhaust the stack.
void Walker::drain() {
    while (!m_pending.empty() && !Cancelled()) {
        // Taken off the list before it is read, because readDirectory appends to m_pending, which
        // could move the elements and leave a reference into it dangling.
        PendingDir pending = std::move(m_pending.back());
        m_pending.pop_back();
        readDirectory(pending);
    }
    // After a cancel the directories still waiting are dropped.
    m_pending.clear();
}

void Walker::readDirectory(PendingDir& pending) {
    Inode inode;
    if (!ParseInode(Bytes(pending.inode.data(), pending.inode.size()), m_g, inode)) return;
    XfsEntry& dir = *pending.dir;
    uint64_t dirIno = pending.ino;
    if (m_namesOf) {
        m_childNames = {};
        m_namesOf = nullptr;
    }
    std::vector<Extent> extents;
    switch (inode.format) {
        case kFormatLocal: {
            uint64_t parent = 0;
            WalkShortForm(inode.fork, inode.size, m_g.ftype || inode.version >= 3, parent,
                          [&](uint64_t ino, std::string_view name) { addChild(dir, dirIno, ino, name); });
            return;
        }
        case kFormatExtents: CollectForkExtents(inode.fork, inode.extentCount, extents); break;
        case kFormatBtree: {
            BtreeWalk walk;
            walk.geometry = &m_g;
            walk.reader = &m_reader;
            walk.visited = &m_ctx.visitedBlocks;
            walk.maxExtents = kMaxDirExtents;
            // Its entries are read; the operator only hears once that the tree went that deep.
            bool told = false;
            walk.onUpperNode = [this, &told, dirIno] {
                if (told) return;
                told = true;
                SendLog(m_ctx.log, "File System",
                        fmt::format("directory inode {}: its block tree has more than two levels; its entries are read",
                                    dirIno),
                        static_cast<uint8_t>(LogLevel::Information));
            };
            CollectBtreeExtents(walk, inode.fork, extents);
            break;
        }
        default: return;
    }
    readDirExtents(dir, dirIno, extents);
}

// Extents that start and end on directory block boundaries are read as one run; the others are put
// together one directory block at a time.
void Walker::readDirExtents(XfsEntry& dir, uint64_t dirIno, const std::vector<Extent>& extents) {
    const uint64_t perDirBlock = m_g.dirBlockSize / m_g.blockSize;
    const uint64_t dataBlocks = kDirDataRegionBytes / m_g.blockSize;
    for (const Extent& e : extents) {
        if (Cancelled()) return;
        if (e.count == 0 || e.logical >= dataBlocks) continue;
        // Cuts off the part above the data region. With 4096-byte blocks the region has 8388608
        // blocks, so an extent of 16 blocks at logical 8388600 is cut to 8.
        uint64_t count = std::min<uint64_t>(e.count, dataBlocks - e.logical);
        if (e.logical % perDirBlock == 0 && count % perDirBlock == 0) {
            uint64_t position = m_g.blockPosition(e.block);
            if (position != kBadPosition) readDirRun(dir, dirIno, position, count * m_g.blockSize);
            continue;
        }
        // A directory block split over several extents: gather it block by block. Each one is
        // read from the extent that holds its first block.
        uint64_t first = (e.logical + perDirBlock - 1) / perDirBlock * perDirBlock;
        for (uint64_t logical = first; logical < e.logical + count; logical += perDirBlock)
            readSplitDirBlock(dir, dirIno, logical, extents);
    }
}

void Walker::readDirRun(XfsEntry& dir, uint64_t dirIno, uint64_t position, uint64_t length) {
    // position is relative to the partition. A size of 0 means it is unknown, and the run is then
    // not clipped.
    if (m_g.size != 0) {
        if (position >= m_g.size) return;
        length = std::min(length, m_g.size - position);
    }
    std::vector<uint8_t> chunk;
    // kPieceBytes must be a multiple of the directory block size: parseDirUnits takes each piece
    // by itself and drops an incomplete block at its end.
    for (uint64_t done = 0; done < length && !Cancelled(); done += kPieceBytes) {
        uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(kPieceBytes, length - done));
        uint64_t device = m_g.start + position + done;
        if (!m_ctx.visitedBlocks.insert(device).second) continue;
        chunk.resize(piece);
        if (!m_reader.read(device, chunk.data(), piece)) continue;
        parseDirUnits(dir, dirIno, Bytes(chunk.data(), chunk.size()));
    }
}

void Walker::readSplitDirBlock(XfsEntry& dir, uint64_t dirIno, uint64_t logical, const std::vector<Extent>& extents) {
    const uint32_t bs = m_g.blockSize;
    // Starts as zeros, so blocks without an extent or a valid position read as empty space.
    std::vector<uint8_t> block(m_g.dirBlockSize);
    bool firstSeen = false;
    for (uint64_t i = 0; i < m_g.dirBlockSize / bs; ++i) {
        auto it = std::find_if(extents.begin(), extents.end(), [&](const Extent& e) {
            return logical + i >= e.logical && logical + i - e.logical < e.count;
        });
        if (it == extents.end()) continue;
        uint64_t position = m_g.blockPosition(it->block + (logical + i - it->logical));
        if (position == kBadPosition) continue;
        // The first block stands for the whole directory block in the visited set. It also holds
        // the magic, so without it nothing is parsed.
        if (i == 0 && !m_ctx.visitedBlocks.insert(m_g.start + position).second) return;
        firstSeen = firstSeen || i == 0;
        m_reader.read(m_g.start + position, block.data() + i * bs, bs);
    }
    if (firstSeen) parseDirUnits(dir, dirIno, Bytes(block.data(), block.size()));
}

void Walker::parseDirUnits(XfsEntry& dir, uint64_t dirIno, Bytes data) {
    for (uint64_t unit = 0; unit + m_g.dirBlockSize <= data.size() && !Cancelled(); unit += m_g.dirBlockSize) {
        Bytes block = data.sub(unit, m_g.dirBlockSize);
        // Units without a data magic are passed over one by one, so a damaged block does not hide
        // those after it.
        if (!IsDirDataMagic(block.u32be(0))) continue;
        WalkDirBlock(block, m_g.ftype, [&](uint64_t ino, std::string_view name) { addChild(dir, dirIno, ino, name); });
        if (m_keepFreedNames)
            WalkFreedDirEntries(block, m_g.ftype, [&](const FreedName& f) {
                // Kept with the directory's number for the recovery that follows the walk.
                // Short-form directories do not come through here and add no freed names.
                m_freedNames.push_back({dirIno, f.ino, f.lowHalfOnly, DecodeName(m_ctx, f.name)});
            });
    }
}

void Walker::analyseFromRoot() {
    const uint64_t rootKey = m_rootKey;
    SetProgressRange(m_ctx.progress, static_cast<uint32_t>(std::min<uint64_t>(m_g.inodeCount, UINT32_MAX)));
    preloadInodes();
    auto it = m_ctx.xfsTree.find(rootKey);
    if (it != m_ctx.xfsTree.end()) {
        reachPreloaded(it->second, rootKey);
        it->second.name = "Root";
        it->second.linkState = kLinked;  // top level: never appended to a directory
    } else {
        XfsEntry root;
        root.kind = static_cast<uint8_t>(EntryKind::Dir);
        root.name = "Root";
        root.linkState = kLinked;
        std::vector<uint8_t> dirInode;
        readInode(rootKey, root, dirInode);
        bool inserted = false;
        XfsEntry* entry = insert(rootKey, std::move(root), inserted);
        if (!dirInode.empty()) m_pending.push_back({entry, rootKey, std::move(dirInode)});
    }
    drain();
    hideUnreached();
    SetProgressPos(m_ctx.progress, static_cast<uint32_t>(std::min<uint64_t>(m_halvesDone / 2, UINT32_MAX)));
}

// The inodes of the scan's runs, read in large pieces and put into the tree in number order
// before the runs are walked. Pieces that do not arrive whole are left to the walk.
void Walker::preloadScannedRuns(uint32_t sector) {
    const PartitionRecord& p = *m_ctx.partition;
    const uint64_t perPiece = std::max<uint64_t>(1, kPreloadPieceBytes / m_g.inodeSize);
    std::vector<uint8_t> buffer;
    for (auto [offset, sectors] : m_ctx.device->scan.xfsInodeRuns) {
        uint64_t runStart = static_cast<uint64_t>(offset);
        if (offset < 0 || runStart <= p.start || runStart - p.start >= p.size) continue;
        const uint64_t first = runStart - p.start;
        if (first + m_g.inodeSize > p.size) continue;
        const uint64_t inodes = std::min<uint64_t>(static_cast<uint64_t>(sector) * sectors / m_g.inodeSize,
                                                   (p.size - first) / m_g.inodeSize);
        for (uint64_t i = 0; i < inodes && !Cancelled(); i += perPiece) {
            const uint64_t at = first + i * m_g.inodeSize;
            const uint32_t length = static_cast<uint32_t>(std::min(perPiece, inodes - i) * m_g.inodeSize);
            buffer.resize(length);
            if (ReadDeviceResult(m_device, buffer.data(), length, m_g.start + at).bytes != length) continue;
            for (uint64_t slot = at; slot + m_g.inodeSize <= at + length; slot += m_g.inodeSize) {
                const uint64_t ino = m_g.inodeNumber(slot);
                const uint64_t position = m_g.inodePosition(ino);
                if (position == kBadPosition || position < at || position + m_g.inodeSize > at + length) continue;
                XfsEntry e;
                if (!decodeInode(Bytes(buffer.data() + (position - at), m_g.inodeSize), position, e)) continue;
                e.linkState = kAwaitingName;
                m_ctx.xfsTree.try_emplace(ino, std::move(e));
            }
        }
    }
}

void Walker::addScannedInodeRuns() {
    const PartitionRecord& p = *m_ctx.partition;
    uint32_t sector = m_ctx.device && m_ctx.device->sectorSize ? m_ctx.device->sectorSize : m_g.sectorSize;
    SetProgressRange(m_ctx.progress, static_cast<uint32_t>(m_ctx.device->scan.xfsInodeRuns.size()));
    m_scanned = true;
    preloadScannedRuns(sector);
    uint32_t runIndex = 0;
    for (auto [offset, sectors] : m_ctx.device->scan.xfsInodeRuns) {
        if (Cancelled()) break;
        SetProgressPos(m_ctx.progress, ++runIndex);
        uint64_t runStart = static_cast<uint64_t>(offset);
        if (offset < 0 || runStart <= p.start || runStart - p.start >= p.size) continue;
        uint64_t inodes = static_cast<uint64_t>(sector) * sectors / m_g.inodeSize;
        for (uint64_t i = 0; i < inodes && !Cancelled(); ++i) {
            uint64_t position = runStart - p.start + i * m_g.inodeSize;
            if (position + m_g.inodeSize > p.size) break;
            uint64_t ino = m_g.inodeNumber(position);
            if (auto it = m_ctx.xfsTree.find(ino); it != m_ctx.xfsTree.end()) {
                // Read ahead: taken here unless a name reached it first (then, as any inode
                // read already, it is not taken again).
                XfsEntry& entry = it->second;
                if (entry.linkState != kAwaitingName) continue;
                size_t pending = m_pending.size();
                reachPreloaded(entry, ino);
                if (m_pending.size() != pending) drain();
                continue;
            }
            XfsEntry found;
            std::vector<uint8_t> dirInode;
            if (!readInode(ino, found, dirInode)) continue;
            bool inserted = false;
            XfsEntry* entry = insert(ino, std::move(found), inserted);
            if (inserted && !dirInode.empty()) {
                m_pending.push_back({entry, ino, std::move(dirInode)});
                drain();
            }
        }
    }
    // Cut short: what was read ahead stays as read, without a name.
    for (auto& [ino, e] : m_ctx.xfsTree)
        if (e.linkState == kAwaitingName) e.linkState = 0;
}

void Walker::addScannedDirBlocks() {
    const PartitionRecord& p = *m_ctx.partition;
    std::vector<uint8_t> buffer;
    for (auto [offset, value] : m_ctx.device->scan.xfsDirBlocks) {
        (void)value;
        if (Cancelled()) return;
        uint64_t device = static_cast<uint64_t>(offset);
        if (offset < 0 || device < p.start || device - p.start >= p.size) continue;
        if (!m_ctx.visitedBlocks.insert(device).second) continue;
        uint64_t length = std::min<uint64_t>(m_g.dirBlockSize, p.size - (device - p.start));
        buffer.assign(static_cast<size_t>(length), 0);
        if (!m_reader.read(device, buffer.data(), static_cast<uint32_t>(length))) continue;
        Bytes block(buffer.data(), buffer.size());
        // Only the first block of a longer directory block is known to belong to it.
        if (!IsDirDataMagic(block.u32be(0))) block = block.sub(0, std::min<uint64_t>(m_g.blockSize, block.size()));

        uint64_t dirKey = kUnknownDirKey;
        uint64_t parent = 0;
        WalkDirBlock(block, m_g.ftype, [&](uint64_t ino, std::string_view nameBytes) {
            std::string name = DecodeName(m_ctx, nameBytes);
            if (name == ".") {
                dirKey = ino;
                return;
            }
            if (name == "..") {
                parent = ino;
                return;
            }
            if (name.empty()) return;
            auto it = m_ctx.xfsTree.find(ino);
            if (it == m_ctx.xfsTree.end()) return;
            XfsEntry& entry = it->second;
            if (entry.name.empty()) {
                entry.name = name;
                if (entry.parentNumber == 0) entry.parentNumber = dirKey;
            }
            // An entry hangs in one children list only, so the listing stays a tree.
            if (entry.linkState == kLinked || ino == dirKey) return;
            auto dirIt = m_ctx.xfsTree.find(dirKey);
            if (dirIt == m_ctx.xfsTree.end()) {
                XfsEntry holder;
                holder.kind = static_cast<uint8_t>(EntryKind::Dir);
                holder.name = fmt::format("#Child{}", 1u);
                holder.parentNumber = parent;
                dirIt = m_ctx.xfsTree.try_emplace(dirKey, std::move(holder)).first;
            } else if (dirIt->second.kind == 0) {
                // A name reached the folder but its inode could not be read: the block's "."
                // says what it is, and its files are shown under it rather than hidden.
                dirIt->second.kind = static_cast<uint8_t>(EntryKind::Dir);
            }
            dirIt->second.children.push_back(&entry);
            entry.linkState = kLinked;
        });
    }
}

}  // namespace

// Returns false when the partition or device record is absent or unusable, with the containers
// already emptied. Read errors, damage and a cancel still return true, with whatever was found.
bool AnalyseXfs(AnalysisContext& ctx, DeviceHandle& device) {
    ctx.xfsTree.clear();
    ctx.xfsDeletedExtents.clear();
    ctx.visitedBlocks.clear();
    if (!ctx.partition || !ctx.device) return false;
    const PartitionRecord& p = *ctx.partition;
    Geometry g;
    std::string reason;
    if (!MakeGeometry(p, g, reason)) {
        SendLog(ctx.log, "error", fmt::format("Xfs: the partition record is not usable ({})", reason), 3);
        return false;
    }
    // The superblock tells the version and the directory-entry layout; without it (a damaged
    // start) the entries settle the layout themselves.
    std::vector<uint8_t> sb(g.sectorSize);
    if (ReadDevice(device, sb.data(), g.sectorSize, g.start) == g.sectorSize)
        ApplySuperblock(Bytes(sb.data(), sb.size()), g);

    // Created after the superblock has been applied, so the walk works with the final layout.
    Walker walker(ctx, device, g, XfsRootKey(p));
    if (p.originCode == static_cast<uint8_t>(OriginCode::ScannedCopy)) {
        walker.addScannedInodeRuns();
        walker.addScannedDirBlocks();
        // Cleared so that the next step does not take places read by the walk for places it has
        // seen itself.
        ctx.visitedBlocks.clear();
        AssembleXfsScanTree(ctx, XfsRootKey(p));
    } else {
        walker.analyseFromRoot();
        ctx.visitedBlocks.clear();
        // Runs after the walk because it needs the complete list of freed names; walker owns that
        // list and the reader, and must live until the call returns.
        if (!Cancelled()) RecoverDeletedFiles(ctx, walker.reader(), g, XfsRootKey(p), walker.freedNames());
    }
    return true;
}

}  // namespace quendra
