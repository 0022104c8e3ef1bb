#pragma once
#include <cstdint>

namespace quendra {

enum class EntryKind : uint8_t { DeletedDir = 1, DeletedFile = 2, Dir = 3, File = 4, Other = 5 };

inline bool IsDirKind(uint8_t kind) { return kind == 1 || kind == 3; }
// Kinds 2, 4 and 5 count and save as files; 0 and values above 5 are not entries.
inline bool IsFileKind(uint8_t kind) { return kind == 2 || kind == 4 || kind == 5; }
inline bool IsDeletedKind(uint8_t kind) { return kind == 1 || kind == 2; }

inline constexpr uint8_t kLinked = 2;  // linkState once the entry hangs in some children list

// AnalysisOptions bits.
inline constexpr uint8_t kRepairParse = 0x01;
inline constexpr uint8_t kUtf8Names = 0x02;

}  // namespace quendra
