// Ext2/3/4 analysis, inode tables: every slot that looks like an inode becomes an entry; tables
// are read on several threads where the device allows it.
#include <algorithm>
#include <fmt/format.h>
#include <thread>
#include <vector>

#include "fs/OrderedDecode.h"
#include "fs/ext/ExtAnalysisInternal.h"

namespace quendra::ext {

namespace {

// Inode tables on several threads: pieces smaller than the one-thread chunk, so that what is
// decoded ahead of the merge stays a few megabytes.
constexpr unsigned kMaxTableThreads = 4;
constexpr uint32_t kPieceBytes = 0x80000;
constexpr uint64_t kMaxInlineBytes = 65536;      // inline data lives in one inode
constexpr uint64_t kMaxSlackBytes = 0x40000000;  // allocated beyond the size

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

}  // namespace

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

}  // namespace quendra::ext
