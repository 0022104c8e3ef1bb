/*
 * Turns raw device bytes into what the rest of the XFS code works on: a checked Geometry, single
 * inodes, the extents of a file, the records of an allocation group's btrees, and the inodes and
 * buffers kept in the log. MakeGeometry has to succeed first, because the other code divides by
 * its sizes and allocates buffers from them. Positions inside the file system are relative to
 * g.start, which is added just before each device read. A block that cannot be read or fails its
 * checks costs only what hangs below it, and the walk goes on with the rest.
 */
#include "fs/xfs/XfsRead.h"

#include <algorithm>
#include <bit>
#include <map>
#include <set>

#include "fs/Content.h"

namespace quendra::xfs {

namespace {

constexpr uint32_t kBtreeHeaderV4 = 24;  // "BMAP": magic, level, numrecs, two sibling pointers
constexpr uint32_t kBtreeHeaderV5 = 72;  // "BMA3": adds block number, LSN, UUID, owner, CRC
constexpr uint32_t kBtreeRootHeader = 4; // level and numrecs of the root held in the inode
// The bmap tree of a 64-bit extent count needs at most 9 levels; more is damage.
constexpr uint16_t kMaxBtreeLevels = 9;

// Both bounds are inclusive. Zero has no bit set, so an unset field fails as well.
bool PowerOfTwoIn(uint64_t v, uint64_t lo, uint64_t hi) { return v >= lo && v <= hi && std::has_single_bit(v); }

std::string DeviceName(const DeviceHandle& device) {
    if (!device.record) return {};
    return device.record->displayName.empty() ? device.record->path : device.record->displayName;
}

}  // namespace

// The record's general fields carry XFS values here: metadataSize is the inode size,
// metadataPosition the log2 of inodes per block, metadataCount the directory block size,
// extraValue the log2 of the group size and extraPosition the group size in blocks. On failure
// reason names the first value that did not fit, and g is only partly filled.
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
    // The block size is checked before this because it is the upper bound for the sector size here
    // and for the inode size below.
    if (!PowerOfTwoIn(p.sectorSize, 512, p.blockSize)) {
        reason = "sector size";
        return false;
    }
    if (!PowerOfTwoIn(p.metadataSize, 256, std::min<uint32_t>(2048, p.blockSize))) {
        reason = "inode size";
        return false;
    }
    // For powers of two the count of trailing zeros is the log2: 4096 / 512 = 8 gives 3. The
    // record holds the same value separately, so a mismatch means its fields do not belong
    // together.
    g.inopbLog = static_cast<uint32_t>(std::countr_zero(p.blockSize / p.metadataSize));
    if (p.metadataPosition != g.inopbLog) {
        reason = "inodes per block";
        return false;
    }
    // The block count must fit the bits reserved for it: with extraValue 16 it may be 1 to 65536.
    // The cap of 31 also keeps the cast to 32 bits below lossless.
    if (p.extraValue == 0 || p.extraValue > 31 || p.extraPosition == 0 || p.extraPosition > (1ull << p.extraValue)) {
        reason = "allocation group size";
        return false;
    }
    g.agBlocks = static_cast<uint32_t>(p.extraPosition);
    // A bad directory block size is not fatal; one file system block is assumed instead.
    g.dirBlockSize = PowerOfTwoIn(p.metadataCount, p.blockSize, 65536) ? p.metadataCount : p.blockSize;
    uint64_t agBytes = static_cast<uint64_t>(g.agBlocks) * g.blockSize;
    // Rounds up so that a shorter last group counts too: 10 GiB in groups of 4 GiB gives 3. With
    // an unknown size the maximum leaves group numbers practically unbounded.
    g.agCount = p.size != 0 ? (p.size + agBytes - 1) / agBytes : UINT32_MAX;
    return true;
}

// Takes an absolute device position, unlike readInode. A short read counts as a failure and is
// logged, and the buffer must then not be used.
bool Reader::read(uint64_t position, uint8_t* buffer, uint32_t length) {
    ReadResult why = ReadDeviceResult(m_device, buffer, length, position);
    if (why.bytes == length) return true;
    LogReadFailed(m_log, "error", DeviceName(m_device), 3, static_cast<int64_t>(position), why);
    return false;
}

// Takes a position relative to the file system start. The last block read is kept in m_block, so
// neighbouring inodes read one after another cost a single device read.
bool Reader::readInode(const Geometry& g, uint64_t position, std::vector<uint8_t>& out) {
    out.resize(g.inodeSize);
    uint64_t blockPos = g.start + position / g.blockSize * g.blockSize;
    uint64_t inBlock = position % g.blockSize;
    if (blockPos != m_blockPosition) {
        m_block.resize(g.blockSize);
        // Invalidated before the read, because a failed read may already have overwritten m_block;
        // the old position would then vouch for wrong bytes.
        m_blockPosition = kBadPosition;
        if (ReadDevice(m_device, m_block.data(), g.blockSize, blockPos) == g.blockSize) m_blockPosition = blockPos;
    }
    if (m_blockPosition == blockPos) {
        std::copy_n(m_block.begin() + static_cast<std::ptrdiff_t>(inBlock), g.inodeSize, out.begin());
        return true;
    }
    // The block has a bad sector somewhere: read only the sectors of this inode.
    uint64_t device = g.start + position;
    // Widened to whole sectors: a 512-byte inode at 8704 with 4096-byte sectors reads 8192 to
    // 12288 and is copied from offset 512.
    uint64_t first = device / g.sectorSize * g.sectorSize;
    uint64_t end = (device + g.inodeSize + g.sectorSize - 1) / g.sectorSize * g.sectorSize;
    std::vector<uint8_t> span(static_cast<size_t>(end - first));
    if (!read(first, span.data(), static_cast<uint32_t>(span.size()))) return false;
    std::copy_n(span.begin() + static_cast<std::ptrdiff_t>(device - first), g.inodeSize, out.begin());
    return true;
}

namespace {

// Appends the extents below one block, depth first and in pointer order. Any failed check returns
// without a result, so the caller simply continues with the next sibling.
void WalkNode(const BtreeWalk& w, uint64_t fsb, uint16_t level, std::vector<Extent>& out) {
    const Geometry& g = *w.geometry;
    uint64_t pos = g.blockPosition(fsb);
    if (pos == kBadPosition) return;
    uint64_t device = g.start + pos;
    // Stops pointer loops and keeps a block that two parents point to from adding its extents
    // twice.
    if (!w.visited->insert(device).second) return;
    // Each level needs its own buffer, since the parent's pointers are still being read after the
    // recursion returns.
    std::vector<uint8_t> buffer(g.blockSize);
    if (!w.reader->read(device, buffer.data(), g.blockSize)) return;
    Bytes block(buffer.data(), buffer.size());
    uint32_t header = block.matches(0, "BMAP") ? kBtreeHeaderV4 : block.matches(0, "BMA3") ? kBtreeHeaderV5 : 0;
    // A level that does not fall by one per step is a pointer into some other block.
    if (header == 0 || block.u16be(4) != level) return;
    // One divisor serves both kinds of block: a leaf record takes 16 bytes, and an upper entry is
    // an 8-byte key plus an 8-byte pointer. A 4096-byte block with the 24-byte header holds 254.
    uint32_t maxRecords = (g.blockSize - header) / 16;
    uint16_t records = block.u16be(6);
    if (records > maxRecords) return;
    for (uint32_t i = 0; i < records && !Cancelled(); ++i) {
        if (level == 0) {
            // The limit also counts extents that were in out before this walk began.
            if (out.size() >= w.maxExtents) return;
            out.push_back(DecodeExtent(block.sub(header + i * 16ull, 16)));
            continue;
        }
        // Runs once before each level 1 child, so only trees whose root in the inode is at level 3
        // or higher get here.
        if (level == 2 && w.onUpperNode) w.onUpperNode();
        // Pointers start after the room for maxRecords keys, not after the keys in use: with 254
        // of them the first pointer is at 24 + 2032 = 2056.
        uint64_t child = block.u64be(header + maxRecords * 8ull + i * 8ull);
        WalkNode(w, child, static_cast<uint16_t>(level - 1), out);
    }
}

}  // namespace

// The root in the inode has no magic, and the fork's size decides where its pointers start, so
// fork must be cut exactly to the data fork. With 336 bytes there is room for 20 entries and the
// pointers begin at 4 + 160 = 164.
void CollectBtreeExtents(const BtreeWalk& w, Bytes fork, std::vector<Extent>& out) {
    if (fork.size() < kBtreeRootHeader + 16) return;
    uint16_t level = fork.u16be(0);
    uint16_t records = fork.u16be(2);
    uint32_t maxRecords = static_cast<uint32_t>((fork.size() - kBtreeRootHeader) / 16);
    // Level 0 is refused because the root in the inode holds pointers, never extent records.
    if (level == 0 || level > kMaxBtreeLevels || records > maxRecords) return;
    for (uint32_t i = 0; i < records && !Cancelled(); ++i) {
        uint64_t child = fork.u64be(kBtreeRootHeader + maxRecords * 8ull + i * 8ull);
        WalkNode(w, child, static_cast<uint16_t>(level - 1), out);
    }
}

// Walks a btree whose block numbers are 32-bit and relative to the allocation group ag. True means
// that the root had an accepted magic and the expected level; lower blocks may still have been
// skipped, so it does not promise a complete set of records.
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
    // One buffer is enough for all nodes: children go on the stack as numbers before the next read
    // overwrites their parent.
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
        // Pushed from last to first, so the leftmost child is popped next and leaves are visited
        // from left to right.
        for (uint32_t i = records; i-- > 0;)
            stack.push_back({b.u32be(header + uint64_t{maxRecords} * keyBytes + uint64_t{i} * 4), node.level - 1});
    }
    return rootOk;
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
    // The first region is the item's format, which tells how many regions belong to it. expected
    // counts those still to come; at 0 the next region starts a new item.
    std::vector<std::vector<uint8_t>> item;
    uint32_t expected = 0;
    std::vector<uint8_t> partial;
    bool hasPartial = false;
};

constexpr uint32_t kMaxItemRegions = 32;
// A transaction whose commit is never seen stays in the map, so this bounds the memory a damaged
// log can take.
constexpr size_t kMaxOpenTransactions = 4096;
constexpr uint32_t kMaxLogRecordBytes = 256 * 1024 * 4;  // above the largest in-core log buffer

struct LogVisitors {
    const std::function<void(const LoggedInode&)>* onInode;
    const std::function<void(const LoggedBuffer&)>* onBuffer;
};

// Rebuilds a logged buffer from its changed parts. Each run of set bits in the format's map stands
// for one following region: with bits 0, 1 and 5 set, item[1] goes to chunk 0 and item[2] to chunk
// 5. Bytes that were not logged stay zero.
void EmitBuffer(const std::vector<std::vector<uint8_t>>& item, uint64_t lsn, const LogVisitors& v) {
    Bytes format(item[0].data(), item[0].size());
    // Log items are in the byte order of the machine that wrote them, and the type field shows
    // which one that was.
    LogOrder f{format, format.u16le(0) == kLogItemBuffer};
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

// Gathers regions until an item is complete, then hands it to the visitors at once, without
// waiting for the transaction's commit.
void FeedRegion(LogTransaction& t, std::vector<uint8_t>&& region, uint64_t lsn, const LogVisitors& v) {
    if (t.expected == 0) {
        Bytes r(region.data(), region.size());
        bool little = true;
        uint16_t type = r.u16le(0);
        if (type < kLogItemFirst || type > kLogItemLast) {
            type = r.u16be(0);
            little = false;
        }
        // A region that cannot start an item is dropped and expected stays 0, so the next region
        // is tried as a start.
        if (region.size() < 4 || type < kLogItemFirst || type > kLogItemLast) return;
        uint16_t regions = little ? r.u16le(2) : r.u16be(2);
        if (regions < 1 || regions > kMaxItemRegions) return;
        t.item.clear();
        t.item.push_back(std::move(region));
        // The count includes the format region itself: 3 means two more follow, and 1 completes
        // the item right away.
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
        // The third region is the data fork only when one of these flags is set; otherwise fork
        // stays empty.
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

// The log is circular, so the order on disk is not the order of writing: the first pass finds the
// records, and the second replays them by ascending LSN. A later call for the same inode or buffer
// therefore carries the same or a higher LSN. Either callback may be empty.
void WalkLog(Reader& reader, const Geometry& g, const std::function<void(const LoggedInode&)>& onInode,
             const std::function<void(const LoggedBuffer&)>& onBuffer) {
    const LogVisitors visit{&onInode, &onBuffer};
    // A start of 0 means that the log is not inside this file system.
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
            // The high half is the cycle and the low half the block in the log: a header at block
            // 100 of cycle 7 must hold 0x0000000700000064.
            uint64_t lsn = h.u64be(kLogHeaderLsn);
            uint32_t cycle = h.u32be(kLogHeaderCycle);
            // A header names its own place in the log: anything else is a stale copy or noise.
            if ((version != 1 && version != 2) || length == 0 || length > kMaxLogRecordBytes || cycle == 0 ||
                (lsn >> 32) != cycle || (lsn & 0xFFFFFFFFu) != at + i)
                continue;
            uint32_t size = h.u32be(kLogHeaderSize);
            uint32_t headers = 1;
            // One header block has room for the saved words of kLogCycleWords data blocks, so
            // larger version 2 records need further header blocks, rounded up.
            if (version == 2 && size > kLogCycleWords * kLogBlockBytes) headers = (size + kLogCycleWords * kLogBlockBytes - 1) / (kLogCycleWords * kLogBlockBytes);
            uint32_t dataBlocks = (length + kLogBlockBytes - 1) / kLogBlockBytes;
            // Guarantees that every data block has its saved word in the headers, which the second
            // pass relies on.
            if (dataBlocks > uint64_t{headers} * kLogCycleWords) continue;
            if (at + i + headers + dataBlocks > blocks) continue;  // wraps past the log's end
            records.push_back({lsn, at + i, headers, dataBlocks, length});
        }
        at += n;
    }
    // Compares the cycle first and then the block: block 900 of cycle 6 comes before block 10 of
    // cycle 7.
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
            // Writing the log puts the cycle number over the first word of each block and saves
            // the real word in a header. Data block kLogCycleWords is the first one whose word is
            // in the second header block.
            uint32_t header = i / kLogCycleWords;
            uint64_t from = uint64_t{header} * kLogBlockBytes +
                            (header == 0 ? kLogHeaderCycleData : kLogExtCycleData) + (i % kLogCycleWords) * 4ull;
            std::copy_n(raw.begin() + static_cast<std::ptrdiff_t>(from), 4,
                        raw.begin() + static_cast<std::ptrdiff_t>((uint64_t{rec.headers} + i) * kLogBlockBytes));
        }
        // Cut to the logged length, so that padding in the last block is not parsed as operations.
        Bytes data = Bytes(raw.data(), raw.size()).sub(uint64_t{rec.headers} * kLogBlockBytes, rec.length);
        uint64_t offset = 0;
        while (offset + kLogOpHeaderBytes <= data.size()) {
            uint32_t tid = data.u32be(offset);
            uint32_t length = data.u32be(offset + 4);
            uint8_t client = data.u8(offset + 8);
            uint8_t flags = data.u8(offset + 9);
            offset += kLogOpHeaderBytes;
            // Without a believable length the next operation header cannot be found, so the rest
            // of the record is given up.
            if (length > data.size() - offset) break;
            Bytes payload = data.sub(offset, length);
            offset += length;
            if (client != kLogClientTransaction) continue;
            if (open.size() > kMaxOpenTransactions) open.clear();
            LogTransaction& t = open[tid];
            std::vector<uint8_t> region;
            // A region split over three records arrives as a piece with only the continues flag,
            // one with both flags, and one with only this flag. The middle piece is joined here
            // and stored again below.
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
            // Transaction numbers can come up again later in the log; erasing the entry keeps
            // leftover regions out of the next one.
            if (flags & kLogOpCommit) open.erase(tid);
        }
    }
}

}  // namespace quendra::xfs
