#include "devices/FileSystemId.h"

#include "platform/CodePage.h"

namespace quendra {

namespace {

// Where each superblock sits from the start of the partition.
constexpr uint64_t kHfsHeader = 1024;
constexpr uint64_t kExtSuper = 1024;
constexpr uint64_t kVxfsSuper = 1024;
constexpr uint64_t kJfsSuper = 32 * 1024;
constexpr uint64_t kReiserSuper = 64 * 1024;
constexpr uint64_t kVmfsSuper = 1024 * 1024;

bool BootSignature(Bytes b) { return b.u8(510) == 0x55 && b.u8(511) == 0xAA; }

bool IsNtfs(Bytes b) {
    return BootSignature(b) && b.u16le(0x0B) == 512 && b.u8(0x10) == 0 && b.u16le(0x11) == 0 &&
           b.u16le(0x16) == 0 && b.u32le(0x1C) != 0 && b.matches(3, "NTFS");
}

bool IsFat32(Bytes b) {
    if (!(BootSignature(b) && b.u8(0x10) == 2 && b.u16le(0x0B) == 512 && b.u16le(0x11) == 0 &&
          b.u16le(0x16) == 0 && b.matches(0x52, "FAT32")))
        return false;
    // The reserved area and both FATs must leave room for data.
    uint64_t used = uint64_t{b.u16le(0x0E)} + 2 * uint64_t{b.u32le(0x24)};
    return used < b.u32le(0x20);
}

bool IsFat16(Bytes b) {
    return BootSignature(b) && b.u16le(0x11) == 512 && b.u16le(0x0B) == 512 && b.matches(0x36, "FAT16");
}

bool IsExfat(Bytes b) {
    if (!BootSignature(b) || !b.matches(3, "EXFAT") || !b.has(0x0B, 53)) return false;
    // exFAT zeroes the whole area where FAT keeps its BIOS parameter block.
    for (uint64_t i = 0x0B; i < 0x40; ++i)
        if (b.u8(i) != 0) return false;
    return true;
}

bool IsVmfs(Bytes b) {
    Bytes sb = b.from(kVmfsSuper);
    uint32_t version = sb.u32le(4);
    if (sb.u32le(0) != 0xC001D00D || version < 3 || version > 5) return false;
    uint32_t last = sb.u32le(0x280);
    return last != 0 && last - sb.u32le(0x278) + 1 == sb.u32le(0x274);
}

bool MultipleOf512(uint64_t v) { return v != 0 && v % 512 == 0; }

// "HFS", "HFSD", "HFS+", "HFSX", or empty.
std::string MatchHfs(Bytes b) {
    Bytes h = b.from(kHfsHeader);
    if (h.matches(0, "BD")) {
        if (!MultipleOf512(h.u32be(0x14))) return {};
        if (h.u16be(0x7C) == 0) return "HFS";
        if (h.matches(0x7C, "H+")) return "HFSD";  // an HFS+ volume wrapped in an HFS one
        return {};
    }
    bool plus = h.matches(0, "H+"), x = h.matches(0, "HX");
    if (!plus && !x) return {};
    uint32_t blockSize = h.u32be(0x28);
    if (!(h.u32be(0x30) < h.u32be(0x2C) && MultipleOf512(blockSize) && blockSize < 65536)) return {};
    if (plus && h.u16be(2) == 4) return "HFS+";
    if (x && h.u16be(2) == 5) return "HFSX";
    return {};
}

bool IsReiser(Bytes b) {
    Bytes magic = b.from(kReiserSuper + 0x34);
    return magic.matches(0, "ReIsErFs") || magic.matches(0, "ReIsEr2Fs") || magic.matches(0, "ReIsEr3Fs");
}

// The Ext block size, 0 when the shift would leave 32 bits.
uint64_t ExtBlockSize(Bytes e) {
    uint32_t log = e.u32le(0x18);
    return log <= 21 ? uint64_t{1024} << log : 0;
}

// "Ext2", "Ext3", "Ext4", or empty.
std::string MatchExt(Bytes b) {
    Bytes e = b.from(kExtSuper);
    if (e.u16le(0x38) != 0xEF53 || e.u32le(0x48) != 0 || e.u16le(0x58) < 128 || ExtBlockSize(e) == 0)
        return {};
    uint32_t blocksPerGroup = e.u32le(0x20);
    if (blocksPerGroup == 0 || e.u32le(0x28) == 0 || e.u32le(0x10) > e.u32le(0x00)) return {};
    uint64_t total = uint64_t{e.u32le(0x150)} << 32 | e.u32le(0x04);
    uint64_t free = uint64_t{e.u32le(0x158)} << 32 | e.u32le(0x0C);
    // A file system smaller than one block group (any Ext below 128 MiB with 4 KiB blocks)
    // has fewer blocks than blocks per group; it is still Ext when the group fits the one
    // bitmap block that describes it.
    if (!(free < total && (total > blocksPerGroup || blocksPerGroup <= 8 * ExtBlockSize(e)))) return {};
    if (!(e.u32le(0x5C) & 0x4)) return "Ext2";  // no has_journal
    if (!(e.u32le(0x60) & 0x40)) return "Ext3";  // no extents
    return "Ext4";
}

bool IsXfs(Bytes b) {
    auto log2Matches = [&](uint64_t logAt, uint64_t valueAt) {
        uint64_t p = Pow2(b.u8(logAt));
        return p != 0 && p == b.u16be(valueAt);
    };
    if (!(b.matches(0, "XFSB") && log2Matches(0x79, 0x66) && log2Matches(0x7A, 0x68) && log2Matches(0x7B, 0x6A) &&
          b.u8(0xC0) <= 4))
        return false;
    // The AG free-space and inode headers take the next two sectors: 512 and 1024 with
    // 512-byte sectors, further out when the file system was made with larger ones.
    uint64_t sector = b.u16be(0x66);
    return b.matches(sector, "XAGF") && b.matches(2 * sector, "XAGI");
}

bool IsJfs(Bytes b) {
    Bytes j = b.from(kJfsSuper);
    if (!j.matches(0, "J2FS") || j.u32be(4) > 10) return false;
    uint32_t sector = j.u32be(0x48), block = j.u32be(0x40);
    return MultipleOf512(sector) && sector == Pow2(j.u32be(0x4C)) && block != 0 && block == Pow2(j.u32be(0x44)) &&
           j.u64be(0x38) >= block;
}

std::string Ansi(Bytes b, uint64_t offset, size_t max) { return AnsiToUtf8(b.cstr(offset, max)); }

// The NTFS record-size byte: clusters when positive, 2^-n bytes when negative.
uint32_t NtfsRecordSize(int8_t value, uint64_t cluster) {
    if (value >= 0) return ToU32Sat(MulSat(static_cast<uint64_t>(value), cluster));
    return static_cast<uint32_t>(Pow2(static_cast<uint64_t>(-int{value})));
}

void FillNtfs(PartitionRecord& r, Bytes b) {
    uint64_t bps = b.u16le(0x0B), cluster = bps * b.u8(0x0D);
    r.blockSize = static_cast<uint32_t>(cluster);
    r.size = MulSat(b.u64le(0x28), bps);
    r.sectorSize = static_cast<uint32_t>(bps);
    r.metadataSize = NtfsRecordSize(static_cast<int8_t>(b.u8(0x40)), cluster);
    r.metadataCount = NtfsRecordSize(static_cast<int8_t>(b.u8(0x44)), cluster);
    r.extraValue = 0;
    r.clusterBase = 0;
    r.metadataPosition = AddSat(MulSat(b.u64le(0x30), cluster), r.start);
    r.extraPosition = AddSat(MulSat(b.u64le(0x38), cluster), r.start);
}

// clusterBase is "position of cluster 0" (clusters count from 2), so it may wrap below zero;
// cluster n is then at clusterBase + n * cluster in the same modular arithmetic.
void FillFat(PartitionRecord& r, Bytes b, bool fat32) {
    uint64_t bps = b.u16le(0x0B), cluster = bps * b.u8(0x0D), fats = b.u8(0x10);
    uint64_t fatBytes = MulSat(fat32 ? b.u32le(0x24) : b.u16le(0x16), bps);
    uint64_t firstFat = r.start + uint64_t{b.u16le(0x0E)} * bps;
    r.blockSize = static_cast<uint32_t>(cluster);
    uint64_t sectors = b.u32le(0x20);
    if (!fat32 && sectors == 0) sectors = b.u16le(0x13);
    r.size = sectors * bps;
    r.sectorSize = static_cast<uint32_t>(bps);
    r.metadataSize = ToU32Sat(fatBytes);
    r.metadataCount = static_cast<uint32_t>(fats);
    uint64_t rootBytes = fat32 ? 0 : uint64_t{b.u16le(0x11)} * 32;
    r.extraValue = fat32 ? b.u32le(0x2C) : static_cast<uint32_t>(rootBytes);
    r.clusterBase = fats * fatBytes - 2 * cluster + rootBytes + firstFat;
    r.metadataPosition = firstFat;
    r.extraPosition = AddSat(firstFat, fatBytes);
}

void FillExfat(PartitionRecord& r, Bytes b) {
    uint64_t bps = Pow2(b.u8(0x6C)), cluster = MulSat(bps, Pow2(b.u8(0x6D)));
    uint64_t fatBytes = MulSat(b.u32le(0x54), bps);
    r.blockSize = ToU32Sat(cluster);
    r.size = MulSat(b.u64le(0x48), bps);
    r.sectorSize = static_cast<uint32_t>(bps);
    r.metadataSize = ToU32Sat(fatBytes);
    r.metadataCount = b.u8(0x6E);
    r.extraValue = b.u32le(0x60);
    r.clusterBase = MulSat(b.u32le(0x58), bps) - 2 * cluster + r.start;
    r.metadataPosition = AddSat(MulSat(b.u32le(0x50), bps), r.start);
    r.extraPosition = AddSat(r.metadataPosition, r.metadataSize);
}

void FillVmfs(PartitionRecord& r, Bytes b, uint32_t deviceSectorSize) {
    Bytes sb = b.from(kVmfsSuper);
    r.blockSize = 0;
    r.size = sb.u64le(0x200);
    r.sectorSize = deviceSectorSize;
    r.metadataSize = sb.u32le(0x290);
    r.metadataCount = sb.u32le(0x280);
    r.extraValue = sb.u32le(0x278);
    r.clusterBase = 0;
    r.metadataPosition = 0;
    r.extraPosition = 0;
    r.label = SanitizeUtf8(sb.cstr(0x214, 128));
}

void FillHfs(PartitionRecord& r, Bytes b, uint32_t deviceSectorSize, bool wrapper) {
    Bytes h = b.from(kHfsHeader);
    uint64_t block = h.u32be(0x14);
    r.blockSize = static_cast<uint32_t>(block);
    r.size = uint64_t{h.u16be(0x12)} * block;
    r.sectorSize = deviceSectorSize;
    r.clusterBase = uint64_t{h.u16be(0x1C)} * deviceSectorSize;
    if (wrapper) r.clusterBase += uint64_t{h.u16be(0x7E)} * block;
    // Pascal string: a length byte, then that many bytes.
    Bytes name = h.sub(0x25, h.u8(0x24));
    r.label = AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
}

void FillHfsPlus(PartitionRecord& r, Bytes b, uint32_t deviceSectorSize) {
    Bytes h = b.from(kHfsHeader);
    uint64_t block = h.u32be(0x28);
    r.blockSize = static_cast<uint32_t>(block);
    r.size = uint64_t{h.u32be(0x2C)} * block;
    r.sectorSize = deviceSectorSize;
    r.metadataCount = h.u32be(0x0C);
}

void FillReiser(PartitionRecord& r, Bytes b, uint32_t deviceSectorSize) {
    Bytes sb = b.from(kReiserSuper);
    uint64_t block = sb.u16le(0x2C);
    r.blockSize = static_cast<uint32_t>(block);
    r.size = uint64_t{sb.u32le(0x00)} * block;
    r.sectorSize = deviceSectorSize;
    r.clusterBase = uint64_t{sb.u32le(0x08)} * block + r.start;
    r.metadataPosition = uint64_t{sb.u32le(0x0C)} * block + r.start;
    r.extraPosition = sb.u32le(0x14);
    r.label = Ansi(sb, 0x64, 16);
}

void FillExt(PartitionRecord& r, Bytes b, uint32_t deviceSectorSize) {
    Bytes e = b.from(kExtSuper);
    uint64_t block = ExtBlockSize(e);
    uint64_t blocks = e.u32le(0x04);
    // The high half of the block count only counts with the 64bit feature.
    if (e.u32le(0x60) & 0x80) blocks |= uint64_t{e.u32le(0x150)} << 32;
    r.blockSize = static_cast<uint32_t>(block);
    r.size = MulSat(blocks, block);
    r.sectorSize = deviceSectorSize;
    r.metadataSize = e.u16le(0x58);
    r.metadataCount = e.u32le(0xE0);
    r.extraValue = e.u32le(0x00);
    r.clusterBase = MulSat(e.u32le(0x20), block);
    r.metadataPosition = AddSat((1024 / block + 1) * block, r.start);
    r.extraPosition = uint64_t{e.u32le(0x28)} * e.u16le(0x58);
    r.label = Ansi(e, 0x78, 16);
}

void FillXfs(PartitionRecord& r, Bytes b) {
    uint64_t block = b.u32be(0x04);
    r.blockSize = static_cast<uint32_t>(block);
    r.size = MulSat(b.u64be(0x08), block);
    r.sectorSize = b.u16be(0x66);
    r.metadataSize = b.u16be(0x68);
    r.metadataCount = ToU32Sat(block << b.u8(0xC0));  // the test keeps the shift at 4 or less
    r.extraValue = b.u8(0x7C);
    r.clusterBase = b.u64be(0x38);
    r.metadataPosition = b.u8(0x7B);
    r.extraPosition = b.u32be(0x54);
    r.label = Ansi(b, 0x6C, 12);
}

void FillVxfs(PartitionRecord& r, Bytes sb, uint32_t deviceSectorSize) {
    uint64_t block = sb.u32le(0x20);
    r.blockSize = static_cast<uint32_t>(block);
    r.size = uint64_t{sb.u32le(0x24)} * block;
    r.sectorSize = deviceSectorSize;
    r.metadataSize = sb.u32le(0x184);
    r.metadataCount = ToU32Sat(uint64_t{sb.u32le(0x178)} * block);
    r.extraValue = 0;
    r.clusterBase = 0;
    r.metadataPosition = kUnsetPosition;
    r.extraPosition = uint64_t{sb.u32le(0x170)} * block + r.start;
}

void FillJfs(PartitionRecord& r, Bytes b) {
    Bytes j = b.from(kJfsSuper);
    r.blockSize = j.u32be(0x40);
    r.sectorSize = j.u32be(0x48);
    r.size = MulSat(j.u64be(0x38), r.sectorSize);
    r.metadataCount = j.u24be(0x60);
    r.extraValue = j.u24be(0x68);
    r.clusterBase = j.u32be(0x54);
    // 40-bit block addresses: a high byte, then 32 bits.
    r.metadataPosition = uint64_t{j.u8(0x63)} << 32 | j.u32be(0x64);
    r.extraPosition = uint64_t{j.u8(0x6B)} << 32 | j.u32be(0x6C);
    r.label = Ansi(j, 0x1E, 16);
}

}  // namespace

std::vector<uint8_t> ReadAt(DeviceHandle& handle, uint64_t position, uint64_t length) {
    // UINT64_MAX is where a saturated position lands: nothing is there.
    if (position == UINT64_MAX || length == 0 || length > UINT32_MAX) return {};
    std::vector<uint8_t> buffer(length);
    buffer.resize(ReadDevice(handle, buffer.data(), static_cast<uint32_t>(length), position));
    return buffer;
}

bool IsVxfsSuperblock(Bytes sb) { return sb.u32le(0) == 0xA501FCF5 && sb.u32le(0x20) % 512 == 0 && sb.u32le(0x04) != 0; }

std::string MatchFileSystem(Bytes b) {
    if (IsNtfs(b)) return "NTFS";
    if (IsFat32(b)) return "FAT32";
    if (IsFat16(b)) return "FAT16";
    if (IsExfat(b)) return "EXFAT";
    if (IsVmfs(b)) return "VMFS";
    if (std::string hfs = MatchHfs(b); !hfs.empty()) return hfs;
    if (IsReiser(b)) return "ReiserFs";
    if (std::string ext = MatchExt(b); !ext.empty()) return ext;
    if (IsXfs(b)) return "Xfs";
    if (IsVxfsSuperblock(b.from(kVxfsSuper))) return "VXFS";
    if (IsJfs(b)) return "JFS";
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
    else if (name == "ReiserFs") FillReiser(r, b, deviceSectorSize);
    else if (name == "Ext2" || name == "Ext3" || name == "Ext4") FillExt(r, b, deviceSectorSize);
    else if (name == "Xfs") FillXfs(r, b);
    else if (name == "VXFS") FillVxfs(r, b.from(kVxfsSuper), deviceSectorSize);
    else if (name == "JFS") FillJfs(r, b);
}

}  // namespace quendra
