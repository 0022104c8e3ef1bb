#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "fs/EntryKind.h"

namespace quendra {

struct XfsEntry {
    uint8_t kind = 0;
    uint8_t linkState = 0;
    uint8_t extentForm = 0;
    uint32_t filterMark = 0;
    uint32_t ctime = 0;
    uint32_t mtime = 0;
    uint32_t parentNumber = 0;
    uint64_t inodePosition = 0;  // byte offset of the inode within the file system
    uint64_t size = 0;
    std::string name;
    std::vector<XfsEntry*> children;
};

}  // namespace quendra
