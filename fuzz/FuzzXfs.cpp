// The XFS engine over arbitrary bytes: superblock, inodes, directory blocks (short form, block,
// leaf and node), bmap B+trees, then the content of every file. The last input byte chooses
// the walk from the root or the scanned-copy path, whose inode runs and directory blocks are
// every sector and block of the input.
#include <cstddef>
#include <cstdint>

#include "FuzzFs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 512) return 0;
    bool scanned = data[size - 1] & 1;
    quendra::fuzz::RunFileSystem(data, size, quendra::FsKind::Xfs, [&](quendra::DeviceRecord& d, quendra::PartitionRecord& p) {
        if (!scanned) return;
        p.originCode = static_cast<uint8_t>(quendra::OriginCode::ScannedCopy);
        uint32_t block = p.blockSize >= 512 && p.blockSize <= 65536 ? p.blockSize : 4096;
        for (uint64_t at = 0; at + 512 <= size; at += 512 * 8) d.scan.xfsInodeRuns[static_cast<int64_t>(at)] = 8;
        for (uint64_t at = block; at < size; at += block) d.scan.xfsDirBlocks[static_cast<int64_t>(at)] = 1;
    });
    return 0;
}
