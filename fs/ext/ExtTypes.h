#pragma once
#include <cstdint>
#include <algorithm>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fs/EntryKind.h"

namespace quendra {

// One entry of an inode's extent root, kept as it is on disk so the content reader can place
// runs at their logical block and tell unwritten extents apart.
struct ExtentRun {
    uint32_t logicalBlock = 0;   // ee_block / ei_block
    uint64_t physicalBlock = 0;  // for an index entry: the child node's block
    uint16_t length = 0;         // ee_len as stored (above 32768: unwritten, ee_len - 32768 blocks); 1 for an index entry
};

inline constexpr uint16_t kUnwrittenExtentBase = 32768;

// Blocks an extent length covers, and whether they were only preallocated (read as zeros).
inline uint32_t ExtentBlocks(uint16_t storedLength) {
    return storedLength > kUnwrittenExtentBase ? storedLength - kUnwrittenExtentBase : storedLength;
}
inline bool ExtentUnwritten(uint16_t storedLength) { return storedLength > kUnwrittenExtentBase; }

inline constexpr uint8_t kBlockMapForm = 0;
inline constexpr uint8_t kExtentLeafForm = 5;   // extent leaf held in the inode
inline constexpr uint8_t kExtentIndexForm = 6;  // extent index held in the inode

// The runs of an inode's extent root (at most four fit in the inode). Nearly every file has
// one: that one is held in place, more go to one heap block that also keeps the count. 32
// bytes where a vector and its heap block cost 56.
class ExtentList {
public:
    ExtentList() = default;
    ExtentList(std::initializer_list<ExtentRun> runs) { assign(runs.begin(), runs.size()); }
    ExtentList(const ExtentList& o) { assign(o.data(), o.size()); }
    ExtentList(ExtentList&& o) noexcept : m_first(o.m_first), m_tag(o.m_tag) { o.m_tag = kEmpty; }
    ExtentList& operator=(const ExtentList& o) {
        if (this != &o) assign(o.data(), o.size());
        return *this;
    }
    ExtentList& operator=(ExtentList&& o) noexcept {
        if (this != &o) {
            release();
            m_first = o.m_first;
            m_tag = o.m_tag;
            o.m_tag = kEmpty;
        }
        return *this;
    }
    ExtentList& operator=(std::initializer_list<ExtentRun> runs) {
        assign(runs.begin(), runs.size());
        return *this;
    }
    ~ExtentList() { release(); }

    const ExtentRun* data() const { return block() ? block()->runs() : &m_first; }
    ExtentRun* data() { return block() ? block()->runs() : &m_first; }
    size_t size() const { return block() ? block()->size : m_tag; }
    bool empty() const { return size() == 0; }
    const ExtentRun* begin() const { return data(); }
    const ExtentRun* end() const { return data() + size(); }
    ExtentRun* begin() { return data(); }
    ExtentRun* end() { return data() + size(); }
    const ExtentRun& operator[](size_t i) const { return data()[i]; }
    ExtentRun& operator[](size_t i) { return data()[i]; }
    void clear() {
        release();
        m_tag = kEmpty;
    }
    void reserve(size_t n) {
        if (n > 1) grow(n);
    }
    void push_back(const ExtentRun& r) {
        if (m_tag == kEmpty) {
            m_first = r;
            m_tag = kOne;
            return;
        }
        const size_t n = size();
        if (!block() || n == block()->capacity) grow(std::max<size_t>(4, 2 * n));
        block()->runs()[n] = r;
        ++block()->size;
    }
    operator std::span<const ExtentRun>() const { return {data(), size()}; }

private:
    struct Block {
        uint32_t size;
        uint32_t capacity;
        ExtentRun* runs() { return reinterpret_cast<ExtentRun*>(this + 1); }
    };
    static constexpr uintptr_t kEmpty = 0;
    static constexpr uintptr_t kOne = 1;  // m_first holds the one run

    Block* block() const { return m_tag > kOne ? reinterpret_cast<Block*>(m_tag) : nullptr; }
    void release() {
        if (Block* b = block()) ::operator delete(b);
        m_tag = kEmpty;
    }
    void grow(size_t n) {
        if (block() && n <= block()->capacity) return;
        const size_t count = size();
        auto* b = static_cast<Block*>(::operator new(sizeof(Block) + n * sizeof(ExtentRun)));
        b->size = static_cast<uint32_t>(count);
        b->capacity = static_cast<uint32_t>(n);
        std::copy(data(), data() + count, b->runs());
        release();
        m_tag = reinterpret_cast<uintptr_t>(b);
    }
    void assign(const ExtentRun* runs, size_t n) {
        if (runs == data() && n == size()) return;
        ExtentList fresh;
        if (n > 1) fresh.grow(n);
        for (size_t i = 0; i < n; ++i) fresh.push_back(runs[i]);
        *this = std::move(fresh);
    }

    ExtentRun m_first{};
    uintptr_t m_tag = kEmpty;  // kEmpty, kOne, or the Block of all runs
};

static_assert(alignof(ExtentRun) <= 8, "runs follow the 8-byte block header");

// Bytes an entry rarely has, kept behind one pointer so that the entries without them (nearly
// all) pay 8 bytes instead of a whole string.
class RareBytes {
public:
    RareBytes() = default;
    RareBytes(const RareBytes& o) : m_bytes(o.m_bytes ? std::make_unique<std::string>(*o.m_bytes) : nullptr) {}
    RareBytes(RareBytes&&) noexcept = default;
    RareBytes& operator=(const RareBytes& o) {
        if (this != &o) m_bytes = o.m_bytes ? std::make_unique<std::string>(*o.m_bytes) : nullptr;
        return *this;
    }
    RareBytes& operator=(RareBytes&&) noexcept = default;
    RareBytes& operator=(std::string bytes) {
        m_bytes = bytes.empty() ? nullptr : std::make_unique<std::string>(std::move(bytes));
        return *this;
    }
    bool empty() const { return !m_bytes; }
    size_t size() const { return m_bytes ? m_bytes->size() : 0; }
    const char* data() const { return m_bytes ? m_bytes->data() : ""; }
    operator std::string_view() const { return {data(), size()}; }

private:
    std::unique_ptr<std::string> m_bytes;
};

// Fields are ordered so that a million entries waste no padding.
struct ExtEntry {
    uint8_t kind = 0;
    uint8_t linkState = 0;
    uint8_t extentForm = 0;  // kBlockMapForm, kExtentLeafForm or kExtentIndexForm
    uint8_t usesExtents = 0;
    // The 60 bytes of block pointers are the content itself (a fast symbolic link, or the
    // start of an inline-data file), not block numbers.
    uint8_t inlineContent = 0;
    uint8_t symlink = 0;      // the content is a link target
    uint8_t source = 0;       // DeletedSource of a deleted entry
    uint8_t recoveryNotes = 0;  // kNote* bits of a deleted entry
    uint32_t filterMark = 0;
    uint32_t direct[12] = {};
    uint32_t singleIndirect = 0;
    uint32_t doubleIndirect = 0;
    uint32_t tripleIndirect = 0;
    int64_t ctime = 0;          // seconds since 1970, before it when negative
    int64_t mtime = 0;
    uint32_t ctimeNs = 0;       // nanoseconds, from the extra fields of large inodes
    uint32_t mtimeNs = 0;
    uint64_t parentNumber = 0;  // high 32 bits always 0
    uint64_t size = 0;
    RareBytes inlineTail;     // inline data beyond the 60 bytes (the "system.data" attribute)
    std::string name;  // UTF-8
    ExtentList extents;  // root node entries when extentForm is 5 or 6
    std::vector<ExtEntry*> children;
};

// The inode's 60-byte pointer area as it lay on disk, for entries with inlineContent.
inline void InlineContentBytes(const ExtEntry& e, uint8_t (&out)[60]) {
    const uint32_t words[15] = {e.direct[0], e.direct[1], e.direct[2], e.direct[3],  e.direct[4],
                                e.direct[5], e.direct[6], e.direct[7], e.direct[8],  e.direct[9],
                                e.direct[10], e.direct[11], e.singleIndirect, e.doubleIndirect, e.tripleIndirect};
    for (int i = 0; i < 15; ++i)
        for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
}

// One block group's metadata blocks, from its descriptor or computed. Only the inode table
// is used by analysis; free-space extraction reads the bitmaps.
struct GroupLocation {
    uint64_t blockBitmap = 0;
    uint64_t inodeBitmap = 0;
    uint64_t inodeTable = 0;
    uint16_t flags = 0;  // bg_flags of a read descriptor (0 when computed)
};

}  // namespace quendra
