#pragma once
// The device model: one DeviceRecord per readable device. Records are plain values; copies are
// deep except for a VolumeSegment's member, which refers to the registered member device.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "devices/PartitionRecord.h"

namespace quendra {

// Memory is for tests and fuzzing only: a record of that kind reads from its memory image (or
// a test's byte source) and is never shown to users. Every other value outside 0..3 is not a readable device.
enum class DeviceKind : uint8_t { PhysicalDisk = 0, VirtualRaid = 1, ImageFile = 2, LogicalVolume = 3, Memory = 0xF0 };

enum class CellRole : uint8_t { Data = 0, ParityP = 1, ParityQ = 2 };

// Open OS file descriptor of a RAID member or volume segment; -1 while closed. Shared by
// every row that names the same member.
using OsHandle = int;
inline constexpr OsHandle kNoHandle = -1;

struct RaidCell {
    OsHandle handle = kNoHandle;
    std::string memberPath;
    uint64_t memberSize = 0;
    uint8_t role = 0;      // a CellRole
    uint32_t missing = 0;  // the member is absent; its blocks are rebuilt by parity
    // A data cell's place in the Q syndrome (its coefficient is 2^slot): counted from the member
    // after Q round the row, skipping P and Q, as md counts.
    uint16_t syndromeSlot = 0;
};

// 0: no data cell missing; 1: one data cell missing and P present (readable by XOR);
// 2: two data cells missing; 3: one data cell and P missing (2 and 3 are rebuilt from P and Q
// where the row has Q present).
enum class RecoveryCode : uint8_t { Complete = 0, XorRebuild = 1, TwoDataMissing = 2, DataAndPMissing = 3 };

struct RaidRow {
    uint16_t rowNumber = 0;
    uint8_t recoveryCode = 0;          // a RecoveryCode
    std::map<uint16_t, RaidCell> cells; // column key -> cell (data index, P = n-1, Q = n)
};

using RaidLayout = std::map<uint16_t, RaidRow>;

struct DeviceRecord;
class ByteSource;

// Bytes of a Memory device, with sectors (512 bytes) whose reads fail, to inject faults.
struct MemoryContents {
    std::vector<uint8_t> bytes;
    std::set<uint64_t> badSectors;
};

struct VolumeSegment {
    OsHandle handle = kNoHandle;
    std::shared_ptr<DeviceRecord> member;  // the member as registered, shared by every copy
    uint64_t start = 0;   // byte offset on the member
    uint64_t length = 0;  // bytes
};

struct CarvingHit {
    uint32_t typeCode = 0;  // a FileType code
    uint64_t size = 0;      // 0 when unknown; never past the end of what was carved
    bool truncated = false; // the file's own size runs past that end: size stops there
    bool damaged = false;   // exact ends: its structure stopped short (not kept in scan files)

    bool operator==(const CarvingHit&) const = default;
};

// Results of scans and analyses, keyed by device byte offset.
struct ScanResults {
    std::map<int64_t, uint32_t> extInodeRuns;      // first sector of a run -> sectors in it
    std::map<int64_t, uint32_t> xfsInodeRuns;
    std::map<int64_t, uint32_t> extDirBlocks;      // value 1
    std::map<int64_t, uint32_t> reiserLeafBlocks;  // value 1
    std::map<int64_t, uint32_t> xfsDirBlocks;      // value 1
    std::map<int64_t, CarvingHit> carvingHits;

    bool empty() const {
        return extInodeRuns.empty() && xfsInodeRuns.empty() && extDirBlocks.empty() &&
               reiserLeafBlocks.empty() && xfsDirBlocks.empty() && carvingHits.empty();
    }
    bool operator==(const ScanResults&) const = default;
};

struct DeviceRecord {
    std::string path;
    std::string serial;
    std::string product;
    std::string vendor;
    std::string revision;
    std::string displayName;
    uint64_t size = 0;
    uint32_t cylinders = 0;
    uint32_t tracksPerCylinder = 0;
    uint32_t sectorsPerTrack = 0;
    uint32_t sectorSize = 0;
    uint32_t partitionScheme = 0;  // 0 MBR, 1 Apple partition map, 2 GPT
    std::vector<PartitionRecord> partitions;
    DeviceKind kind = DeviceKind::PhysicalDisk;
    uint32_t cycleBytes = 0;
    uint32_t stripeBytes = 0;  // a LogicalVolume: non-zero when its pieces are stripes of this size
    uint32_t blockSize = 0;
    uint64_t memberOffset = 0;
    RaidLayout layout;
    std::vector<VolumeSegment> segments;
    std::array<uint32_t, 6> scanFields{};
    ScanResults scan;
    std::shared_ptr<const MemoryContents> memory;  // kind Memory only; immutable, so copies share it
    std::shared_ptr<ByteSource> source;            // kind Memory only: a test's source, read instead of memory

    DeviceRecord() = default;
    DeviceRecord(const DeviceRecord& other);
    DeviceRecord& operator=(const DeviceRecord& other);
    DeviceRecord(DeviceRecord&&) noexcept = default;
    DeviceRecord& operator=(DeviceRecord&&) noexcept = default;
};

using DeviceList = std::vector<DeviceRecord>;

}  // namespace quendra
