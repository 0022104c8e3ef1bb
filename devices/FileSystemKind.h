#pragma once
// The file systems the engines read, one row per kind: the names a partition record stores for
// it (shown, printed and written to scan files exactly so) and partition detection's test of a
// partition's first bytes. What the engines do with a kind (analysis, content, free space, the
// scans) is its row in fs/Engines.h.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/Bytes.h"
#include "devices/PartitionRecord.h"

namespace quendra {

// Carved is the tree of carved files, which no file system holds (its record says "FILETYPE").
enum class FsKind : uint8_t { None = 0, Ext, Reiser, Xfs, Carved, Btrfs };

inline constexpr std::string_view kCarvedFileSystem = "FILETYPE";

struct FsIdentity {
    FsKind kind;
    std::vector<std::string_view> names;  // names[0]: the name when only the kind is known
    // The name (one of names) when head, a partition's first bytes, holds this file system;
    // empty otherwise.
    std::string_view (*match)(Bytes head);
    // Fills the record's file-system fields and label from head, for a name match gave.
    void (*fill)(PartitionRecord& record, Bytes head, uint32_t deviceSectorSize);
};

// The rows, in the order partition detection tries them.
const std::vector<FsIdentity>& FileSystemIdentities();
const FsIdentity* IdentityOf(FsKind kind);  // null for None and Carved
// The kind of a partition record's file-system name; None for names no engine reads.
FsKind FsKindOf(std::string_view fileSystem);
inline FsKind FsKindOf(const PartitionRecord& partition) { return FsKindOf(partition.fileSystem); }
// names[0] of the kind's row ("" for None, "FILETYPE" for Carved).
std::string_view FsName(FsKind kind);
// A file system one of the engines reads (not the carved tree).
inline bool IsEngineFileSystem(std::string_view fileSystem) {
    FsKind k = FsKindOf(fileSystem);
    return k != FsKind::None && k != FsKind::Carved;
}

}  // namespace quendra
