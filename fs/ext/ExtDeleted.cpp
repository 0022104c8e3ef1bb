// Ext2/3/4 analysis, deleted files: inodes and directory blocks from the journal, and the names
// left in directory slack and in the blocks of deleted directories.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <fmt/format.h>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "fs/ext/ExtAnalysisInternal.h"

namespace quendra::ext {

namespace {

constexpr uint64_t kInoGeneration = 0x64;  // u32, new with every file the inode holds
constexpr size_t kMaxVersionsPerInode = 16;
// Versions beside an inode's own entry: (0x00FD0000 + k) << 32 | inode, clear of inode numbers
// and of the keys scanned directory blocks make.
constexpr uint64_t kVersionKeyBase = 0x00FD000000000000ull;

// What tells two states of a file apart: its size and its block pointers.
std::string SlotState(Bytes slot) {
    std::string s(reinterpret_cast<const char*>(slot.data()) + kInoSizeLo, 4);
    s.append(reinterpret_cast<const char*>(slot.data()) + kInoSizeHigh, 4);
    s.append(reinterpret_cast<const char*>(slot.data()) + kInoBlock, kInoBlockBytes);
    return s;
}

}  // namespace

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
        uint32_t generation = 0;
        std::string state;  // size and block pointers as the copy has them
    };
    std::map<uint64_t, Candidate> found;
    std::vector<std::pair<uint64_t, Candidate>> versions;  // inode number, an earlier state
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
        for (const ext::JournalCopy& c : copies) {
            if (wanted.empty()) break;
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
                    found.emplace(number, Candidate{std::move(e), c.sequence, slot.u32le(kInoGeneration), SlotState(slot)});
                    continue;
                }
                if (e.size == 0) continue;
                const bool mapped = e.inlineContent || !e.extents.empty() || e.direct[0] != 0 || e.singleIndirect != 0 ||
                                    e.doubleIndirect != 0 || e.tripleIndirect != 0;
                if (!mapped) continue;
                found.emplace(number, Candidate{std::move(e), c.sequence, slot.u32le(kInoGeneration), SlotState(slot)});
            }
        }
        // Every other state of a file that the log remembers in these slots: files the inode
        // held before the one it holds now, and earlier sizes and block maps of the same file.
        // The first copy (newest) of each state is the one taken.
        struct Slot {
            uint64_t index = 0;
            bool inUse = false;
            uint32_t generation = 0;  // of the live file, or of the deleted file recovered
            bool known = false;       // generation means something
            std::set<std::string> states;
            std::map<uint32_t, uint32_t> firstSequence;  // generation -> oldest copy
            size_t taken = 0;
        };
        std::vector<Slot> slots;
        for (uint64_t i = 0; i < perBlock && (block - t->first) * perBlock + i < perGroup; ++i) {
            const uint64_t number = firstNumber + i;
            if (number < kFirstOrdinaryInode || number == m_part.metadataCount || liveInLog.count(number)) continue;
            if (!onDisk.empty() && std::memcmp(onDisk.data() + i * m_inodeSize, live.data() + i * m_inodeSize,
                                               m_inodeSize) != 0)
                continue;  // the pending log is the table as it is
            Bytes now(live.data() + i * m_inodeSize, m_inodeSize);
            Slot sl;
            sl.index = i;
            sl.inUse = now.u16le(kInoMode) != 0 && now.u16le(kInoLinks) != 0;
            if (sl.inUse) {
                sl.generation = now.u32le(kInoGeneration);
                sl.known = true;
                sl.states.insert(SlotState(now));
            } else if (auto f = found.find(number); f != found.end()) {
                sl.generation = f->second.generation;
                sl.known = true;
                sl.states.insert(f->second.state);
            } else {
                continue;  // nothing of it is offered: its older states are no versions of anything
            }
            slots.push_back(std::move(sl));
        }
        for (const ext::JournalCopy& c : copies) {
            if (slots.empty() || Cancelled()) break;
            if (!ext::ReadJournalCopy(reader, c, copy.data())) continue;
            for (Slot& sl : slots) {
                const uint64_t number = firstNumber + sl.index;
                Bytes slot(copy.data() + sl.index * m_inodeSize, m_inodeSize);
                const uint16_t type = slot.u16le(kInoMode) & kModeTypeMask;
                if (type != kModeFile && type != kModeDir) continue;
                const uint32_t generation = slot.u32le(kInoGeneration);
                sl.firstSequence[generation] = c.sequence;
                if (sl.taken >= kMaxVersionsPerInode || !sl.states.insert(SlotState(slot)).second) continue;
                ExtEntry e;
                if (!decodeSlot(slot, number, true, e) || e.size == 0 || e.inlineContent) continue;
                if (e.extents.empty() && e.direct[0] == 0 && e.singleIndirect == 0 && e.doubleIndirect == 0 &&
                    e.tripleIndirect == 0)
                    continue;
                ++sl.taken;
                versions.emplace_back(number, Candidate{std::move(e), c.sequence, generation, {}});
            }
        }
        for (Slot& sl : slots) {
            if (sl.taken == 0) continue;
            auto& list = m_incarnations[firstNumber + sl.index];
            for (const auto& [generation, first] : sl.firstSequence)
                list.push_back({generation, first, sl.inUse && generation == sl.generation});
            if (sl.inUse && !sl.firstSequence.count(sl.generation))
                list.push_back({sl.generation, m_journal.nextSequence - 1, true});  // made after what the log holds
        }
    }

    // Newest first: where two recovered files claim one block, the later owner keeps it.
    struct Order {
        uint64_t number;
        Candidate* candidate;
        bool version;
    };
    std::vector<Order> order;
    for (auto& [number, c] : found) order.push_back({number, &c, false});
    for (auto& [number, c] : versions) order.push_back({number, &c, true});
    std::stable_sort(order.begin(), order.end(), [&](const Order& a, const Order& b) {
        return m_journal.newer(a.candidate->sequence, b.candidate->sequence);
    });
    std::map<uint64_t, uint32_t> versionsOf;  // inode number -> versions taken
    std::map<uint64_t, uint64_t> claimed;  // first block -> end
    uint64_t budget = 2 * m_fsBlocks + 1024;
    auto isClaimed = [&](uint64_t block) {
        auto it = claimed.upper_bound(block);
        return it != claimed.begin() && std::prev(it)->second > block;
    };
    for (auto& [number, cand, version] : order) {
        if (Cancelled()) return;
        ExtEntry& e = cand->entry;
        const uint32_t sequence = cand->sequence;
        Recovered rec{number, 0, 0, number, sequence, cand->generation, version};
        const bool live = !version && liveInLog.count(number) != 0;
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
            // A file of which nothing is left is not offered: its blocks hold other files. A
            // folder still gives its files their place.
            if (version && rec.inUse == rec.blocks && !IsDirKind(e.kind)) {
                ++m_versionsSkipped;
                continue;
            }
            // Free blocks that read as zeros everywhere were discarded (a trim): there is
            // nothing of the file to offer.
            if (!live && !kept.empty() && readsAsZeros(kept)) {
                ++m_zeroSkipped;
                continue;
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
        if (version) {
            const auto inc = m_incarnations.find(number);
            bool ofLive = false;
            if (inc != m_incarnations.end())
                for (const Incarnation& i : inc->second) ofLive |= i.live && i.generation == cand->generation;
            const bool sameFile = ofLive || (found.count(number) && found.at(number).generation == cand->generation);
            e.kind = static_cast<uint8_t>(IsDirKind(e.kind) ? EntryKind::DeletedDir : EntryKind::DeletedFile);
            e.recoveryNotes |= sameFile ? kNoteEarlierVersion : kNoteInodeReused;
            // The inode's own key stays with the file it holds now (or its newest deleted one).
            const uint32_t k = ++versionsOf[number];
            rec.key = kVersionKeyBase | (static_cast<uint64_t>(k) << 32) | number;
            m_ctx.extTree.try_emplace(rec.key, std::move(e));
            ++m_versionsOffered;
            m_versionsPartly += rec.inUse != 0;
            m_recovered.push_back(rec);
            continue;
        }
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

bool ExtAnalyser::readsAsZeros(const std::vector<BlockRun>& runs) {
    std::vector<uint8_t> buf;
    for (const BlockRun& r : runs) {
        if (r.unwritten) continue;
        for (uint64_t done = 0; done < r.count;) {
            const uint64_t n = std::min<uint64_t>(r.count - done, kChunkBytes / m_blockSize);
            buf.assign(n * m_blockSize, 0);
            // What cannot be read is not known to be zeros.
            if (!readBlocks(buf.data(), static_cast<uint32_t>(buf.size()), blockPosition(r.physical + done)))
                return false;
            if (std::any_of(buf.begin(), buf.end(), [](uint8_t b) { return b != 0; })) return false;
            done += n;
        }
    }
    return true;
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
            n.sequence = p.copy->sequence;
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
        auto it = m_ctx.extTree.find(r.key);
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
    // Inodes that held more than one file: a name goes to the file the inode held when the
    // directory copy was logged (names found in the directories as they are: the newest
    // deleted one).
    std::map<uint64_t, std::vector<const Recovered*>> held;
    for (const Recovered& r : m_recovered)
        if (m_incarnations.count(r.number)) held[r.number].push_back(&r);
    auto owner = [&](const DeletedName& n) -> std::optional<uint32_t> {
        const auto inc = m_incarnations.find(n.inode);
        if (inc == m_incarnations.end()) return std::nullopt;
        // A directory split leaves copies of live records in the slack: the name the live
        // file has is its own.
        if (n.origin != NameOrigin::Journal)
            if (auto live = m_ctx.extTree.find(n.inode); live != m_ctx.extTree.end() && live->second.linkState == kLinked &&
                                                       live->second.parentNumber == n.dir &&
                                                       live->second.name == DecodeName(m_ctx, n.raw))
                return std::nullopt;
        const Incarnation* best = nullptr;
        for (const Incarnation& i : inc->second) {
            if (n.origin == NameOrigin::Journal) {
                if (m_journal.newer(i.firstSequence, n.sequence)) continue;
            } else if (i.live) {
                continue;
            }
            if (!best || m_journal.newer(i.firstSequence, best->firstSequence)) best = &i;
        }
        if (!best && n.origin == NameOrigin::Journal)
            for (const Incarnation& i : inc->second)
                if (!best || m_journal.newer(best->firstSequence, i.firstSequence)) best = &i;
        if (!best) return std::nullopt;
        return best->generation;
    };
    auto give = [&](ExtEntry& e, const DeletedName& n) {
        // Live entries no live record names take a name only from the log's pending copies,
        // which are the directories as they are now.
        const bool fromLog = e.source == static_cast<uint8_t>(DeletedSource::Journal);
        if ((!IsDeletedKind(e.kind) && !fromLog && !n.pending) || !e.name.empty() || e.linkState == kLinked) return;
        if (!TypeAgrees(n.fileType, e.kind, m_super.filetype)) return;
        std::string name = DecodeName(m_ctx, n.raw);
        if (!IsEntryName(name)) return;
        e.name = std::move(name);
        if (n.dir == 0 || n.dir == n.inode) return;
        e.parentNumber = n.dir;
        // A folder whose inode holds another file now: the folder the name was in is the one
        // the inode held then.
        if (const auto h = held.find(n.dir); h != held.end()) {
            DeletedName asDir = n;
            asDir.inode = static_cast<uint32_t>(n.dir);
            if (const std::optional<uint32_t> generation = owner(asDir))
                for (const Recovered* r : h->second)
                    if (r->generation == *generation && IsDirKind(m_ctx.extTree.at(r->key).kind)) e.parentNumber = r->key;
        }
    };
    for (DeletedName& n : m_deletedNames) {
        auto it = m_ctx.extTree.find(n.inode);
        if (it == m_ctx.extTree.end()) {
            addNameOnly(n);
            continue;
        }
        if (const auto h = held.find(n.inode); h != held.end()) {
            const std::optional<uint32_t> generation = owner(n);
            if (!generation) continue;
            for (const Recovered* r : h->second)
                if (r->generation == *generation) give(m_ctx.extTree.at(r->key), n);
            continue;
        }
        give(it->second, n);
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

// Versions no directory copy named: an earlier state is the file its inode holds (or held
// last) and takes that name; a file the inode held before is shown by inode number and time.
// Then several files of one path get names of their own, the newest keeping the plain one.
void ExtAnalyser::nameVersions() {
    for (const Recovered& r : m_recovered) {
        if (!r.version) continue;
        ExtEntry& e = m_ctx.extTree.at(r.key);
        if (!e.name.empty()) continue;
        auto own = m_ctx.extTree.find(r.number);
        if ((e.recoveryNotes & kNoteEarlierVersion) && own != m_ctx.extTree.end() && !own->second.name.empty() &&
            IsFileKind(own->second.kind)) {
            e.name = own->second.name;
            e.parentNumber = own->second.parentNumber;
            continue;
        }
        std::time_t t = static_cast<std::time_t>(e.mtime);
        std::tm tm{};
        if (gmtime_r(&t, &tm))
            e.name = fmt::format("inode{}-{:04}{:02}{:02}-{:02}{:02}{:02}", r.number, tm.tm_year + 1900, tm.tm_mon + 1,
                                 tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        else
            e.name = fmt::format("inode{}", r.number);
        e.parentNumber = 0;
    }
    // Siblings by name, where a recovered file is among them.
    std::map<uint64_t, uint32_t> sequenceOf;  // key -> transaction of a recovered file
    std::set<uint64_t> parents;
    for (const Recovered& r : m_recovered) {
        sequenceOf[r.key] = r.sequence;
        const ExtEntry& e = m_ctx.extTree.at(r.key);
        if (e.linkState != kLinked) parents.insert(e.parentNumber);
    }
    std::map<std::pair<uint64_t, std::string>, std::vector<uint64_t>> siblings;
    for (auto& [key, e] : m_ctx.extTree)
        if (!e.name.empty() && parents.count(e.parentNumber)) siblings[{e.parentNumber, e.name}].push_back(key);
    for (auto& [where, keys] : siblings) {
        if (keys.size() < 2) continue;
        // Files of the live tree first, then recovered ones newest first.
        std::stable_sort(keys.begin(), keys.end(), [&](uint64_t a, uint64_t b) {
            const auto sa = sequenceOf.find(a), sb = sequenceOf.find(b);
            if ((sa == sequenceOf.end()) != (sb == sequenceOf.end())) return sa == sequenceOf.end();
            return sa != sequenceOf.end() && m_journal.newer(sa->second, sb->second);
        });
        uint32_t next = 2;
        for (size_t i = 1; i < keys.size(); ++i) {
            if (!sequenceOf.count(keys[i])) continue;  // two live records of one name: not ours to change
            ExtEntry& e = m_ctx.extTree.at(keys[i]);
            std::string name;
            do name = fmt::format("{}.~{}~", where.second, next++);
            while (siblings.count({where.first, name}));
            e.name = std::move(name);
        }
    }
    for (const Recovered& r : m_recovered) {
        if (!r.version) continue;
        const ExtEntry& e = m_ctx.extTree.at(r.key);
        SendLog(m_ctx.log, "Journal",
                fmt::format("inode {}: {} from transaction {}: {}", r.number,
                            (e.recoveryNotes & kNoteEarlierVersion) ? "earlier version" : "deleted file of a reused inode",
                            r.sequence, e.name),
                static_cast<uint8_t>(LogLevel::Information));
    }
    if (m_zeroSkipped != 0)
        SendLog(m_ctx.log, "Journal",
                fmt::format("{} deleted files left out: every free block they map reads as zeros (discarded, as by a trim)",
                            m_zeroSkipped),
                static_cast<uint8_t>(LogLevel::Information));
    if (m_versionsOffered == 0 && m_versionsSkipped == 0) return;
    SendLog(m_ctx.log, "Journal",
            fmt::format("{} earlier versions and files of reused inodes offered ({} of them partly reused), {} skipped: "
                        "their blocks hold other files now",
                        m_versionsOffered, m_versionsPartly, m_versionsSkipped),
            static_cast<uint8_t>(LogLevel::Information));
}

void ExtAnalyser::recoverFromJournal() {
    if (m_ctx.sourceEnabled(DeletedSource::Journal) && openJournal()) {
        recoverJournalInodes();
        nameFromDeletedDirectories();
        nameFromJournalDirectories();
    }
    applyDeletedNames();
    nameVersions();
    for (const Recovered& r : m_recovered) {
        if (r.inUse == 0) continue;
        const ExtEntry& e = m_ctx.extTree.at(r.key);
        SendLog(m_ctx.log, "warning",
                fmt::format("Journal: deleted inode {}{}{}: {} of its {} blocks now belong to other files; "
                            "they are left out (saved as zeros)",
                            r.number, e.name.empty() ? "" : " ", e.name, r.inUse, r.blocks),
                static_cast<uint8_t>(LogLevel::Warning));
    }
    m_journalCache = {};
    m_bitmaps.clear();
}

}  // namespace quendra::ext
