// Ext2/3/4 analysis, first phase: the partition record and superblock checked and read, and the
// group list from the descriptor table (or, for a repair parse, from the layout mke2fs gives).
#include <algorithm>
#include <vector>

#include "fs/ext/ExtAnalysisInternal.h"

namespace quendra::ext {

namespace {

bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Group g >= 1 holds a superblock backup when g is a power of 3, 5 or 7.
bool HasSuperBackup(uint64_t g) {
    for (uint64_t base : {3u, 5u, 7u}) {
        uint64_t p = 1;
        while (p < g) p *= base;
        if (p == g) return true;
    }
    return false;
}

GroupLocation DecodeDescriptor(Bytes d, bool wide) {
    GroupLocation g;
    g.blockBitmap = d.u32le(kGdBlockBitmapLo);
    g.inodeBitmap = d.u32le(kGdInodeBitmapLo);
    g.inodeTable = d.u32le(kGdInodeTableLo);
    g.flags = d.u16le(kGdFlags);
    if (wide) {
        g.blockBitmap |= static_cast<uint64_t>(d.u32le(kGdBlockBitmapHi)) << 32;
        g.inodeBitmap |= static_cast<uint64_t>(d.u32le(kGdInodeBitmapHi)) << 32;
        g.inodeTable |= static_cast<uint64_t>(d.u32le(kGdInodeTableHi)) << 32;
    }
    return g;
}

}  // namespace

bool ExtAnalyser::checkRecord() {
    m_blockSize = m_part.blockSize;
    m_inodeSize = m_part.metadataSize;
    m_sectorSize = m_part.sectorSize;
    m_groupBytes = m_part.clusterBase;
    m_tableBytes = m_part.extraPosition;
    if (m_blockSize == 0 || m_inodeSize == 0 || m_sectorSize == 0 || m_groupBytes == 0) return false;
    // Sizes that decide buffer lengths, shifts and loop bounds must be ones Ext can have.
    if (!IsPowerOfTwo(m_blockSize) || m_blockSize < 1024 || m_blockSize > 65536) return false;
    if (!IsPowerOfTwo(m_inodeSize) || m_inodeSize < 128 || m_inodeSize > m_blockSize) return false;
    if (!IsPowerOfTwo(m_sectorSize) || m_sectorSize > kChunkBytes) return false;
    readSuperFacts();
    // mke2fs keeps 256 to 8 × block size blocks in a group (one bitmap block), counted in
    // clusters with bigalloc.
    const uint64_t maxGroupBlocks = 8 * m_blockSize * m_super.clusterRatio;
    if (m_groupBytes % m_blockSize != 0 || m_groupBytes / m_blockSize < 256 || m_groupBytes / m_blockSize > maxGroupBlocks)
        return false;
    // An inode bitmap is one block, so a group holds at most 8 × block size inodes.
    if (m_tableBytes == 0 || m_tableBytes == kUnsetPosition || m_tableBytes > 8 * m_blockSize * m_inodeSize ||
        m_tableBytes > m_groupBytes)
        return false;
    m_fsBytes = m_part.size;
    // A superblock can claim more blocks than the device holds; groups past its end cannot be
    // read, and trying would only fill the log.
    if (m_ctx.device->size > m_part.start && m_ctx.device->size - m_part.start < m_fsBytes)
        m_fsBytes = m_ctx.device->size - m_part.start;
    m_fsBlocks = m_fsBytes / m_blockSize;
    m_groupCount = CeilDiv(m_fsBytes, m_groupBytes);
    return m_groupCount != 0 && m_groupCount <= 0xFFFFFFFFull;
}

bool ExtAnalyser::readBlocks(void* buffer, uint32_t length, uint64_t position) {
    ReadResult why = ReadDeviceResult(m_dev, buffer, length, position);
    if (why.bytes == length) return true;
    logReadFailed(position, why);
    return false;
}

void ExtAnalyser::readSuperFacts() {
    uint32_t length = static_cast<uint32_t>(std::max<uint64_t>(4096, m_sectorSize));
    std::vector<uint8_t> buf(length, 0);
    if (ReadDevice(m_dev, buf.data(), length, m_part.start) != length) return;
    Bytes sb = Bytes(buf.data(), buf.size()).sub(kSuperblockOffset, kSuperblockBytes);
    if (sb.u16le(kSbMagic) != kMagic) return;
    m_super.valid = true;
    m_super.firstDataBlock = sb.u32le(kSbFirstDataBlock) == 1 && m_blockSize == 1024 ? 1 : 0;
    if (sb.u32le(kSbFeatureCompat) & kCompatResizeInode)
        m_super.reservedGdtBlocks = std::min<uint32_t>(sb.u16le(kSbReservedGdtBlocks), 1024);
    m_super.sparseSuper = (sb.u32le(kSbFeatureRoCompat) & kRoCompatSparseSuper) != 0;
    m_super.metaBg = (sb.u32le(kSbFeatureIncompat) & kIncompatMetaBg) != 0;
    // mke2fs packs the tables of a flexible group one after the other; 2^31 groups is the most
    // a 32-bit group count allows.
    if ((sb.u32le(kSbFeatureIncompat) & kIncompatFlexBg) && sb.u8(kSbLogGroupsPerFlex) < 31)
        m_super.groupsPerFlex = 1u << sb.u8(kSbLogGroupsPerFlex);
    uint32_t descSize = sb.u16le(kSbDescSize);
    if ((sb.u32le(kSbFeatureIncompat) & kIncompat64Bit) && IsPowerOfTwo(descSize) && descSize >= 64 &&
        descSize <= 1024)
        m_super.descBytes = descSize;
    m_super.firstMetaBg = sb.u32le(kSbFirstMetaBg);
    m_super.groupFlags = (sb.u32le(kSbFeatureRoCompat) & (kRoCompatGdtCsum | kRoCompatMetadataCsum)) != 0;
    if (sb.u8(kSbJournalBackupType) == kJournalBackupBlocks) {
        Bytes backup = sb.sub(kSbJournalBlocks, kSbJournalBlocksBytes);
        m_super.journalBackup.assign(backup.data(), backup.data() + backup.size());
    }
    // Revision 0 has no feature fields: no filetype, no large files.
    const bool dynamic = sb.u32le(kSbRevision) != 0;
    m_super.filetype = dynamic && (sb.u32le(kSbFeatureIncompat) & kIncompatFiletype) != 0;
    m_super.hugeFile = dynamic && (sb.u32le(kSbFeatureRoCompat) & kRoCompatHugeFile) != 0;
    if (dynamic && (sb.u32le(kSbFeatureRoCompat) & kRoCompatBigalloc)) {
        uint32_t logBlock = sb.u32le(kSbLogBlockSize), logCluster = sb.u32le(kSbLogClusterSize);
        if (logCluster >= logBlock && logCluster - logBlock <= 16) m_super.clusterRatio = uint64_t{1} << (logCluster - logBlock);
    }
}

// Descriptors are read from the table the superblock follows; with the 64bit feature each one is
// s_desc_size bytes and the block numbers have high halves. With meta_bg only the first
// s_first_meta_bg blocks of descriptors are there: each later block describes one meta group
// and lies in that meta group's first group (copies in its second and last).
void ExtAnalyser::readDescriptorTable() {
    const uint64_t descBytes = m_super.descBytes;
    const uint64_t perBlock = m_blockSize / descBytes;
    uint64_t contiguous = m_groupCount;
    if (m_super.metaBg) contiguous = std::min<uint64_t>(m_groupCount, uint64_t{m_super.firstMetaBg} * perBlock);
    const uint64_t tableBytes = contiguous * descBytes;
    const uint64_t tablePos = m_part.metadataPosition;
    if (tablePos == kUnsetPosition) return;
    const bool wide = descBytes >= 64;
    for (uint64_t done = 0; done < tableBytes; done += kChunkBytes) {
        const uint64_t want = std::min<uint64_t>(kChunkBytes, tableBytes - done);
        const uint32_t readLen = static_cast<uint32_t>(CeilDiv(want, m_sectorSize) * m_sectorSize);
        std::fill(m_chunk.begin(), m_chunk.end(), 0);
        if (ReadResult why = ReadDeviceResult(m_dev, m_chunk.data(), readLen, tablePos + done); why.bytes == 0)
            logReadFailed(tablePos + done, why);
        Bytes chunk(m_chunk.data(), want);
        for (uint64_t off = 0; off + descBytes <= want; off += descBytes)
            m_ctx.groups.push_back(DecodeDescriptor(chunk.sub(off, descBytes), wide));
        if (want == kChunkBytes && Cancelled()) return;
    }
    const uint64_t blocksPerGroup = m_groupBytes / m_blockSize;
    for (uint64_t first = contiguous; first < m_groupCount; first += perBlock) {
        if (Cancelled()) return;
        const uint64_t count = std::min<uint64_t>(perBlock, m_groupCount - first);
        bool got = false;
        for (uint64_t g : {first, first + 1, first + perBlock - 1}) {
            if (g >= m_groupCount) continue;
            const bool super = g == 0 || !m_super.sparseSuper || HasSuperBackup(g);
            const uint64_t block = m_super.firstDataBlock + g * blocksPerGroup + (super ? 1 : 0);
            std::fill(m_block.begin(), m_block.end(), 0);
            if (!blockInRange(block) || !readBlocks(m_block.data(), static_cast<uint32_t>(m_blockSize), blockPosition(block)))
                continue;
            Bytes b(m_block.data(), m_block.size());
            // A copy whose first descriptor names no inode table is no copy.
            if (DecodeDescriptor(b.sub(0, descBytes), wide).inodeTable == 0) continue;
            for (uint64_t i = 0; i < count; ++i) m_ctx.groups.push_back(DecodeDescriptor(b.sub(i * descBytes, descBytes), wide));
            got = true;
            break;
        }
        // Unreadable: the groups keep their places (and inode numbers) with no table.
        if (!got)
            for (uint64_t i = 0; i < count; ++i) m_ctx.groups.push_back(GroupLocation{});
    }
}

// The layout mke2fs gives a file system without flexible groups, for when the descriptors
// cannot be trusted: bitmaps and inode table right after the group's superblock copy and
// descriptor table.
void ExtAnalyser::computeGroupList() {
    for (uint64_t g = 0; g < m_groupCount; ++g) {
        const uint64_t table = computedTableBlock(g);
        m_ctx.groups.push_back({table - 2, table - 1, table});
    }
}

uint64_t ExtAnalyser::computedTableBlock(uint64_t g) const {
    const uint64_t blocksPerGroup = m_groupBytes / m_blockSize;
    const uint64_t tableBlocks = CeilDiv(m_groupCount * m_super.descBytes, m_blockSize) + m_super.reservedGdtBlocks;
    // With 1 KiB blocks the groups start one block in (block 0 is the boot block).
    const uint64_t firstData = m_super.valid ? m_super.firstDataBlock : 0;
    uint64_t first;
    if (g == 0)
        first = 1024 / m_blockSize + tableBlocks + 1;
    else if (HasSuperBackup(g) || !m_super.sparseSuper)
        first = g * blocksPerGroup + firstData + tableBlocks + 1;
    else
        first = g * blocksPerGroup + firstData;
    return first + 2;
}

}  // namespace quendra::ext
