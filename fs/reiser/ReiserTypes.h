#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fs/EntryKind.h"

namespace quendra {

// One body item of a file: where it starts in the file and where its bytes are.
struct ReiserDataItem {
    uint64_t fileOffset = 0;  // 1-based, as in the item key
    // Filled by the ReiserFS engine.
    bool operator<(const ReiserDataItem& o) const { return fileOffset < o.fileOffset; }
};

struct ReiserEntry {
    uint8_t kind = 0;
    uint8_t linkState = 0;
    uint8_t extentForm = 0;
    uint32_t filterMark = 0;
    uint32_t ctime = 0;
    uint32_t mtime = 0;
    uint32_t parentNumber = 0;
    uint64_t size = 0;
    std::string name;
    std::multiset<ReiserDataItem> dataItems;
    std::vector<ReiserEntry*> children;
};

// Containers the leaf walk fills before entries are merged.
struct ReiserStaging {
    void clear() {}
};

}  // namespace quendra
