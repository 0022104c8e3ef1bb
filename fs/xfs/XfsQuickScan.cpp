#include <cstring>

#include "devices/FileSystemKind.h"
#include "formats/XfsFormat.h"
#include "fs/QuickScanProbe.h"

namespace quendra {

namespace {

bool Looks(const uint8_t* s, uint64_t left) { return left >= 4 && std::memcmp(s, "XFSB", 4) == 0; }

bool Probe(QuickScanFinds& finds, Bytes c, uint64_t pos) {
    // The AG number of this copy comes from the free-space header, the sector after the
    // superblock at the file system's own sector size.
    xfs::Superblock sb;
    if (!xfs::ParseSuperblock(c, sb)) return true;
    if (static_cast<int64_t>(sb.rootInode) <= 0) return true;
    const uint64_t start = sb.fileSystemStart(pos);
    if (start == UINT64_MAX) return true;
    PartitionRecord r = finds.newRecord();
    r.start = start;
    r.fileSystem = FsName(FsKind::Xfs);
    finds.fill(r, c, 0, 3 * uint64_t{sb.sectorSize});
    finds.offer(std::move(r));
    return true;
}

}  // namespace

const QuickScanProbe kXfsQuickScan = {Looks, Probe};

}  // namespace quendra
