#pragma once
#include <cstdint>
#include <algorithm>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/ExtFormat.h"
#include "fs/EntryKind.h"
#include "fs/InlineList.h"

namespace quendra {

inline constexpr uint8_t kBlockMapForm = 0;
inline constexpr uint8_t kExtentLeafForm = 5;   // extent leaf held in the inode
inline constexpr uint8_t kExtentIndexForm = 6;  // extent index held in the inode

// The runs of an inode's extent root (at most four fit in the inode). Nearly every file has
// one: that one is held in place, more go to one heap block that also keeps the count. 32
// bytes where a vector and its heap block cost 56.
using ExtentList = InlineList<ExtentRun>;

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
