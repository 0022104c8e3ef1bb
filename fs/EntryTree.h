#pragma once
// The shared steps of every analysis: decoding on-disk names, and the assembly that names the
// entries no directory named and hangs every entry under "Root" or "Extra Found Files".
#include <cstdint>
#include <string>
#include <string_view>

#include "fs/AnalysisContext.h"

namespace quendra {

inline constexpr uint64_t kExtRootKey = 2;
inline constexpr uint64_t kXfsRootKey = 128;
inline constexpr uint64_t kExtraFoundFilesKey = 0;

inline constexpr const char* kRootName = "Root";
inline constexpr const char* kExtraFoundFilesName = "Extra Found Files";
inline constexpr const char* kJournalName = "Journal";

// On-disk name bytes to UTF-8: as UTF-8 with Utf8Names, otherwise UTF-8 when valid and the
// code page setting else (NameToUtf8); undecodable bytes are escaped. A name ends at its
// first zero byte.
std::string DecodeName(const AnalysisContext& ctx, std::string_view bytes);
// "", "." and ".." never become entries.
inline bool IsEntryName(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

// Clears what an Ext analysis fills: group list, Ext tree, VisitedBlocks.
void ResetExtState(AnalysisContext& ctx);

// Names, links and roots the Ext tree (root key 2; the journal inode ctx.partition->metadataCount,
// when unnamed, becomes "Journal").
void AssembleExtTree(AnalysisContext& ctx);
// The same for an XFS tree built from a partition scan (root key 128, no journal rule).
void AssembleXfsScanTree(AnalysisContext& ctx);
// With the root under the file system's own root inode number (XfsRootKey of the partition).
void AssembleXfsScanTree(AnalysisContext& ctx, uint64_t rootKey);

// The tree of a "FILETYPE" pseudo partition from the device's carving hits.
void BuildCarvedTree(AnalysisContext& ctx);
// The bytes the file of one of device's carving hits takes: its size, or up to the next hit
// when it has none; never past end (the end of the carved range) nor past the device.
// truncated: the file's own size runs past that end.
struct CarvedSpan {
    uint64_t length = 0;
    bool truncated = false;
};
CarvedSpan CarvedHitSpan(const DeviceRecord& device, std::map<int64_t, CarvingHit>::const_iterator hit, uint64_t end);
// The carving type names by type code (0..28); "" for other codes.
std::string_view CarvedTypeName(uint32_t typeCode);

}  // namespace quendra
