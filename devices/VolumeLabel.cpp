// Volume labels of the Windows file systems, which keep them outside the boot sector: in the
// root directory (FAT, exFAT) or in the $Volume file record (NTFS).
#include <vector>

#include "devices/FileSystemId.h"
#include "devices/PartitionTable.h"
#include "formats/ExfatFormat.h"
#include "formats/FatFormat.h"
#include "formats/NtfsFormat.h"
#include "platform/CodePage.h"

namespace quendra {

namespace {

// Entries of a FAT16 root directory that are looked at; labels sit among the first few.
constexpr uint32_t kFat16LabelEntries = 32;

std::string View(Bytes b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// First volume-id entry among at most maxEntries 32-byte entries, stopping at an empty one.
std::string FatLabel(Bytes dir, uint32_t maxEntries) {
    using namespace fat;
    for (uint64_t i = 0; i < maxEntries && dir.has(i * kDirEntryBytes, kDirEntryBytes); ++i) {
        Bytes e = dir.sub(i * kDirEntryBytes, kDirEntryBytes);
        bool empty = true;
        for (uint64_t k = 0; k < 16; ++k) empty = empty && e.u8(k) == 0;
        if (empty) break;
        uint8_t attr = e.u8(kDirAttributes);
        if (attr == kAttrVolumeId || attr == kAttrVolumeIdArchive) return AnsiToUtf8(e.cstr(kDirName, kDirNameBytes));
    }
    return {};
}

std::string Fat32Label(DeviceHandle& handle, Bytes boot, uint64_t start) {
    using namespace fat;
    uint64_t bps = boot.u16le(kBytesPerSector), rootCluster = boot.u32le(kRootCluster);
    if (bps == 0 || rootCluster < kFirstCluster) return {};
    uint64_t sector = uint64_t{boot.u16le(kReservedSectors)} + uint64_t{boot.u8(kFatCount)} * boot.u32le(kFatSize32) +
                      (rootCluster - kFirstCluster) * boot.u8(kSectorsPerCluster);
    std::vector<uint8_t> dir = ReadAt(handle, AddSat(MulSat(sector, bps), start), 512);
    return FatLabel(Bytes(dir.data(), dir.size()), 512 / kDirEntryBytes);
}

std::string Fat16Label(DeviceHandle& handle, Bytes boot, uint64_t start) {
    using namespace fat;
    uint64_t bps = boot.u16le(kBytesPerSector);
    uint32_t entries = std::min<uint32_t>(boot.u16le(kRootEntries), kFat16LabelEntries);
    if (bps == 0 || entries == 0) return {};
    uint64_t sector = uint64_t{boot.u16le(kReservedSectors)} + uint64_t{boot.u8(kFatCount)} * boot.u16le(kFatSize16);
    // Only the entries looked at are read, in whole sectors.
    std::vector<uint8_t> dir = ReadAt(handle, sector * bps + start, (entries * kDirEntryBytes + 511) / 512 * 512);
    return FatLabel(Bytes(dir.data(), dir.size()), entries);
}

// File record 3 ($Volume); its label is the value of the first non-empty 0x60 attribute.
std::string NtfsLabel(DeviceHandle& handle, Bytes boot, uint64_t start) {
    using namespace ntfs;
    uint64_t bps = boot.u16le(kBytesPerSector);
    if (bps < 512) return {};
    uint64_t cluster = bps * boot.u8(kSectorsPerCluster);
    // File records are 1024 bytes: record 3 is 6 sectors of 512 past the MFT's start.
    uint64_t position = AddSat(AddSat(MulSat(boot.u64le(kMftCluster), cluster), start), 2 * kVolumeRecord * bps);
    std::vector<uint8_t> record = ReadAt(handle, position, static_cast<uint32_t>(2 * bps));
    if (record.size() < 1024) return {};
    Bytes r(record.data(), record.size());
    uint8_t usa = r.u8(kUsaOffset);
    if (!r.matches(0, kRecordMagic) || (usa != 0x30 && usa != 0x2A)) return {};
    // Update sequence: the last two bytes of each 512-byte half hold the sequence number
    // and the real bytes are kept in the array after it.
    uint16_t usn = r.u16le(usa);
    if (r.u16le(510) != usn || r.u16le(1022) != usn) return {};
    for (int half = 0; half < 2; ++half) {
        record[510 + 512 * half] = record[usa + 2 + 2 * half];
        record[511 + 512 * half] = record[usa + 3 + 2 * half];
    }
    Bytes fixed(record.data(), 1024);  // the record proper; the rest of the read is not part of it
    for (uint64_t at = fixed.u16le(kFirstAttribute); fixed.has(at, 8);) {
        uint32_t type = fixed.u32le(at + kAttrType), length = fixed.u32le(at + kAttrLength);
        if (type == kAttrEnd) break;
        if (type == kAttrVolumeName && fixed.u32le(at + kAttrValueLength) != 0) {
            Bytes value = fixed.sub(at + fixed.u16le(at + kAttrValueOffset), fixed.u32le(at + kAttrValueLength));
            return Utf16leToUtf8(View(value));
        }
        if (length < 8) break;  // a zero length would loop forever
        at += length;
    }
    return {};
}

std::string ExfatLabel(DeviceHandle& handle, Bytes boot, uint64_t start) {
    using namespace exfat;
    uint8_t bpsShift = boot.u8(kBytesPerSectorShift), spcShift = boot.u8(kSectorsPerClusterShift);
    uint64_t rootCluster = boot.u32le(kRootCluster);
    // exFAT sectors are 512 to 4096 bytes, clusters at most 32 MiB.
    if (bpsShift < 9 || bpsShift > 12 || spcShift > 25 - bpsShift || rootCluster < 2) return {};
    uint64_t bps = uint64_t{1} << bpsShift;
    uint64_t sector = ((rootCluster - 2) << spcShift) + boot.u32le(kClusterHeapOffset);
    std::vector<uint8_t> dir = ReadAt(handle, AddSat(MulSat(sector, bps), start), static_cast<uint32_t>(2 * bps));
    Bytes d(dir.data(), dir.size());
    for (uint64_t at = 0; d.has(at, kDirEntryBytes); at += kDirEntryBytes) {
        if (d.u8(at) != kEntryVolumeLabel) continue;
        // At most 15 UTF-16 characters fit in the entry after the type and count bytes.
        uint64_t count = std::min<uint64_t>(d.u8(at + kLabelLength), kMaxLabelChars);
        return Utf16leToUtf8(View(d.sub(at + kLabelText, count * 2)));
    }
    return {};
}

}  // namespace

std::string ReadVolumeLabel(DeviceHandle& handle, const std::string& fileSystem, uint64_t start) {
    if (fileSystem != "FAT32" && fileSystem != "FAT16" && fileSystem != "NTFS" && fileSystem != "EXFAT") return {};
    std::vector<uint8_t> bootBytes = ReadAt(handle, start, 1024);
    if (bootBytes.size() < 512) return {};
    Bytes boot(bootBytes.data(), bootBytes.size());
    if (fileSystem == "FAT32") return Fat32Label(handle, boot, start);
    if (fileSystem == "FAT16") return Fat16Label(handle, boot, start);
    if (fileSystem == "NTFS") return NtfsLabel(handle, boot, start);
    return ExfatLabel(handle, boot, start);
}

}  // namespace quendra
