#pragma once
// Display filter, search and statistics over the entry trees. A filter is not a copy of the
// tree: every entry carries filterMark, and an entry is selected when its mark equals the
// current filter generation. Display, statistics and saving look only at selected entries.
#include <cstdint>
#include <span>
#include <string>

#include "fs/EntryRef.h"

namespace quendra {

// Flags byte of FilterSettings. Bits 0 and 1 are the SaveOptions bits.
inline constexpr uint8_t kFilterSkipSameName = 0x01;
inline constexpr uint8_t kFilterKeepDamagedNames = 0x02;
inline constexpr uint8_t kFilterDeleted = 0x08;       // "删除文件"
inline constexpr uint8_t kFilterNormal = 0x10;        // "正常文件"
inline constexpr uint8_t kFilterEmptyFolders = 0x20;  // "空文件夹": stored, no marking rule uses it

enum class SearchMode : uint8_t { AllFiles = 0, Extension = 1, ExactName = 2, FuzzyName = 3 };

struct FilterSettings {
    uint32_t itemReference = 0;
    std::string destination;
    uint8_t flags = 0xFF;
    uint64_t minimumSize = 0;
    uint64_t maximumSize = ~uint64_t{0};
    uint64_t dateFrom = 0;  // seconds since 1970
    uint64_t dateTo = 0;
    uint8_t searchMode = 0;  // a SearchMode
    std::string searchText;  // UTF-8
};

// Size units of the settings panel: Bytes, KB, MB, GB, TB.
uint64_t SizeUnitFactor(unsigned unitIndex);

// The matching tests (size for files, mtime range, name by search mode). Carved files are
// tested by size and name only.
bool MatchesFilter(const ExtEntry& e, const FilterSettings& s);
bool MatchesFilter(const ReiserEntry& e, const FilterSettings& s);
bool MatchesFilter(const XfsEntry& e, const FilterSettings& s);
bool MatchesFilter(const BtrfsEntry& e, const FilterSettings& s);
bool MatchesFilter(const CarvedEntry& e, const FilterSettings& s);

// Marks with generation every selected entry of the tree of kind, starting at each top-level
// directory. Marks are never cleared: an entry that fails keeps its old value.
void Mark(AnalysisContext& ctx, FsKind kind, const FilterSettings& settings, uint32_t generation);

struct EntryStatistics {
    uint64_t folders = 0;
    uint64_t files = 0;
    uint64_t bytes = 0;
    bool operator==(const EntryStatistics&) const = default;
};

// Counts the chosen entries whose mark equals generation and their selected subtrees.
EntryStatistics Statistics(std::span<const EntryRef> selection, uint32_t generation);
// The same walk summing file sizes only: the total of a save.
uint64_t TotalSize(std::span<const EntryRef> selection, uint32_t generation);

// "size: %s  Folders: %s  Files: %s" (tree) or with "files:" (file list).
std::string FormatStatistics(const EntryStatistics& stats, bool fileList = false);

// Lower case of UTF-8 text for name comparisons (ASCII, Latin-1, Greek and Cyrillic letters).
std::string LowerName(std::string_view text);

}  // namespace quendra
