#pragma once
#include <compare>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fs/EntryKind.h"

namespace quendra {

// Body item types as the data items keep them.
inline constexpr uint32_t kReiserIndirect = 0;
inline constexpr uint32_t kReiserDirect = 1;

// One body item of a file: where it starts in the file and where its bytes are. For an
// indirect item the bytes at position are the block numbers, read again when saving.
struct ReiserDataItem {
    uint32_t type = kReiserIndirect;  // kReiserDirect or kReiserIndirect
    uint64_t fileOffset = 0;          // 1-based, as in the item key
    uint64_t position = 0;            // device byte offset of the item body
    uint32_t length = 0;              // bytes of the item body

    bool operator<(const ReiserDataItem& o) const { return fileOffset < o.fileOffset; }
    bool sameItem(const ReiserDataItem& o) const {
        return type == o.type && fileOffset == o.fileOffset && position == o.position && length == o.length;
    }
};

struct ReiserEntry {
    uint8_t kind = 0;
    uint8_t linkState = 0;
    uint8_t extentForm = 0;
    uint8_t source = 0;  // DeletedSource of a deleted entry
    uint32_t filterMark = 0;
    uint32_t ctime = 0;
    uint32_t mtime = 0;
    uint32_t parentNumber = 0;  // directory id of the object's key
    uint8_t recoveryNotes = 0;  // kNote* bits of a deleted entry
    uint64_t size = 0;
    std::string name;  // UTF-8
    std::multiset<ReiserDataItem> dataItems;
    std::vector<ReiserEntry*> children;
};

// Object key: the directory the object was created in, then the object itself.
struct ReiserKey {
    uint32_t dirId = 0;
    uint32_t objectId = 0;
    auto operator<=>(const ReiserKey&) const = default;
};

// Staged body items are ordered by object, then file offset, then place; an item seen twice
// (a leaf read again, a copy of a leaf) has the same entry and is kept once.
struct ReiserItemKey {
    ReiserKey key;
    uint64_t fileOffset = 0;
    uint64_t position = 0;
    uint32_t length = 0;
    auto operator<=>(const ReiserItemKey&) const = default;
};

using ReiserItemMap = std::map<ReiserItemKey, ReiserDataItem>;

struct ReiserStat {
    uint8_t kind = 0;  // File, Dir or Other
    uint32_t ctime = 0;
    uint32_t mtime = 0;
    uint64_t size = 0;
};

// Containers the leaf walk fills before entries are merged. Stat records and names of one key
// keep the order in which the leaves gave them (the first one wins); the two sets only answer
// "seen already?", so that repeated leaves cost a lookup, not a walk over every record of the key.
struct ReiserStaging {
    std::multimap<ReiserKey, ReiserStat> stats;
    std::multimap<ReiserKey, std::string> names;
    ReiserItemMap directItems;
    ReiserItemMap indirectItems;

    std::set<std::tuple<ReiserKey, uint8_t, uint64_t>> statSeen;  // key, kind, size
    std::set<ReiserKey> dirStatSeen;

    // The items of one object.
    static std::pair<ReiserItemMap::iterator, ReiserItemMap::iterator> range(ReiserItemMap& map, const ReiserKey& key) {
        auto lo = map.lower_bound(ReiserItemKey{key, 0, 0, 0});
        auto hi = lo;
        while (hi != map.end() && hi->first.key == key) ++hi;
        return {lo, hi};
    }

    void clear() {
        stats.clear();
        names.clear();
        directItems.clear();
        indirectItems.clear();
        statSeen.clear();
        dirStatSeen.clear();
    }
};

}  // namespace quendra
