#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "fs/EntryKind.h"
#include "fs/EntryMap.h"

namespace quendra {

// One name of an inode of one subvolume: a hard-linked file has an entry for each of its names.
struct BtrfsEntry {
    uint8_t kind = 0;
    uint8_t linkState = 0;
    uint8_t source = 0;  // DeletedSource of a deleted entry
    uint8_t symlink = 0; // the content is a link target
    uint8_t recoveryNotes = 0;
    uint32_t filterMark = 0;
    uint32_t parentNumber = 0;
    int64_t ctime = 0;  // seconds since 1970, negative before it
    int64_t mtime = 0;
    uint32_t ctimeNs = 0;
    uint32_t mtimeNs = 0;
    uint64_t inode = 0;       // within its subvolume
    uint64_t subvolume = 0;   // the tree that holds the inode
    uint32_t extents = 0;     // index into BtrfsState::files + 1; 0: no content
    uint64_t size = 0;
    std::string name;
    std::vector<BtrfsEntry*> children;
};

// A file extent as the content reader needs it.
struct BtrfsExtent {
    uint64_t fileOffset = 0;
    uint64_t bytes = 0;       // of the file this extent gives
    uint64_t diskBytenr = 0;  // logical address of the (compressed) extent; inline: device position of the data
    uint64_t diskBytes = 0;   // bytes stored there
    uint64_t offset = 0;      // into the uncompressed extent where the file's part begins
    uint64_t ramBytes = 0;    // uncompressed bytes of the whole extent
    uint8_t kind = 0;         // btrfs::kExtentInline / Regular / Prealloc
    uint8_t compression = 0;
};

// One stripe of a chunk: on which device (its device id) and where on it.
struct BtrfsStripe {
    uint64_t deviceId = 0;
    uint64_t offset = 0;
};
struct BtrfsChunk {
    uint64_t length = 0;
    uint64_t stripeLength = 0;
    uint64_t type = 0;
    uint16_t subStripes = 0;
    std::vector<BtrfsStripe> stripes;
};

// What a Btrfs analysis keeps for reading content after it: the address map, the geometry and
// every file's extents.
struct BtrfsState {
    // By order of discovery; Root at key 1, Extra Found Files (when anything is in it) at 0.
    EntryMap<uint64_t, BtrfsEntry> tree;
    std::map<uint64_t, BtrfsChunk> chunks;  // by logical start
    std::vector<std::vector<BtrfsExtent>> files;
    // crc32c of the data sectors of deleted files, by logical address, from the checksum tree
    // of the generation that named them: a sector that no longer matches was written again.
    std::unordered_map<uint64_t, uint32_t> olderSums;
    uint32_t sectorSize = 4096;
    uint32_t nodeSize = 16384;
    uint64_t deviceId = 0;     // of the device read (the partition)
    uint16_t csumType = 0;
    std::array<uint8_t, 16> fsid{};  // what node headers carry

    void clear() {
        tree.clear();
        chunks.clear();
        files.clear();
        olderSums.clear();
    }
};

inline constexpr uint64_t kBtrfsRootKey = 1;

}  // namespace quendra
