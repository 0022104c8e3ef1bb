#pragma once
#include <cstdint>
#include <list>
#include <string>

namespace quendra {

struct CarvedEntry {
    uint8_t flags = 0;  // low four bits: 3 folder, 4 file
    uint64_t start = 0; // device byte offset of the carved data
    uint32_t filterMark = 0;
    uint64_t size = 0;
    bool truncated = false;  // the file's own size runs past the device or the carved range: size stops there
    std::string name;
    std::list<CarvedEntry> children;  // owned; list keeps references stable
};

}  // namespace quendra
