#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "devices/PartitionRecord.h"
#include "fs/EntryKind.h"

namespace quendra {

struct XfsEntry {
    uint8_t kind = 0;
    uint8_t linkState = 0;
    uint8_t extentForm = 0;
    uint8_t source = 0;  // DeletedSource of a deleted entry
    uint32_t filterMark = 0;
    int64_t ctime = 0;  // seconds since 1970, negative before it
    int64_t mtime = 0;
    uint32_t ctimeNs = 0;
    uint32_t mtimeNs = 0;
    // Whole: inode numbers pass 2^32 on large file systems (the AG number sits above the
    // AG-relative part). The entry stays at its size, the padding after it shrank.
    uint64_t parentNumber = 0;
    uint64_t inodePosition = 0;  // byte offset of the inode within the file system
    uint8_t symlink = 0;         // the content is a link target
    uint8_t recoveryNotes = 0;   // kNote* bits of a deleted entry
    uint64_t size = 0;
    std::string name;
    std::vector<XfsEntry*> children;
};

// One extent of a file recovered from a freed inode (file block, AG-encoded file-system block).
struct XfsRun {
    uint64_t logical = 0;
    uint64_t block = 0;
    uint32_t count = 0;
    uint8_t reused = 0;  // the blocks are in use again: read as zeros
};

// The tree holds one entry per key. A file recovered from a freed inode whose number a live
// directory still names (for an inode that could not be shown) is kept under this base or'd
// with its number; listings show the number itself.
inline constexpr uint64_t kXfsSecondEntryKeyBase = 0x00FD000000000000ull;
inline constexpr uint64_t kXfsSecondEntryKeyMask = 0xFFFF000000000000ull;
inline uint64_t XfsShownKey(uint64_t key) {
    return (key & kXfsSecondEntryKeyMask) == kXfsSecondEntryKeyBase ? key & ~kXfsSecondEntryKeyMask : key;
}

// Key of "Root" in the XFS tree: the superblock's root inode number that the partition record
// keeps (128 on most file systems, but 64 with 1 KiB blocks and 1024 with 64 KiB blocks), or
// 128 when the record has none.
inline uint64_t XfsRootKey(const PartitionRecord& partition) {
    uint64_t ino = partition.clusterBase;
    return ino != 0 && ino != kUnsetPosition ? ino : 128;
}

}  // namespace quendra
