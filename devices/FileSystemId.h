#pragma once
// Recognising a file system from the first bytes of a partition (used by IdentifyFileSystem
// and by the System V slice probe). Internal to devices/.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "devices/Device.h"
#include "devices/PartitionRecord.h"

namespace quendra {

// Bytes read at the start of every partition: 2050 sectors, enough for every superblock up
// to the VMFS one at 1 MiB + 0x290.
inline constexpr uint32_t kProbeSectors = 2050;

// Products of on-disk numbers saturate instead of wrapping, so a damaged field gives an
// impossible size or position rather than a small plausible one.
inline uint64_t MulSat(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}
inline uint64_t AddSat(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}
inline uint32_t ToU32Sat(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }
// 2^n, or 0 when n does not fit a 32-bit value.
inline uint64_t Pow2(uint64_t n) { return n < 32 ? (uint64_t{1} << n) : 0; }

// Up to length bytes at position (fewer at the end of an image); empty when the read fails.
std::vector<uint8_t> ReadAt(DeviceHandle& handle, uint64_t position, uint64_t length);

// The name of the first test that passes on head (the partition's first bytes), "Unknown"
// when none does. head may be shorter than the full probe (a short image). partitionStart is
// the byte position on the device when known: NTFS made on a whole disk records 0 hidden
// sectors, which only counts as NTFS at position 0.
inline constexpr uint64_t kUnknownStart = UINT64_MAX;
std::string MatchFileSystem(Bytes head, uint64_t partitionStart = kUnknownStart);

// Fills the per-file-system fields and the label of record for name (record.start is the
// partition start P; deviceSectorSize the device's bytes per sector). Labels of NTFS and
// the FAT family are read separately with ReadVolumeLabel.
void FillFileSystemFields(PartitionRecord& record, const std::string& name, Bytes head, uint32_t deviceSectorSize);

// A Btrfs superblock whose copies the probe does not hold: the primary at 64 KiB is tested with
// its checksum, then the mirrors at 64 MiB and 256 GiB (inside the partition) when it is
// damaged. The first good copy makes an "Unknown" or "Btrfs" record a Btrfs one filled from it.
void ProbeBtrfsCopies(DeviceHandle& handle, PartitionRecord& record);

// The VxFS superblock test on the bytes of the superblock itself.
bool IsVxfsSuperblock(Bytes sb);

}  // namespace quendra
