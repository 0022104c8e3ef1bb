// The Ext engine over arbitrary bytes: superblock, group descriptors, inode tables, block maps
// and extent trees, directory blocks, then the content of every file. The last input byte
// chooses the normal walk (with or without computed group locations) or the scanned-copy
// path, whose inode runs and directory blocks are every block of the input.
#include <cstddef>
#include <cstdint>

#include "FuzzFs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2048) return 0;
    const uint8_t mode = data[size - 1];
    quendra::fuzz::RunFileSystem(
        data, size, quendra::FsKind::Ext,
        [&](quendra::DeviceRecord& d, quendra::PartitionRecord& p) {
            if (!(mode & 1)) return;
            p.originCode = static_cast<uint8_t>(quendra::OriginCode::ScannedCopy);
            uint32_t block = p.blockSize >= 1024 && p.blockSize <= 65536 ? p.blockSize : 1024;
            for (uint64_t at = block; at + block <= size; at += block) {
                d.scan.extInodeRuns[static_cast<int64_t>(at)] = block / 512;
                d.scan.extDirBlocks[static_cast<int64_t>(at)] = 1;
            }
        },
        mode & 2 ? quendra::kRepairParse | quendra::kUtf8Names : quendra::kUtf8Names);
    return 0;
}
