#include <algorithm>

#include "devices/FileSystemId.h"
#include "formats/ExtFormat.h"
#include "fs/QuickScanProbe.h"

namespace quendra {

namespace {

// The first bytes of the block bitmap.
constexpr uint64_t kExtBitmapBytes = 8;

// The first group's block-bitmap block from the descriptor table at distance bytes after the
// superblock: from the buffer when it holds the table, else read (blocks above 32 KiB put the
// table beyond the 64 extra sectors). UINT64_MAX when it cannot be had.
uint64_t ReadTableBlock(QuickScanFinds& finds, Bytes c, uint64_t pos, uint64_t distance, bool wide) {
    const uint64_t need = wide ? ext::kGdBlockBitmapHi + 4 : ext::kGdBlockBitmapLo + 4;
    Bytes table = c.sub(distance, need);
    std::vector<uint8_t> read;
    if (table.empty()) {
        read = finds.readAt(AddSat(pos, distance), finds.sectorSize());
        table = Bytes(read.data(), read.size()).sub(0, need);
        if (table.empty()) return UINT64_MAX;
    }
    uint64_t block = table.u32le(ext::kGdBlockBitmapLo);
    if (wide) block |= uint64_t{table.u32le(ext::kGdBlockBitmapHi)} << 32;
    return block;
}

bool Looks(const uint8_t* s, uint64_t left) {
    return left > ext::kSbMagic + 1 && s[ext::kSbMagic] == (ext::kMagic & 0xFF) && s[ext::kSbMagic + 1] == ext::kMagic >> 8;
}

bool Probe(QuickScanFinds& finds, Bytes c, uint64_t pos) {
    ext::Superblock sb;
    if (!ext::ParseSuperblock(c.sub(0, ext::kSuperblockBytes), sb)) return false;
    // A backup heads its group; groups count from the first data block (block 1 with 1 KiB
    // blocks, where block 0 holds the boot sector and the primary).
    const uint64_t start = sb.fileSystemStart(pos);
    if (start == UINT64_MAX) return true;
    const uint64_t bs = sb.blockSize;
    // The descriptor table follows the superblock's block: the primary shares block 0 with the
    // boot sector when blocks are larger than 1 KiB; a backup starts its block.
    const uint64_t distance =
        sb.groupNumber == 0 ? (ext::kSuperblockOffset / bs + 1) * bs - ext::kSuperblockOffset : bs;
    const bool wide = sb.descSize >= ext::kWideDescBytes;
    const uint64_t bitmapBlock = ReadTableBlock(finds, c, pos, distance, wide);
    if (bitmapBlock == UINT64_MAX) return true;
    std::vector<uint8_t> bitmap = finds.readAt(AddSat(start, MulSat(bitmapBlock, bs)), finds.sectorSize());
    if (!AllOnes(Bytes(bitmap.data(), bitmap.size()), 0, kExtBitmapBytes)) return true;

    PartitionRecord r = finds.newRecord();
    r.start = start;
    r.fileSystem = sb.name;
    finds.fill(r, c, ext::kSuperblockOffset, ext::kSuperblockBytes);
    r.metadataPosition = AddSat(pos, distance);  // the table that belongs to this copy
    finds.offer(std::move(r));
    return true;
}

}  // namespace

const QuickScanProbe kExtQuickScan = {Looks, Probe};

}  // namespace quendra
