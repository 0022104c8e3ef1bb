// Ext2/3/4 analysis, directories: the data of every directory inode names and links the entries;
// scanned directory blocks name what no directory reached.
#include <algorithm>
#include <fmt/format.h>
#include <vector>

#include "fs/ext/ExtAnalysisInternal.h"

namespace quendra::ext {

namespace {

// Scanned directory blocks that carry no "." get keys no inode number can have; so do the
// further names of a hard-linked file.
constexpr uint64_t kSyntheticKeyHigh = 0x00FFFFFFull << 32;
constexpr uint64_t kHardLinkKeyHigh = 0x00FFFFFEull << 32;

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

}  // namespace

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

}  // namespace quendra::ext
