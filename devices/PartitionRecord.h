#pragma once
#include <cstdint>
#include <string>

namespace quendra {

inline constexpr uint64_t kUnsetPosition = 0xFFFFFFFFFFFFFFFFull;

// Where a partition record came from.
enum class OriginCode : uint8_t {
    PartitionTable = 0,
    ScannedCopy = 1,   // copy of a partition made by the partition scan
    QuickScan = 8,
    Carving = 16,      // the file-type pseudo partition
};

// Identity of a partition record, given by the device registry (0: none yet). It names the
// record, not its contents: two records with the same fields compare equal whatever their ids,
// so a record read back from a file equals the one written.
struct RecordId {
    uint32_t value = 0;
    friend bool operator==(RecordId, RecordId) { return true; }
};

// One partition of a device. The meaning of the per-file-system fields (metadataSize,
// metadataCount, extraValue, clusterBase, metadataPosition, extraPosition) depends on
// fileSystem; IdentifyFileSystem fills them.
struct PartitionRecord {
    std::string devicePath;
    std::string name;
    std::string label;
    std::string fileSystem;
    uint8_t flag = 0;
    uint8_t originCode = 0;  // an OriginCode
    uint32_t metadataSize = 0;
    uint32_t blockSize = 0;
    uint32_t metadataCount = 0;
    uint32_t sectorSize = 0;
    uint32_t extraValue = 0;
    uint64_t clusterBase = 0;
    uint64_t start = 0;  // bytes on the device
    uint64_t size = 0;   // bytes
    uint64_t metadataPosition = kUnsetPosition;
    uint64_t extraPosition = kUnsetPosition;
    // The file system's UUID as text, where it has one that is shown (Btrfs).
    std::string uuid;
    RecordId id;  // see DeviceRegistry
    // Where the partition table says the partition ends (bytes); 0 when no table described
    // it. size is the file system's own size once it is recognised.
    uint64_t tableEnd = 0;

    bool operator==(const PartitionRecord&) const = default;
};

}  // namespace quendra
