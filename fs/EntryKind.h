#pragma once
#include <cstdint>

#include "fs/DeletedSource.h"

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
// Sources of deleted entries turned off (all on at 0, the byte's start value).
inline constexpr uint8_t kNoInodeSource = 0x04;
inline constexpr uint8_t kNoJournalSource = 0x08;
inline constexpr uint8_t kNoLeftoverExtentsSource = 0x10;
inline constexpr uint8_t kNoSlackSource = 0x20;
inline constexpr uint8_t kNoOlderGenerationSource = 0x40;
inline constexpr uint8_t kAllSourcesOff =
    kNoInodeSource | kNoJournalSource | kNoLeftoverExtentsSource | kNoSlackSource | kNoOlderGenerationSource;

// The option bit that turns a source off; 0 for None.
inline constexpr uint8_t SourceOffBit(DeletedSource source) {
    switch (source) {
        case DeletedSource::Inode: return kNoInodeSource;
        case DeletedSource::Journal: return kNoJournalSource;
        case DeletedSource::LeftoverExtents: return kNoLeftoverExtentsSource;
        case DeletedSource::Slack: return kNoSlackSource;
        case DeletedSource::OlderGeneration: return kNoOlderGenerationSource;
        default: return 0;
    }
}

}  // namespace quendra
