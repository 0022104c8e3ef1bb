/*
 * Writes the content of one Ext file to a sink, following the block references its entry holds.
 * run picks one of three paths: bytes kept inline, an extent tree, or the block map of direct and
 * indirect pointers. Extent runs are copied one at a time, while the block map gathers adjacent
 * blocks in addBlock and writes them in flush, so that path has to end with a flush. Holes are
 * stepped over without a write, and a false return travels up through the calls to end the work.
 */
#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "core/Bytes.h"
#include "fs/Content.h"
#include "fs/ContentCopy.h"
#include "formats/ExtFormat.h"

namespace quendra {

namespace {

using namespace ext;

// Serves one file: the visited nodes and the pending run are not reset between calls of run. It
// keeps references, so context, entry and sink must outlive it.
class ExtReader {
public:
    ExtReader(const ContentContext& cc, const ExtEntry& entry, ContentSink& sink) : m_cc(cc), m_entry(entry), m_sink(sink) {}

    void run() {
        if (!m_cc.analysis || !m_cc.analysis->partition) return;
        const PartitionRecord& part = *m_cc.analysis->partition;
        m_blockSize = part.blockSize;
        // The block size becomes a divisor and a read length: only what Ext can have.
        if (m_blockSize < 1024 || m_blockSize > 65536 || (m_blockSize & (m_blockSize - 1)) != 0) return;
        m_start = part.start;
        // No path writes past this: it is the file size, or the sink's limit when that is smaller.
        m_limit = std::min(m_entry.size, m_sink.limit());
        if (m_entry.inlineContent) {
            runInline();
            return;
        }
        if (m_entry.usesExtents == 1)
            runExtents();
        else
            runBlockMap();
    }

private:
    // The bytes live in the inode's pointer area, and past its 60 bytes in the "system.data"
    // attribute; anything neither holds stays zero.
    void runInline() {
        uint8_t bytes[60];
        InlineContentBytes(m_entry, bytes);
        // For a limit of 100, 60 bytes come from here and at most 40 from the tail; for a limit of
        // 20 only 20 are written and the tail is left out.
        if (!m_sink.write(0, bytes, static_cast<size_t>(std::min<uint64_t>(sizeof bytes, m_limit)))) return;
        if (m_limit > sizeof bytes && !m_entry.inlineTail.empty())
            m_sink.write(sizeof bytes, reinterpret_cast<const uint8_t*>(m_entry.inlineTail.data()),
                         static_cast<size_t>(std::min<uint64_t>(m_entry.inlineTail.size(), m_limit - sizeof bytes)));
    }

    uint64_t position(uint64_t block) const {
        // An impossible block number saturates; the read then fails and is logged.
        if (block > (~uint64_t{0} - m_start) / m_blockSize) return ~uint64_t{0};
        // The check above ensures that neither the product nor the sum wraps.
        return m_start + block * m_blockSize;
    }

    void runExtents() {
        SetProgressRange(m_cc.progress, static_cast<uint32_t>(std::min<uint64_t>(m_entry.size >> 21, UINT32_MAX)));
        // Form 5 entries are used as data runs, form 6 entries as pointers to nodes on disk. Any
        // other form writes nothing.
        if (m_entry.extentForm == 5) {
            for (const ExtentRun& r : m_entry.extents)
                if (!writeRun(r.logicalBlock, r.physicalBlock, r.length)) return;
        } else if (m_entry.extentForm == 6) {
            for (const ExtentRun& r : m_entry.extents)
                if (!readNode(r.physicalBlock, 1)) return;
        }
    }

    // Each run lands at its logical block; gaps between runs stay zero (holes).
    bool writeRun(uint32_t logical, uint64_t physical, uint16_t storedLength) {
        if (ExtentUnwritten(storedLength)) return true;  // reads as zeros
        // Widened before multiplying: block 1048576 at 4096 bytes is offset 4294967296, which
        // would wrap to 0 in 32 bits.
        uint64_t offset = static_cast<uint64_t>(logical) * m_blockSize;
        // Returns true because only this run is out of reach; false would end the whole file, and
        // entries are not assumed to be sorted.
        if (offset >= m_limit) return true;
        return CopyDeviceRange(m_cc, m_buffer, position(physical), static_cast<uint64_t>(storedLength) * m_blockSize,
                               offset, m_limit, m_sink);
    }

    // level counts down from the entry, whose own pointers lead to level 1. A node met a second
    // time is passed over, so its runs are written once.
    bool readNode(uint64_t block, unsigned level) {
        // A looping or absurdly deep tree on a damaged disk must not hang the save.
        if (level > kMaxExtentDepth || !m_visited.insert(block).second) return true;
        std::vector<uint8_t> node;
        // An unreadable node leaves its range as a hole and the siblings go on; only a cancel
        // stops.
        if (!ReadPiece(m_cc, node, position(block), m_blockSize)) return !Cancelled();
        Bytes b(node.data(), m_blockSize);
        uint64_t entries = b.u16le(kEhEntries);
        // Keeps the entries inside the block. With the 12-byte header and entries of ext4, a
        // 4096-byte node holds at most (4096 - 12) / 12 = 340.
        if (entries > (m_blockSize - kExtentHeaderBytes) / kExtentEntryBytes) return true;  // not a node we can trust
        // The node's own depth field decides this, not the level reached.
        bool leaf = b.u16le(kEhDepth) == 0;
        for (uint64_t i = 0; i < entries; ++i) {
            ExtentRun r = DecodeExtentEntry(b.sub(kExtentHeaderBytes + i * kExtentEntryBytes, kExtentEntryBytes), leaf);
            bool go = leaf ? writeRun(r.logicalBlock, r.physicalBlock, r.length) : readNode(r.physicalBlock, level + 1);
            if (!go) return false;
        }
        return true;
    }

    void runBlockMap() {
        SetProgressRange(m_cc.progress,
                         static_cast<uint32_t>(std::min<uint64_t>(m_entry.size / m_blockSize, UINT32_MAX)));
        // Rounded up so that a partial last block counts: 10000 bytes in 4096-byte blocks make 3.
        m_blocks = (m_limit + m_blockSize - 1) / m_blockSize;
        m_pointers = m_blockSize / 4;
        uint64_t logical = 0;
        // A zero pointer is a hole: its blocks stay zero and the map goes on.
        for (uint32_t direct : m_entry.direct) {
            if (logical >= m_blocks) break;
            // A false here means the sink refused or the user cancelled, so the last run is not
            // flushed either.
            if (direct != 0 && !addBlock(logical, direct)) return;
            ++logical;
        }
        const uint32_t trees[3] = {m_entry.singleIndirect, m_entry.doubleIndirect, m_entry.tripleIndirect};
        // logical runs on through the three trees, each starting where the one before it ended.
        for (unsigned level = 1; level <= 3 && logical < m_blocks; ++level)
            if (!indirect(trees[level - 1], level, logical)) return;
        flush();
    }

    // File blocks covered by one pointer block of this level: with 1024 pointers, 1024 at level 1
    // and 1048576 at level 2.
    uint64_t span(unsigned level) const {
        uint64_t s = 1;
        for (unsigned i = 0; i < level; ++i) s *= m_pointers;
        return s;
    }

    // Moves logical on by one for each block of its range, mapped or not, since the position of
    // everything after it depends on that count.
    bool indirect(uint32_t block, unsigned level, uint64_t& logical) {
        if (logical >= m_blocks) return true;
        if (block == 0) {
            // A missing subtree is skipped in one step, without visiting its blocks.
            logical += span(level);
            return true;
        }
        // An unreadable pointer block reads as zeros: its whole range becomes a hole.
        std::vector<uint8_t> pointers;
        ReadPiece(m_cc, pointers, position(block), m_blockSize);
        if (Cancelled()) return false;
        Bytes b(pointers.data(), m_blockSize);
        for (uint32_t i = 0; i < m_pointers && logical < m_blocks; ++i) {
            uint32_t p = b.u32le(static_cast<uint64_t>(i) * 4);
            if (level == 1) {
                if (p != 0 && !addBlock(logical, p)) return false;
                ++logical;
            } else if (!indirect(p, level - 1, logical)) {
                return false;
            }
        }
        return true;
    }

    // Neighbouring blocks are read together (up to one piece) and written block by block.
    bool addBlock(uint64_t logical, uint64_t physical) {
        // A block joins the run only if it follows on in the file and on the device alike, and the
        // run still fits one piece. Otherwise the pending run is written and a new one starts.
        if (m_runCount > 0 && logical == m_runLogical + m_runCount && physical == m_runPhysical + m_runCount &&
            (m_runCount + 1) * m_blockSize <= kPieceBytes) {
            ++m_runCount;
            return true;
        }
        if (!flush()) return false;
        m_runLogical = logical;
        m_runPhysical = physical;
        m_runCount = 1;
        return true;
    }

    // Writes the pending run and empties it; with nothing pending it does nothing and succeeds.
    bool flush() {
        if (m_runCount == 0) return true;
        uint64_t count = m_runCount;
        // Cleared first, so a run whose write fails is not taken up again.
        m_runCount = 0;
        uint32_t bytes = static_cast<uint32_t>(count * m_blockSize);
        uint64_t pos = position(m_runPhysical);
        m_buffer.resize(bytes);
        // A range that would pass the end of the 64-bit space is not read whole; 0 sends it to the
        // block-by-block path.
        uint32_t got = pos <= ~uint64_t{0} - bytes ? ReadDevice(*m_cc.device, m_buffer.data(), bytes, pos) : 0;
        if (got < bytes) {
            // Find the bad blocks one by one so every readable block still lands.
            std::vector<uint8_t> one;
            // Blocks already read in full are kept: with 10000 bytes got and 4096-byte blocks, the
            // retry starts at block 2.
            for (uint64_t i = got / m_blockSize; i < count; ++i) {
                ReadPiece(m_cc, one, position(m_runPhysical + i), m_blockSize);
                std::memcpy(m_buffer.data() + i * m_blockSize, one.data(), m_blockSize);
            }
        }
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t at = (m_runLogical + i) * m_blockSize;
            if (at >= m_limit) break;
            // Cuts the last block to the limit: at a limit of 10000 the block at 8192 gives 1808
            // bytes.
            uint64_t n = std::min<uint64_t>(m_blockSize, m_limit - at);
            if (!m_sink.write(at, m_buffer.data() + i * m_blockSize, static_cast<size_t>(n))) return false;
            if (n == m_blockSize) ContentStep(m_cc, m_blockSize);
            if (Cancelled()) return false;
        }
        return true;
    }

    const ContentContext& m_cc;
    const ExtEntry& m_entry;
    ContentSink& m_sink;
    uint32_t m_blockSize = 0;
    uint64_t m_start = 0;
    uint64_t m_limit = 0;
    uint64_t m_blocks = 0;
    uint32_t m_pointers = 0;
    std::vector<uint8_t> m_buffer;
    // Device block numbers of the extent nodes already entered, shared by the whole tree.
    std::unordered_set<uint64_t> m_visited;
    // The pending run of the block map: first file block, first device block and length in blocks,
    // where 0 means none.
    uint64_t m_runLogical = 0;
    uint64_t m_runPhysical = 0;
    uint64_t m_runCount = 0;
};

}  // namespace

// Without a device nothing is written, not even inline content.
void WriteExtContent(const ContentContext& cc, const ExtEntry& entry, ContentSink& sink) {
    if (!cc.device) return;
    ExtReader(cc, entry, sink).run();
}

}  // namespace quendra
