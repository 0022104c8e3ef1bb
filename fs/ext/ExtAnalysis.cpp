// Ext2/3/4 analysis: every inode-table slot becomes an entry when it looks like an inode, the
// data of every directory inode names and links them, and the assembly roots the tree. The
// phases before the assembly live in ExtGroups, ExtInodes, ExtDirectories and ExtDeleted.
#include <fmt/format.h>
#include <new>

#include "fs/ext/ExtAnalysisInternal.h"

namespace quendra {

namespace ext {

bool ExtAnalyser::run() {
    ResetExtState(m_ctx);
    if (!checkRecord()) {
        LogNotLinuxPartition(m_ctx.log, "waring", static_cast<uint8_t>(LogLevel::Warning));
        return false;
    }
    m_chunk.assign(kChunkBytes, 0);
    m_block.assign(m_blockSize, 0);
    m_slackOn = m_ctx.sourceEnabled(DeletedSource::Slack);
    if (m_ctx.repairParse())
        computeGroupList();
    else
        readDescriptorTable();

    const uint8_t origin = m_part.originCode;
    const bool scanned = origin == static_cast<uint8_t>(OriginCode::ScannedCopy);
    if (origin == static_cast<uint8_t>(OriginCode::PartitionTable) ||
        origin == static_cast<uint8_t>(OriginCode::QuickScan) || scanned) {
        // Out of memory (an image claiming more than this machine holds) ends the reading, not
        // the program: what was found is still assembled and shown.
        try {
            if (!Cancelled()) readInodeTables();
            if (scanned && !Cancelled()) locateScannedTables();
            if (!Cancelled()) readDirectories();
            if (scanned && !Cancelled()) addScannedDirBlocks();
            if (!Cancelled()) recoverFromJournal();
        } catch (const std::bad_alloc&) {
            m_chunk = {};
            m_tableBlocksRead.clear();
            SendLog(m_ctx.log, "error",
                    fmt::format("Ext: out of memory after {} entries; the analysis keeps what it found", m_ctx.extTree.size()),
                    static_cast<uint8_t>(LogLevel::Error));
        }
        AssembleExtTree(m_ctx);
    }
    m_ctx.visitedBlocks.clear();
    return true;
}

}  // namespace ext

bool AnalyseExt(AnalysisContext& ctx, DeviceHandle& device) {
    if (!ctx.partition || !ctx.device) return false;
    ext::ExtAnalyser analyser(ctx, device);
    return analyser.run();
}

}  // namespace quendra
