#include "devices/FileSystemId.h"

#include "devices/FileSystemKind.h"

#include "formats/ExfatFormat.h"
#include "formats/FatFormat.h"
#include "formats/HfsFormat.h"
#include "formats/JfsFormat.h"
#include "formats/MbrFormat.h"
#include "formats/NtfsFormat.h"
#include "formats/VmfsFormat.h"
#include "formats/VxfsFormat.h"
#include "formats/ExtFormat.h"
#include "formats/ReiserFormat.h"
#include "formats/XfsFormat.h"
#include "formats/BtrfsFormat.h"
#include "platform/CodePage.h"

namespace quendra {

namespace {

bool IsNtfs(Bytes b, uint64_t start) {
    using namespace ntfs;
    // An NTFS boot sector has the layout of a FAT one, but the FAT count, root entries and 16-bit
    // FAT size are zero in it. Those zeros keep FAT volumes out even before the OEM name is
    // compared.
    return mbr::HasSignature(b) && b.u16le(kBytesPerSector) == 512 && b.u8(kFatCount) == 0 &&
           b.u16le(kRootEntries) == 0 && b.u16le(kFatSize16) == 0 && (b.u32le(kHiddenSectors) != 0 || start == 0) &&
           b.matches(kOemId, "NTFS");
}

bool IsFat32(Bytes b) {
    using namespace fat;
    // Zero root entries and a zero 16-bit FAT size tell FAT32 from FAT16, whose root directory has
    // a fixed area. A volume with one FAT or with larger sectors fails here and goes on to the
    // later tests.
    if (!(mbr::HasSignature(b) && b.u8(kFatCount) == 2 && b.u16le(kBytesPerSector) == 512 &&
          b.u16le(kRootEntries) == 0 && b.u16le(kFatSize16) == 0 && b.matches(kFat32Type, "FAT32")))
        return false;
    // The reserved area and both FATs must leave room for data.
    uint64_t used = uint64_t{b.u16le(kReservedSectors)} + 2 * uint64_t{b.u32le(kFatSize32)};
    // Added up in 64 bits, so a damaged FAT size cannot wrap to a small sum. With 32 reserved
    // sectors and FATs of 1000 sectors, 2032 are used and the volume needs at least 2033.
    return used < b.u32le(kTotalSectors32);
}

bool IsFat16(Bytes b) {
    using namespace fat;
    return mbr::HasSignature(b) && b.u16le(kRootEntries) == 512 && b.u16le(kBytesPerSector) == 512 &&
           b.matches(kFat16Type, "FAT16");
}

bool IsExfat(Bytes b) {
    using namespace exfat;
    // The whole zero area must lie within the bytes at hand before the loop looks at it, so a
    // short head is turned down rather than judged by bytes it does not have.
    if (!mbr::HasSignature(b) || !b.matches(kName, "EXFAT") || !b.has(kZeroStart, kZeroEnd - kZeroStart)) return false;
    // exFAT zeroes the whole area where FAT keeps its BIOS parameter block.
    for (uint64_t i = kZeroStart; i < kZeroEnd; ++i)
        if (b.u8(i) != 0) return false;
    return true;
}

bool IsVmfs(Bytes b) {
    using namespace vmfs;
    Bytes sb = b.from(kSuperOffset);
    uint32_t version = sb.u32le(kVersion);
    if (sb.u32le(kMagic) != kMagicValue || version < 3 || version > 5) return false;
    uint32_t last = sb.u32le(kLastExtent);
    // First and last extent are both included in the count: extents 0 to 9 need a count of 10.
    return last != 0 && last - sb.u32le(kFirstExtent) + 1 == sb.u32le(kExtentCount);
}

// Zero is ruled out by itself because 0 % 512 is 0 and would pass as a block size.
bool MultipleOf512(uint64_t v) { return v != 0 && v % 512 == 0; }

// "HFS", "HFSD", "HFS+", "HFSX", or empty.
std::string MatchHfs(Bytes b) {
    using namespace hfs;
    Bytes h = b.from(kHeaderOffset);
    // The classic HFS header comes first, since an HFS+ volume inside a wrapper also shows this
    // signature on the outside. The embedded signature then decides: zero means plain HFS, "H+" a
    // wrapper, and other values are no match.
    if (h.matches(kSignature, "BD")) {
        if (!MultipleOf512(h.u32be(kMdbBlockSize))) return {};
        if (h.u16be(kMdbEmbedSignature) == 0) return "HFS";
        if (h.matches(kMdbEmbedSignature, "H+")) return "HFSD";  // an HFS+ volume wrapped in an HFS one
        return {};
    }
    bool plus = h.matches(kSignature, "H+"), x = h.matches(kSignature, "HX");
    if (!plus && !x) return {};
    uint32_t blockSize = h.u32be(kVhBlockSize);
    // Free blocks must be fewer than the total, as the header itself takes up space. The signature
    // alone is not enough: below, "H+" and "HX" count only with their own version number.
    if (!(h.u32be(kVhFreeBlocks) < h.u32be(kVhTotalBlocks) && MultipleOf512(blockSize) && blockSize < 65536)) return {};
    if (plus && h.u16be(kVhVersion) == kVersionPlus) return "HFS+";
    if (x && h.u16be(kVhVersion) == kVersionX) return "HFSX";
    return {};
}

// The big-endian form of the identification table, or the little-endian one Linux writes.
bool IsJfsBigEndian(Bytes j) {
    using namespace jfs;
    if (!j.matches(kMagic, kMagicBe) || j.u32be(kVersion) > kMaxVersion) return false;
    uint32_t sector = j.u32be(kSectorSize), block = j.u32be(kBlockSize);
    // Sizes are stored twice, as a number and as a shift, and both must agree: 4096 goes with
    // shift 12. Pow2 gives 0 for shifts of 32 and more, so the test for a zero block keeps an
    // empty size from matching an absurd shift.
    return MultipleOf512(sector) && sector == Pow2(j.u32be(kSectorShift)) && block != 0 &&
           block == Pow2(j.u32be(kBlockShift)) && j.u64be(kTotalSectors) >= block;
}

bool IsJfsLittleEndian(Bytes j) {
    using namespace jfs;
    if (!j.matches(kMagic, kMagicLe) || j.u32le(kVersion) > kMaxVersion) return false;
    // The shifts are 16 bits wide in this form, and the block size must be a multiple of 512 as
    // well.
    uint32_t phys = j.u32le(kPhysBlockSizeLe), block = j.u32le(kBlockSizeLe);
    return MultipleOf512(phys) && phys == Pow2(j.u16le(kPhysBlockShiftLe)) && MultipleOf512(block) &&
           block == Pow2(j.u16le(kBlockShiftLe)) && j.u64le(kSizeLe) != 0;
}

std::string Ansi(Bytes b, uint64_t offset, size_t max) { return NameToUtf8(b.cstr(offset, max)); }

// The NTFS record-size byte: clusters when positive, 2^-n bytes when negative.
uint32_t NtfsRecordSize(int8_t value, uint64_t cluster) {
    if (value >= 0) return ToU32Sat(MulSat(static_cast<uint64_t>(value), cluster));
    // The value is widened to int before the sign changes, so -128 becomes 128 without overflow. A
    // byte of 0xF6 is -10 and gives 1024 bytes; a value of 1 with 4096-byte clusters gives 4096.
    return static_cast<uint32_t>(Pow2(static_cast<uint64_t>(-int{value})));
}

void FillNtfs(PartitionRecord& r, Bytes b) {
    using namespace ntfs;
    uint64_t bps = b.u16le(kBytesPerSector), cluster = bps * b.u8(kSectorsPerCluster);
    r.blockSize = static_cast<uint32_t>(cluster);
    r.size = MulSat(b.u64le(kTotalSectors), bps);
    r.sectorSize = static_cast<uint32_t>(bps);
    r.metadataSize = NtfsRecordSize(static_cast<int8_t>(b.u8(kRecordSize)), cluster);
    // metadataCount holds the size of an index record here, not a count.
    r.metadataCount = NtfsRecordSize(static_cast<int8_t>(b.u8(kIndexSize)), cluster);
    r.extraValue = 0;
    r.clusterBase = 0;
    // The boot sector gives the MFT and its mirror as cluster numbers from the partition start.
    // Cluster 786432 of 4096 bytes in a partition at 1048576 is at 3222274048 on the device.
    r.metadataPosition = AddSat(MulSat(b.u64le(kMftCluster), cluster), r.start);
    r.extraPosition = AddSat(MulSat(b.u64le(kMftMirrorCluster), cluster), r.start);
}

// clusterBase is "position of cluster 0" (clusters count from 2), so it may wrap below zero;
// cluster n is then at clusterBase + n * cluster in the same modular arithmetic.
void FillFat(PartitionRecord& r, Bytes b, bool fat32) {
    using namespace fat;
    uint64_t bps = b.u16le(kBytesPerSector), cluster = bps * b.u8(kSectorsPerCluster), fats = b.u8(kFatCount);
    uint64_t fatBytes = MulSat(fat32 ? b.u32le(kFatSize32) : b.u16le(kFatSize16), bps);
    uint64_t firstFat = r.start + uint64_t{b.u16le(kReservedSectors)} * bps;
    r.blockSize = static_cast<uint32_t>(cluster);
    uint64_t sectors = b.u32le(kTotalSectors32);
    // FAT16 has two fields for the sector count; the 16-bit one is used when the 32-bit one is
    // zero.
    if (!fat32 && sectors == 0) sectors = b.u16le(kTotalSectors16);
    r.size = sectors * bps;
    r.sectorSize = static_cast<uint32_t>(bps);
    r.metadataSize = ToU32Sat(fatBytes);
    r.metadataCount = static_cast<uint32_t>(fats);
    // The FAT32 root directory is an ordinary cluster chain and takes no fixed area, so extraValue
    // holds its first cluster. For FAT16 extraValue is the byte size of the fixed root area
    // between the FATs and the data.
    uint64_t rootBytes = fat32 ? 0 : uint64_t{b.u16le(kRootEntries)} * kDirEntryBytes;
    r.extraValue = fat32 ? b.u32le(kRootCluster) : static_cast<uint32_t>(rootBytes);
    // Example for FAT32 in a partition at 0: 16384 reserved bytes, two FATs of 512000 bytes and
    // 4096-byte clusters put the data at 1040384. That is cluster 2, so the base is 1032192.
    r.clusterBase = fats * fatBytes - kFirstCluster * cluster + rootBytes + firstFat;
    r.metadataPosition = firstFat;
    r.extraPosition = AddSat(firstFat, fatBytes);
}

void FillExfat(PartitionRecord& r, Bytes b) {
    using namespace exfat;
    // Sizes are stored as shifts: 9 and 3 give 512-byte sectors and 4096-byte clusters. A shift of
    // 32 or more gives 0.
    uint64_t bps = Pow2(b.u8(kBytesPerSectorShift)), cluster = MulSat(bps, Pow2(b.u8(kSectorsPerClusterShift)));
    uint64_t fatBytes = MulSat(b.u32le(kFatLength), bps);
    r.blockSize = ToU32Sat(cluster);
    r.size = MulSat(b.u64le(kVolumeLength), bps);
    r.sectorSize = static_cast<uint32_t>(bps);
    r.metadataSize = ToU32Sat(fatBytes);
    r.metadataCount = b.u8(kFatCount);
    r.extraValue = b.u32le(kRootCluster);
    // Position of cluster 0, as in FillFat, so both families can be addressed alike. A heap at
    // sector 4096 of 512 bytes, with 4096-byte clusters, gives 2097152 - 8192 = 2088960 plus the
    // partition start.
    r.clusterBase = MulSat(b.u32le(kClusterHeapOffset), bps) - 2 * cluster + r.start;
    r.metadataPosition = AddSat(MulSat(b.u32le(kFatOffset), bps), r.start);
    // One FAT length behind the first FAT. It is set even when metadataCount says there is only
    // one FAT, so check the count before using it.
    r.extraPosition = AddSat(r.metadataPosition, r.metadataSize);
}

void FillVmfs(PartitionRecord& r, Bytes b, uint32_t deviceSectorSize) {
    using namespace vmfs;
    Bytes sb = b.from(kSuperOffset);
    // blockSize stays 0 for VMFS; the block size from the superblock goes into metadataSize.
    // metadataCount and extraValue hold the last and first extent numbers.
    r.blockSize = 0;
    r.size = sb.u64le(kSize);
    r.sectorSize = deviceSectorSize;
    r.metadataSize = sb.u32le(kBlockSize);
    r.metadataCount = sb.u32le(kLastExtent);
    r.extraValue = sb.u32le(kFirstExtent);
    r.clusterBase = 0;
    r.metadataPosition = 0;
    r.extraPosition = 0;
    r.label = SanitizeUtf8(sb.cstr(kLabel, kLabelBytes));
}

void FillHfs(PartitionRecord& r, Bytes b, uint32_t deviceSectorSize, bool wrapper) {
    using namespace hfs;
    Bytes h = b.from(kHeaderOffset);
    uint64_t block = h.u32be(kMdbBlockSize);
    r.blockSize = static_cast<uint32_t>(block);
    r.size = uint64_t{h.u16be(kMdbBlockCount)} * block;
    r.sectorSize = deviceSectorSize;
    r.clusterBase = uint64_t{h.u16be(kMdbFirstBlock)} * deviceSectorSize;
    // A wrapper's base moves on to the embedded volume. With a first block at 8192 bytes and an
    // embedded start of 10 blocks of 4096, it is 49152. The partition start is not part of it,
    // unlike the base in FillFat.
    if (wrapper) r.clusterBase += uint64_t{h.u16be(kMdbEmbedStart)} * block;
    // Pascal string: a length byte, then that many bytes.
    Bytes name = h.sub(kMdbName, h.u8(kMdbNameLength));
    r.label = NameToUtf8(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
}

void FillHfsPlus(PartitionRecord& r, Bytes b, uint32_t deviceSectorSize) {
    using namespace hfs;
    Bytes h = b.from(kHeaderOffset);
    uint64_t block = h.u32be(kVhBlockSize);
    r.blockSize = static_cast<uint32_t>(block);
    r.size = uint64_t{h.u32be(kVhTotalBlocks)} * block;
    r.sectorSize = deviceSectorSize;
    // Holds the block number of the journal information, not a count. The label is left as it was.
    r.metadataCount = h.u32be(kVhJournalInfoBlock);
}

void FillReiser(PartitionRecord& r, Bytes b, uint32_t deviceSectorSize) {
    reiser::Superblock sb;
    reiser::ParseSuperblock(b.from(reiser::kSuperblockOffset), sb);
    uint64_t block = sb.blockSize;
    r.blockSize = static_cast<uint32_t>(block);
    r.size = uint64_t{sb.blockCount} * block;
    r.sectorSize = deviceSectorSize;
    // clusterBase is the position of the tree's root block here, while extraPosition below is the
    // journal's size, not a place on the device.
    r.clusterBase = uint64_t{sb.rootBlock} * block + r.start;
    r.metadataPosition = uint64_t{sb.journalFirst} * block + r.start;
    r.extraPosition = sb.journalSize;
    r.label = NameToUtf8(sb.rawLabel);
}

void FillExt(PartitionRecord& r, const ext::Superblock& sb, uint32_t deviceSectorSize) {
    uint64_t block = sb.blockSize;
    r.blockSize = static_cast<uint32_t>(block);
    r.size = MulSat(sb.blockCount, block);
    r.sectorSize = deviceSectorSize;
    r.metadataSize = sb.inodeSize;
    r.metadataCount = sb.journalInode;
    r.extraValue = sb.inodeCount;
    // Bytes one group spans; with bigalloc a group counts clusters.
    r.clusterBase = MulSat(sb.blocksPerGroup, block);
    // The group descriptors start in the block after the superblock, which is at byte 1024. With 1
    // KiB blocks that is block 2 (byte 2048); with 4 KiB blocks the superblock lies inside block 0
    // and the table starts at 4096.
    r.metadataPosition = AddSat((ext::kSuperblockOffset / block + 1) * block, r.start);
    // Bytes of one group's inode table: 8192 inodes of 256 bytes take 2097152.
    r.extraPosition = uint64_t{sb.inodesPerGroup} * sb.inodeSize;
    r.label = NameToUtf8(sb.rawLabel);
}

void FillXfs(PartitionRecord& r, const xfs::Superblock& sb) {
    uint64_t block = sb.blockSize;
    r.blockSize = static_cast<uint32_t>(block);
    r.size = MulSat(sb.dataBlocks, block);
    r.sectorSize = sb.sectorSize;
    r.metadataSize = sb.inodeSize;
    r.metadataCount = ToU32Sat(block << sb.dirBlockLog);  // the test keeps the shift at 4 or less
    r.extraValue = sb.agBlockLog;
    // The next three fields hold an inode number, a base-2 logarithm and a block count. None is a
    // byte position, so the partition start must not be added.
    r.clusterBase = sb.rootInode;
    r.metadataPosition = sb.inopbLog;
    r.extraPosition = sb.agBlocks;
    r.label = NameToUtf8(sb.rawName);
}

void FillBtrfs(PartitionRecord& r, const btrfs::Superblock& sb, uint64_t copyOffset) {
    r.blockSize = sb.sectorSize;
    r.metadataSize = sb.nodeSize;
    r.size = sb.totalBytes;
    r.metadataCount = ToU32Sat(sb.deviceCount);
    r.clusterBase = sb.generation;
    // The copy the analysis reads: the primary, or the mirror that stood in for it.
    r.metadataPosition = AddSat(r.start, copyOffset);
    r.label = NameToUtf8(sb.rawLabel);
    r.uuid = btrfs::UuidText(sb.fsid);
}

void FillVxfs(PartitionRecord& r, Bytes sb, uint32_t deviceSectorSize) {
    using namespace vxfs;
    uint64_t block = sb.u32le(kBlockSize);
    r.blockSize = static_cast<uint32_t>(block);
    r.size = uint64_t{sb.u32le(kBlockCount)} * block;
    r.sectorSize = deviceSectorSize;
    r.metadataSize = sb.u32le(kInodeSize);
    r.metadataCount = ToU32Sat(uint64_t{sb.u32le(kLogBlocks)} * block);
    r.extraValue = 0;
    r.clusterBase = 0;
    // Marks that no metadata position is known, as 0 could be taken for a real one.
    r.metadataPosition = kUnsetPosition;
    r.extraPosition = uint64_t{sb.u32le(kLogStart)} * block + r.start;
}

void FillJfs(PartitionRecord& r, Bytes b) {
    using namespace jfs;
    Bytes j = b.from(kSuperOffset);
    // The name "JFS" covers both byte orders, so the test is run again to choose the field
    // offsets. The little-endian branch leaves the metadata and extra fields as they were.
    if (IsJfsLittleEndian(j)) {
        r.blockSize = j.u32le(kBlockSizeLe);
        r.sectorSize = j.u32le(kPhysBlockSizeLe);
        r.size = MulSat(j.u64le(kSizeLe), r.sectorSize);
        // Version 2 keeps a 16-byte label; version 1 only the 11-byte pack name.
        std::string label = j.cstr(kLabelLe, kLabelBytesLe);
        if (label.empty()) label = j.cstr(kPackNameLe, kPackNameBytesLe);
        r.label = NameToUtf8(label);
        return;
    }
    r.blockSize = j.u32be(kBlockSize);
    r.sectorSize = j.u32be(kSectorSize);
    r.size = MulSat(j.u64be(kTotalSectors), r.sectorSize);
    r.metadataCount = j.u24be(kMetadataCount);
    r.extraValue = j.u24be(kExtraValue);
    r.clusterBase = j.u32be(kClusterBase);
    // 40-bit block addresses: a high byte, then 32 bits.
    r.metadataPosition = uint64_t{j.u8(kMetadataHigh)} << 32 | j.u32be(kMetadataLow);
    r.extraPosition = uint64_t{j.u8(kExtraHigh)} << 32 | j.u32be(kExtraLow);
    r.label = Ansi(j, kLabel, kLabelBytes);
}

}  // namespace

std::vector<uint8_t> ReadAt(DeviceHandle& handle, uint64_t position, uint64_t length) {
    // UINT64_MAX is where a saturated position lands: nothing is there.
    if (position == UINT64_MAX || length == 0 || length > UINT32_MAX) return {};
    std::vector<uint8_t> buffer(length);
    // The length check above keeps the 32-bit cast exact. The buffer shrinks to the bytes that
    // arrived, so callers must look at its size.
    buffer.resize(ReadDevice(handle, buffer.data(), static_cast<uint32_t>(length), position));
    return buffer;
}

void ProbeBtrfsCopies(DeviceHandle& handle, PartitionRecord& r) {
    if (r.fileSystem != "Btrfs" && r.fileSystem != "Unknown") return;
    for (uint64_t copy : btrfs::kSuperblockCopies) {
        // A mirror beyond the partition belongs to whatever follows it.
        if (r.size != 0 && AddSat(copy, btrfs::kSuperblockBytes) > r.size) break;
        std::vector<uint8_t> bytes = ReadAt(handle, AddSat(r.start, copy), btrfs::kSuperblockBytes);
        btrfs::Superblock sb;
        if (!btrfs::IsUsableSuperblock(Bytes(bytes.data(), bytes.size()), copy, sb)) continue;
        const uint32_t deviceSectorSize = r.sectorSize;
        r.fileSystem = "Btrfs";
        FillBtrfs(r, sb, copy);
        r.sectorSize = deviceSectorSize;
        return;
    }
}

bool IsVxfsSuperblock(Bytes sb) {
    using namespace vxfs;
    return sb.u32le(kMagic) == kMagicValue && sb.u32le(kBlockSize) % 512 == 0 && sb.u32le(kVersion) != 0;
}

const std::vector<FsIdentity>& FileSystemIdentities() {
    // Detection tries them in this order, between the HFS and the VxFS tests.
    static const std::vector<FsIdentity> rows = {
        {FsKind::Reiser, {"ReiserFs"},
         [](Bytes b) -> std::string_view {
             return reiser::IsSuperblock(b.from(reiser::kSuperblockOffset)) ? "ReiserFs" : "";
         },
         [](PartitionRecord& r, Bytes b, uint32_t sectorSize) { FillReiser(r, b, sectorSize); }},
        {FsKind::Ext, {"Ext2", "Ext3", "Ext4"},
         [](Bytes b) -> std::string_view {
             ext::Superblock e;
             return ext::ParseSuperblock(b.sub(ext::kSuperblockOffset, ext::kSuperblockBytes), e) ? e.name : "";
         },
         [](PartitionRecord& r, Bytes b, uint32_t sectorSize) {
             ext::Superblock sb;
             if (ext::ParseSuperblock(b.sub(ext::kSuperblockOffset, ext::kSuperblockBytes), sb)) FillExt(r, sb, sectorSize);
         }},
        {FsKind::Xfs, {"Xfs"},
         [](Bytes b) -> std::string_view { return xfs::IsSuperblock(b) ? "Xfs" : ""; },
         [](PartitionRecord& r, Bytes b, uint32_t) {
             xfs::Superblock sb;
             if (xfs::ParseSuperblock(b, sb)) FillXfs(r, sb);
         }},
        {FsKind::Btrfs, {"Btrfs"},
         [](Bytes b) -> std::string_view {
             btrfs::Superblock sb;
             return btrfs::ParseSuperblock(b.sub(btrfs::kSuperblockOffset, btrfs::kSuperblockBytes), sb) ? "Btrfs" : "";
         },
         [](PartitionRecord& r, Bytes b, uint32_t) {
             btrfs::Superblock sb;
             if (btrfs::ParseSuperblock(b.sub(btrfs::kSuperblockOffset, btrfs::kSuperblockBytes), sb))
                 FillBtrfs(r, sb, btrfs::kSuperblockOffset);
         }},
    };
    return rows;
}

const FsIdentity* IdentityOf(FsKind kind) {
    for (const FsIdentity& fs : FileSystemIdentities())
        if (fs.kind == kind) return &fs;
    return nullptr;
}

FsKind FsKindOf(std::string_view fileSystem) {
    for (const FsIdentity& fs : FileSystemIdentities())
        for (std::string_view name : fs.names)
            if (name == fileSystem) return fs.kind;
    return fileSystem == kCarvedFileSystem ? FsKind::Carved : FsKind::None;
}

std::string_view FsName(FsKind kind) {
    if (kind == FsKind::Carved) return kCarvedFileSystem;
    const FsIdentity* fs = IdentityOf(kind);
    return fs ? fs->names.front() : std::string_view();
}

std::string MatchFileSystem(Bytes b, uint64_t start) {
    if (IsNtfs(b, start)) return "NTFS";
    if (IsFat32(b)) return "FAT32";
    if (IsFat16(b)) return "FAT16";
    if (IsExfat(b)) return "EXFAT";
    if (IsVmfs(b)) return "VMFS";
    if (std::string hfs = MatchHfs(b); !hfs.empty()) return hfs;
    for (const FsIdentity& fs : FileSystemIdentities())
        if (std::string_view name = fs.match(b); !name.empty()) return std::string(name);
    if (IsVxfsSuperblock(b.from(vxfs::kSuperOffset))) return "VXFS";
    Bytes j = b.from(jfs::kSuperOffset);
    if (IsJfsBigEndian(j) || IsJfsLittleEndian(j)) return "JFS";
    return "Unknown";
}

void FillFileSystemFields(PartitionRecord& r, const std::string& name, Bytes b, uint32_t deviceSectorSize) {
    if (name == "NTFS") FillNtfs(r, b);
    else if (name == "FAT32") FillFat(r, b, true);
    else if (name == "FAT16") FillFat(r, b, false);
    else if (name == "EXFAT") FillExfat(r, b);
    else if (name == "VMFS") FillVmfs(r, b, deviceSectorSize);
    else if (name == "HFS") FillHfs(r, b, deviceSectorSize, false);
    else if (name == "HFSD") FillHfs(r, b, deviceSectorSize, true);
    else if (name == "HFS+" || name == "HFSX") FillHfsPlus(r, b, deviceSectorSize);
    else if (const FsIdentity* fs = IdentityOf(FsKindOf(name))) fs->fill(r, b, deviceSectorSize);
    else if (name == "VXFS") FillVxfs(r, b.from(vxfs::kSuperOffset), deviceSectorSize);
    else if (name == "JFS") FillJfs(r, b);
}

}  // namespace quendra
