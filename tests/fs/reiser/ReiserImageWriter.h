/*
 * Builds a ReiserFS image in one string in memory. The item functions make keyed bodies, leaf()
 * packs them into a block, node() points at child blocks, and superblock() names the root.
 * ReiserPartitionFromBytes() then reads the superblock back, so superblock() has to run before it.
 * Blocks can otherwise be written in any order, a later write replacing an earlier one. Callers
 * keep block numbers inside the image and items small enough for their leaf.
 */
#pragma once
// A tiny writer of ReiserFS blocks for tests: a superblock, leaves and internal nodes, enough
// to build the cases a real image lacks (old key format, lost stat data, repeated items...).
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/PartitionRecord.h"

namespace quendra::test {

// Version 0 keys store these values as they stand; leaf() turns them into types 0 to 3 for later
// versions.
inline constexpr uint32_t kUniqStat = 0;
inline constexpr uint32_t kUniqDir = 500;
inline constexpr uint32_t kUniqDirect = 0xFFFFFFFF;
inline constexpr uint32_t kUniqIndirect = 0xFFFFFFFE;

struct TestItem {
    uint32_t dirId = 0;
    uint32_t objectId = 0;
    // Counted from 1 for file data: a tail behind two 4096-byte blocks has offset 8193. Stat items
    // use 0 and directory items 1.
    uint64_t offset = 0;
    uint32_t uniqueness = 0;  // 3.5 names for the four kinds; mapped to the 3.6 type when version > 0
    uint16_t version = 1;
    uint16_t entryCount = 0;
    std::string body;
};

struct TestDirEntry {
    std::string name;
    uint32_t dirId = 0;
    uint32_t objectId = 0;
};

// Stores the low n bytes of v, lowest first, and drops the rest: 0x1234 with n = 2 gives 34 12.
// The string grows if the field ends past it. n is at most 8, the width of v.
inline void PutLe(std::string& s, size_t at, uint64_t v, unsigned n) {
    if (s.size() < at + n) s.resize(at + n, '\0');
    for (unsigned i = 0; i < n; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Stat data item, 3.6 layout (version 1) or 3.5 (version 0).
inline TestItem StatItem(uint32_t dirId, uint32_t objectId, uint16_t mode, uint64_t size, uint32_t mtime,
                         uint32_t ctime, uint16_t version = 1) {
    TestItem it{dirId, objectId, 0, kUniqStat, version, 0, {}};
    if (version == 0) {
        it.body.assign(32, '\0');
        PutLe(it.body, 0, mode, 2);
        // This layout has 4 bytes for the size, so only sizes below 4 GiB fit; the other layout
        // takes 8.
        PutLe(it.body, 8, size, 4);
        PutLe(it.body, 16, mtime, 4);
        PutLe(it.body, 20, ctime, 4);
    } else {
        it.body.assign(44, '\0');
        PutLe(it.body, 0, mode, 2);
        PutLe(it.body, 8, size, 8);
        PutLe(it.body, 28, mtime, 4);
        PutLe(it.body, 32, ctime, 4);
    }
    return it;
}

// Entry heads of 16 bytes come first, in the given order, and the names are packed backwards from
// the end. For "." and ".." the heads take 32 bytes and the body 35, with "." at 34 and ".." at
// 32. Names have no terminator: each ends where the previous entry's name starts, the first at the
// end of the body.
inline TestItem DirItem(uint32_t dirId, uint32_t objectId, const std::vector<TestDirEntry>& entries,
                        uint16_t version = 0) {
    TestItem it{dirId, objectId, 1, kUniqDir, version, static_cast<uint16_t>(entries.size()), {}};
    size_t heads = entries.size() * 16;
    size_t namesBytes = 0;
    for (const auto& e : entries) namesBytes += e.name.size();
    it.body.assign(heads + namesBytes, '\0');
    size_t end = it.body.size();
    for (size_t j = 0; j < entries.size(); ++j) {
        size_t start = end - entries[j].name.size();
        std::memcpy(it.body.data() + start, entries[j].name.data(), entries[j].name.size());
        // A running number from 1 keeps the heads in ascending order without hashing the names.
        PutLe(it.body, j * 16 + 0, j + 1, 4);
        PutLe(it.body, j * 16 + 4, entries[j].dirId, 4);
        PutLe(it.body, j * 16 + 8, entries[j].objectId, 4);
        PutLe(it.body, j * 16 + 12, start, 2);
        end = start;
    }
    return it;
}

inline TestItem DirectItem(uint32_t dirId, uint32_t objectId, uint64_t offset, std::string bytes,
                           uint16_t version = 1) {
    return TestItem{dirId, objectId, offset, kUniqDirect, version, 0, std::move(bytes)};
}

inline TestItem IndirectItem(uint32_t dirId, uint32_t objectId, uint64_t offset, const std::vector<uint32_t>& blocks,
                             uint16_t version = 1) {
    TestItem it{dirId, objectId, offset, kUniqIndirect, version, 0, {}};
    // The body starts empty and PutLe grows it by 4 bytes per pointer, so its length gives the
    // block count. A pointer of 0 makes a hole.
    for (size_t i = 0; i < blocks.size(); ++i) PutLe(it.body, i * 4, blocks[i], 4);
    return it;
}

class ReiserImageWriter {
public:
    explicit ReiserImageWriter(uint32_t blocks, uint32_t blockSize = 4096)
        : m_blockSize(blockSize), m_blocks(blocks), m_bytes(uint64_t{blocks} * blockSize, '\0') {}

    uint32_t blockSize() const { return m_blockSize; }
    std::string& bytes() { return m_bytes; }

    // Superblock at 64 KiB with the fields the partition record is built from.
    void superblock(uint32_t rootBlock, uint32_t journalFirst, uint32_t journalBlocks, uint16_t height = 2) {
        std::string sb(0x60, '\0');
        PutLe(sb, 0x00, m_blocks, 4);
        PutLe(sb, 0x08, rootBlock, 4);
        PutLe(sb, 0x0C, journalFirst, 4);
        PutLe(sb, 0x14, journalBlocks, 4);
        PutLe(sb, 0x2C, m_blockSize, 2);
        PutLe(sb, 0x44, height, 2);
        std::memcpy(sb.data() + 0x34, "ReIsEr2Fs", 9);
        // The image must reach past 64 KiB plus these 96 bytes, which takes 17 blocks of 4096. At
        // that size the superblock lies in block 16, so nothing else should be put there.
        std::memcpy(m_bytes.data() + 0x10000, sb.data(), sb.size());
    }

    // A leaf (level 1) with the items in order; bodies packed from the block's end.
    void leaf(uint32_t block, const std::vector<TestItem>& items) {
        std::string b(m_blockSize, '\0');
        PutLe(b, 0, 1, 2);
        PutLe(b, 2, items.size(), 2);
        // Heads grow up from byte 24 while bodies grow down from the end, and the two must not
        // meet. In a 4096-byte block a first body of 44 bytes starts at 4052, and the second body
        // ends there.
        size_t end = m_blockSize;
        for (size_t i = 0; i < items.size(); ++i) {
            const TestItem& it = items[i];
            end -= it.body.size();
            std::memcpy(b.data() + end, it.body.data(), it.body.size());
            size_t h = 24 + i * 24;
            PutLe(b, h + 0, it.dirId, 4);
            PutLe(b, h + 4, it.objectId, 4);
            if (it.version == 0) {
                PutLe(b, h + 8, it.offset, 4);
                PutLe(b, h + 12, it.uniqueness, 4);
            } else {
                uint64_t type = it.uniqueness == kUniqStat ? 0 : it.uniqueness == kUniqIndirect ? 1
                                : it.uniqueness == kUniqDirect                                 ? 2
                                                                                               : 3;
                // The type takes the top 4 bits and the offset the 60 below: a direct item at 8193
                // is stored as 0x2000000000002001.
                PutLe(b, h + 8, (type << 60) | it.offset, 8);
            }
            PutLe(b, h + 16, it.entryCount, 2);
            PutLe(b, h + 18, it.body.size(), 2);
            PutLe(b, h + 20, end, 2);
            PutLe(b, h + 22, it.version, 2);
        }
        put(block, b);
    }

    // An internal node of the given level over the child blocks (keys left zero).
    void node(uint32_t block, uint16_t level, const std::vector<uint32_t>& children) {
        std::string b(m_blockSize, '\0');
        uint32_t keys = children.empty() ? 0 : static_cast<uint32_t>(children.size() - 1);
        PutLe(b, 0, level, 2);
        PutLe(b, 2, keys, 2);
        // The pointers follow the keys, one more in number: three children have two keys, so their
        // pointers sit at 56, 64 and 72. Each slot is 8 bytes, of which the block number fills the
        // first 4.
        for (size_t i = 0; i < children.size(); ++i) PutLe(b, 24 + keys * 16 + i * 8, children[i], 4);
        put(block, b);
    }

    void data(uint32_t block, const std::string& bytes) {
        // Shorter input leaves the rest of the block as it was; longer input is cut at the block's
        // end.
        std::memcpy(m_bytes.data() + uint64_t{block} * m_blockSize, bytes.data(), std::min<size_t>(bytes.size(), m_blockSize));
    }

    // Copies a full block, so b must hold at least m_blockSize bytes.
    void put(uint32_t block, const std::string& b) {
        std::memcpy(m_bytes.data() + uint64_t{block} * m_blockSize, b.data(), m_blockSize);
    }

private:
    uint32_t m_blockSize;
    uint32_t m_blocks;
    std::string m_bytes;
};

// The ReiserFs partition record from the superblock 64 KiB into the bytes at start.
inline PartitionRecord ReiserPartitionFromBytes(const std::string& image, uint64_t start, uint32_t sectorSize = 512) {
    auto le = [&](uint64_t at, unsigned n) {
        uint64_t v = 0;
        // The cast to uint8_t stops bytes from 0x80 up being sign-extended over the higher bits of
        // v.
        for (unsigned i = 0; i < n; ++i) v |= uint64_t{static_cast<uint8_t>(image[start + 0x10000 + at + i])} << (8 * i);
        return v;
    };
    PartitionRecord p;
    p.fileSystem = "ReiserFs";
    p.start = start;
    p.blockSize = static_cast<uint32_t>(le(0x2C, 2));
    p.size = le(0x00, 4) * p.blockSize;
    p.sectorSize = sectorSize;
    // Positions are absolute bytes in the image: root block 30 of 4096 bytes gives 122880 plus
    // start. extraPosition below stays a count of blocks.
    p.clusterBase = le(0x08, 4) * p.blockSize + start;
    p.metadataPosition = le(0x0C, 4) * p.blockSize + start;
    p.extraPosition = le(0x14, 4);
    return p;
}

}  // namespace quendra::test
