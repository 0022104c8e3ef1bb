#pragma once
// Deleted files of an XFS file system that a current kernel freed: the inode keeps neither mode
// nor size nor extent count, but its data fork may still hold the extent records (leftover
// extents), and the log may still hold a copy of the inode from before the deletion (journal).
// Names come from freed directory entries and from logged copies of short-form directories.
#include <cstdint>
#include <string>
#include <vector>

#include "fs/AnalysisContext.h"
#include "fs/xfs/XfsRead.h"

namespace quendra::xfs {

// A freed entry found in a live directory's data block during the walk.
struct DeletedName {
    uint64_t dirIno = 0;
    uint64_t ino = 0;
    bool lowHalfOnly = false;
    std::string name;  // decoded
};

// Adds what the enabled sources recover to ctx.xfsTree (kinds DeletedFile and DeletedDir, under
// their directory when it is known, else under "Extra Found Files") and their runs to
// ctx.xfsDeletedExtents. Blocks that are no longer free, or that a more recently deleted file
// claims, are left out of the content and noted.
void RecoverDeletedFiles(AnalysisContext& ctx, Reader& reader, const Geometry& g, uint64_t rootKey,
                         const std::vector<DeletedName>& freedNames);

}  // namespace quendra::xfs
