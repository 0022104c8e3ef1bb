// The ReiserFS engine over a whole partition image at byte 0: the superblock (block size, root
// block, tree height, counts) comes from the input through identification, then the tree walk
// or, when the last byte is odd, the scanned-copy path over every block, then every file's
// content. FuzzReiser covers the node parsing with a fixed small block size.
#include <cstddef>
#include <cstdint>

#include "FuzzFs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 68 * 1024) return 0;
    bool scanned = data[size - 1] & 1;
    quendra::fuzz::RunFileSystem(data, size, quendra::FsKind::Reiser,
                                 [&](quendra::DeviceRecord& d, quendra::PartitionRecord& p) {
                                     if (!scanned) return;
                                     p.originCode = static_cast<uint8_t>(quendra::OriginCode::ScannedCopy);
                                     uint32_t block = p.blockSize >= 512 && p.blockSize <= 65536 ? p.blockSize : 4096;
                                     for (uint64_t at = 17ull * block; at + block <= size; at += block)
                                         d.scan.reiserLeafBlocks[static_cast<int64_t>(at)] = 1;
                                 });
    return 0;
}
