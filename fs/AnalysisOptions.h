#pragma once
// The analysis option byte chosen before a partition is analysed, and the display option byte
// the marking pass runs with right after an analysis.
#include <cstdint>

#include "fs/EntryKind.h"

namespace quendra {

// Bit 0 kRepairParse (Ext group locations computed, not read), bit 1 kUtf8Names (names decoded
// as UTF-8, not the ANSI code page), bits 2 to 6 the sources of deleted entries turned off
// (kNoInodeSource ... kNoOlderGenerationSource); other bits stay 0.
using AnalysisOptions = uint8_t;

inline constexpr AnalysisOptions kAnalysisOptionBits = kRepairParse | kUtf8Names | kAllSourcesOff;

inline constexpr bool SourceEnabled(AnalysisOptions options, DeletedSource source) {
    return (options & SourceOffBit(source)) == 0;
}

inline constexpr AnalysisOptions MakeAnalysisOptions(bool repairParse, bool utf8Names) {
    return static_cast<AnalysisOptions>((repairParse ? kRepairParse : 0) | (utf8Names ? kUtf8Names : 0));
}

// Display option byte the marking pass uses after an analysis: everything shown (0xFF), with
// bit 2 cleared for partitions that came neither from the table nor from the partition scan.
inline constexpr uint8_t kShowAllAfterAnalysis = 0xFF;
inline constexpr uint8_t kShowAllFoundPartition = 0xFB;

inline constexpr uint8_t MarkFlagsAfterAnalysis(uint8_t originCode) {
    return originCode >= 3 ? kShowAllFoundPartition : kShowAllAfterAnalysis;
}

}  // namespace quendra
