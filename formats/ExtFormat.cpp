#include "formats/ExtFormat.h"

namespace quendra::ext {

ExtentRun DecodeExtentEntry(Bytes x, bool leaf) {
    ExtentRun r;
    r.logicalBlock = x.u32le(0);
    if (leaf) {
        r.length = x.u16le(4);
        r.physicalBlock = (static_cast<uint64_t>(x.u16le(6)) << 32) | x.u32le(8);
    } else {
        r.physicalBlock = (static_cast<uint64_t>(x.u16le(8)) << 32) | x.u32le(4);
        r.length = 1;
    }
    return r;
}

uint64_t Superblock::fileSystemStart(uint64_t position) const {
    uint64_t offset = kSuperblockOffset;
    if (groupNumber != 0) {
        uint64_t block = uint64_t{firstDataBlock} + uint64_t{groupNumber} * blocksPerGroup;
        if (__builtin_mul_overflow(block, blockSize, &offset)) return UINT64_MAX;
    }
    return offset <= position ? position - offset : UINT64_MAX;
}

bool ParseSuperblock(Bytes e, Superblock& s) {
    if (!e.has(0, kSuperblockBytes) || e.u16le(kSbMagic) != kMagic) return false;
    // Linux, Hurd, Masix, FreeBSD and Lites all write this format; other values are damage.
    s.creatorOs = e.u32le(kSbCreatorOs);
    if (s.creatorOs > 4) return false;
    uint32_t logBlock = e.u32le(kSbLogBlockSize), logCluster = e.u32le(kSbLogClusterSize);
    if (logBlock > 6) return false;  // 64 KiB is the largest block Ext has
    s.blockSize = uint64_t{1024} << logBlock;
    s.revision = e.u32le(kSbRevision);
    if (s.revision == 0) {
        // The original format: no inode size, first inode or feature fields.
        s.inodeSize = kRev0InodeSize;
        s.firstInode = kRev0FirstInode;
        s.compat = s.incompat = s.roCompat = 0;
    } else {
        s.inodeSize = e.u16le(kSbInodeSize);
        s.firstInode = e.u32le(kSbFirstInode);
        s.compat = e.u32le(kSbFeatureCompat);
        s.incompat = e.u32le(kSbFeatureIncompat);
        s.roCompat = e.u32le(kSbFeatureRoCompat);
    }
    if (s.inodeSize < 128) return false;
    s.clusterSize = s.blockSize;
    if (s.roCompat & kRoCompatBigalloc) {
        if (logCluster < logBlock || logCluster > 29) return false;
        s.clusterSize = uint64_t{1024} << logCluster;
    }
    s.blocksPerGroup = e.u32le(kSbBlocksPerGroup);
    s.clustersPerGroup = (s.roCompat & kRoCompatBigalloc) ? e.u32le(kSbClustersPerGroup) : s.blocksPerGroup;
    s.inodesPerGroup = e.u32le(kSbInodesPerGroup);
    s.inodeCount = e.u32le(kSbInodeCount);
    if (s.blocksPerGroup == 0 || s.clustersPerGroup == 0 || s.inodesPerGroup == 0) return false;
    if (e.u32le(kSbFreeInodes) > s.inodeCount) return false;
    uint64_t total = uint64_t{e.u32le(kSbBlockCountHi)} << 32 | e.u32le(kSbBlockCountLo);
    uint64_t free = uint64_t{e.u32le(kSbFreeBlocksHi)} << 32 | e.u32le(kSbFreeBlocksLo);
    // The high halves only count with the 64bit feature; without it they should be zero, and
    // a non-zero one is taken as the test always took it.
    if (!(free < total)) return false;
    // A file system of one partly used group has fewer blocks than a group; it is still Ext
    // when the group fits the one bitmap block that describes it (clusters with bigalloc).
    if (!(total > s.blocksPerGroup || s.clustersPerGroup <= 8 * s.blockSize)) return false;
    s.blockCount = e.u32le(kSbBlockCountLo);
    s.freeBlocks = e.u32le(kSbFreeBlocksLo);
    if (s.incompat & kIncompat64Bit) {
        s.blockCount = total;
        s.freeBlocks = free;
        uint16_t desc = e.u16le(kSbDescSize);
        if (desc >= kWideDescBytes && desc <= 1024 && (desc & (desc - 1)) == 0) s.descSize = desc;
    }
    s.firstDataBlock = e.u32le(kSbFirstDataBlock);
    s.groupNumber = s.revision == 0 ? 0 : e.u16le(kSbGroupNumber);
    s.journalInode = e.u32le(kSbJournalInode);
    s.rawLabel = e.cstr(kSbVolumeName, kVolumeNameBytes);
    if (!(s.compat & kCompatHasJournal)) s.name = "Ext2";
    else if (!(s.incompat & kIncompatExtents)) s.name = "Ext3";
    else s.name = "Ext4";
    return true;
}

}  // namespace quendra::ext
