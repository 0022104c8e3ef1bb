#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "fs/EntryKind.h"

namespace quendra {

struct ExtentRun {
    uint32_t logicalBlock = 0;
    uint64_t physicalBlock = 0;  // for an index entry: the child node's block
    uint16_t length = 0;         // blocks; 1 for an index entry
};

struct ExtEntry {
    uint8_t kind = 0;
    uint8_t linkState = 0;
    uint8_t extentForm = 0;  // 0 block map, 5 extent leaf in the inode, 6 extent index in the inode
    uint32_t filterMark = 0;
    uint32_t ctime = 0;
    uint32_t mtime = 0;
    uint64_t parentNumber = 0;
    uint64_t size = 0;
    uint32_t usesExtents = 0;
    std::string name;  // UTF-8
    uint32_t direct[12] = {};
    uint32_t singleIndirect = 0;
    uint32_t doubleIndirect = 0;
    uint32_t tripleIndirect = 0;
    std::vector<ExtentRun> extents;  // root node entries when extentForm is 5 or 6
    std::vector<ExtEntry*> children;
};

// Location of one block group's inode table, as read from its descriptor or computed.
struct GroupLocation {
    uint64_t inodeTablePosition = 0;  // device byte offset
    uint64_t inodeTableBytes = 0;
};

}  // namespace quendra
