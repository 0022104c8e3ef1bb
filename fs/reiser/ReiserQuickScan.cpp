#include <cstring>

#include "devices/FileSystemKind.h"
#include "formats/ReiserFormat.h"
#include "fs/QuickScanProbe.h"

namespace quendra {

namespace {

// The first bytes of the bitmap.
constexpr uint64_t kReiserBitmapBytes = 16;

bool Looks(const uint8_t* s, uint64_t left) {
    return left > reiser::kSbMagic + 6 && std::memcmp(s + reiser::kSbMagic, "ReIsEr", 6) == 0;
}

bool Probe(QuickScanFinds& finds, Bytes c, uint64_t pos) {
    if (!reiser::IsSuperblock(c)) return false;
    // The block after the superblock's is the first bitmap block.
    if (!AllOnes(c, c.u16le(reiser::kSbBlockSize), kReiserBitmapBytes)) return true;
    if (pos < reiser::kSuperblockOffset) return true;
    PartitionRecord r = finds.newRecord();
    r.start = pos - reiser::kSuperblockOffset;
    r.fileSystem = FsName(FsKind::Reiser);
    finds.fill(r, c, reiser::kSuperblockOffset, finds.sectorSize());
    finds.offer(std::move(r));
    return true;
}

}  // namespace

const QuickScanProbe kReiserQuickScan = {Looks, Probe};

}  // namespace quendra
