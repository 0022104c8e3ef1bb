#pragma once
// State of the analyses made in one window: the entry trees of the last analysis of each
// file-system kind. Entries are owned by their tree, which never moves them, so references in
// children lists stay valid while the tree grows.
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <vector>

#include "core/Report.h"
#include "devices/DeviceRecord.h"
#include "fs/CarvedTypes.h"
#include "fs/EntryMap.h"
#include "fs/EntryKind.h"
#include "fs/btrfs/BtrfsTypes.h"
#include "fs/ext/ExtTypes.h"
#include "fs/reiser/ReiserTypes.h"
#include "fs/xfs/XfsTypes.h"

namespace quendra {

struct AnalysisContext {
    ReportTarget* log = nullptr;           // log records
    ReportTarget* progress = nullptr;      // progress of the analysis
    ReportTarget* saveProgress = nullptr;  // progress of saving
    DeviceRecord* device = nullptr;
    PartitionRecord* partition = nullptr;
    uint8_t options = 0;  // AnalysisOptions: kRepairParse | kUtf8Names | kNo*Source

    std::vector<GroupLocation> groups;
    EntryMap<uint64_t, ExtEntry> extTree;
    std::set<uint64_t> visitedBlocks;  // device byte offsets already parsed
    ReiserStaging reiserStaging;
    EntryMap<uint64_t, ReiserEntry, true> reiserTree;  // by object id; old copies of an object repeat it
    EntryMap<uint64_t, XfsEntry> xfsTree;
    // Extents of files recovered from freed XFS inodes, by inode position: the inode itself no
    // longer describes them.
    std::map<uint64_t, std::vector<XfsRun>> xfsDeletedExtents;
    BtrfsState btrfs;
    std::list<CarvedEntry> carvedTree;

    bool utf8Names() const { return (options & kUtf8Names) != 0; }
    bool repairParse() const { return (options & kRepairParse) != 0; }
    bool sourceEnabled(DeletedSource source) const { return (options & SourceOffBit(source)) == 0; }
};

}  // namespace quendra
