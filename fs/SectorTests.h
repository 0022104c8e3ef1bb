#pragma once
// The sector tests of the partition scan: does the metadata of a file system start here? They
// look only at the bytes given (a chunk buffer from the sector on); a test that would need
// bytes beyond them fails. Ext and ReiserFS fields are little-endian, XFS fields big-endian.
#include <cstdint>
#include <optional>

#include "core/Bytes.h"
#include "devices/FileSystemKind.h"
#include "devices/PartitionRecord.h"
#include "fs/xfs/XfsRead.h"

namespace quendra {

// The kind of the partition's file system for the scan: None unless its engine has sector
// tests (fs/Engines.h).
FsKind ScanFsOf(const PartitionRecord& partition);

// What the tests need from the partition record, checked once before a scan.
struct ScanGeometry {
    FsKind fs = FsKind::None;
    uint64_t start = 0;          // partition start, device bytes
    uint32_t blockSize = 0;
    uint32_t sectorSize = 0;     // the partition's (XFS: the superblock's) sector size
    uint32_t metadataSize = 0;   // inode size (Ext, XFS)
    uint32_t inodeCount = 0;     // Ext: the highest inode number a directory entry may name
    uint64_t blockCount = 0;     // blocks of the file system (0: not known); block pointers lie below
    std::optional<xfs::Geometry> xfs;  // when the record describes an XFS layout: v5 self-checks
};

// The geometry of a partition record, or nothing with the reason when a field the tests
// divide by or step with is 0.
std::optional<ScanGeometry> MakeScanGeometry(const PartitionRecord& partition, std::string& reason);

// Ext: the first two directory entries of a block at the given bytes.
bool IsExtDirBlock(Bytes at, const ScanGeometry& g);
// Ext: every non-empty inode slot of the sector looks like an inode, and one is not empty. A
// slot must hold a valid file type and a block map whose pointers lie inside the file system,
// an extent header, inline data or a fast symlink: random sectors fail at once.
bool IsExtInodeSector(Bytes at, const ScanGeometry& g);
// ReiserFS: a leaf node (level 1) whose item heads fit the block.
bool IsReiserLeaf(Bytes at, const ScanGeometry& g);
// XFS: every non-empty slot of the sector is an inode of version 1 or 2, or a version 3
// inode whose own number is that of its place. pos is the sector's device offset.
bool IsXfsInodeSector(Bytes at, uint64_t pos, const ScanGeometry& g);

enum class XfsBlockKind : uint8_t { None, Dir, Btree };
// XFS: a directory data block ("XD2B", "XD2D", or "XDB3", "XDD3" at their own block number),
// or a block of a file's extent B+tree ("BMAP", "BMA3"), which the scan records as well.
XfsBlockKind XfsDirBlockKind(Bytes at, uint64_t pos, const ScanGeometry& g);

// What one tested span yields, in ascending offsets.
struct SectorFindings {
    std::vector<uint64_t> inodeSectors;  // Ext or XFS inode sectors
    std::vector<uint64_t> dirBlocks;     // Ext or XFS directory blocks (XFS: B+tree blocks too)
    std::vector<uint64_t> leafBlocks;    // ReiserFS leaves
    uint64_t btreeBlocks = 0;            // XFS B+tree blocks among dirBlocks
    void clear() {
        inodeSectors.clear();
        dirBlocks.clear();
        leafBlocks.clear();
        btreeBlocks = 0;
    }
};

// The engines' sector tests (their rows in fs/Engines.h): one sector at pos, aligned when it
// starts a block of the file system.
void ExtSectorTest(Bytes at, uint64_t pos, bool aligned, const ScanGeometry& g, SectorFindings& out);
void ReiserSectorTest(Bytes at, uint64_t pos, bool aligned, const ScanGeometry& g, SectorFindings& out);
void XfsSectorTest(Bytes at, uint64_t pos, bool aligned, const ScanGeometry& g, SectorFindings& out);

// Runs the tests of g.fs at every device sector (step deviceSector) of the first length bytes
// of buffer, whose first byte is device offset offset. buffer may reach past length so tests
// near the end see what follows.
void TestSectors(Bytes buffer, uint64_t length, uint64_t offset, uint32_t deviceSector, const ScanGeometry& g,
                 SectorFindings& out);

}  // namespace quendra
