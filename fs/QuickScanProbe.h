#pragma once
// A file system's part in the quick scan (scan/QuickScan.h): a cheap look at every sector for
// its superblock magic, then the probe of a sector that passed, which checks the superblock
// copy and offers the file system it belongs to. The probes are the engines' rows
// (fs/Engines.h); the search that steps through the device is the scan's.
#include <cstdint>
#include <vector>

#include "core/Bytes.h"
#include "devices/PartitionRecord.h"

namespace quendra {

// What the search gives a probe.
class QuickScanFinds {
public:
    virtual ~QuickScanFinds() = default;
    // A record for a find: device path, the next partition name, quick-scan origin, sector size.
    virtual PartitionRecord newRecord() const = 0;
    // Fills the record as identification does from a partition head: superBytes bytes of at
    // (the superblock copy) placed superOffset bytes into an otherwise empty head.
    virtual void fill(PartitionRecord& record, Bytes at, uint64_t superOffset, uint64_t superBytes) = 0;
    // Adds the find unless the list already has that file system.
    virtual void offer(PartitionRecord record) = 0;
    // Up to length bytes at a device position; empty when the read fails.
    virtual std::vector<uint8_t> readAt(uint64_t position, uint64_t length) = 0;
    virtual uint32_t sectorSize() const = 0;
};

struct QuickScanProbe {
    // The magic test on a sector's first bytes (left: bytes of the buffer from there on).
    bool (*looks)(const uint8_t* sector, uint64_t left);
    // True when the sector's signature matched: the sector is decided then, even when a later
    // check rejects the candidate. at: the buffer from the sector on; position: its device offset.
    bool (*probe)(QuickScanFinds& finds, Bytes at, uint64_t position);
};

// True when length bytes at offset are all 0xFF: the first blocks of a file system are always
// in use, so its allocation bitmap starts with set bits.
inline bool AllOnes(Bytes b, uint64_t offset, uint64_t length) {
    if (!b.has(offset, length)) return false;
    for (uint64_t i = 0; i < length; ++i)
        if (b.u8(offset + i) != 0xFF) return false;
    return true;
}

// The engines' probes.
extern const QuickScanProbe kExtQuickScan;
extern const QuickScanProbe kReiserQuickScan;
extern const QuickScanProbe kXfsQuickScan;

}  // namespace quendra
