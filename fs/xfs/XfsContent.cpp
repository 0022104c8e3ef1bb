#include <algorithm>
#include <set>
#include <vector>

#include "fs/Content.h"
#include "fs/xfs/XfsRead.h"

namespace quendra {

namespace {

using namespace xfs;

// More extents than 2^26 (24 bytes each in memory) is a damaged tree, not a file.
constexpr uint64_t kMaxFileExtents = 1ull << 26;

void WriteExtents(const ContentContext& cc, const Geometry& g, Reader& reader, uint64_t fileSize,
                  const std::vector<Extent>& extents, ContentSink& sink);

}  // namespace

// Every extent lands at its logical offset; holes and unwritten (preallocated) extents stay
// zero in the sink, and nothing past the file size (or the sink's limit) is read.
void WriteXfsContent(const ContentContext& cc, const XfsEntry& entry, ContentSink& sink) {
    if (!cc.device || !cc.analysis || !cc.analysis->partition) return;
    Geometry g;
    std::string reason;
    if (!MakeGeometry(*cc.analysis->partition, g, reason)) return;
    ReportTarget* log = cc.log ? cc.log : cc.analysis->log;
    Reader reader(*cc.device, log);
    if (entry.source == static_cast<uint8_t>(DeletedSource::LeftoverExtents) ||
        entry.source == static_cast<uint8_t>(DeletedSource::Journal)) {
        // The freed inode no longer describes its blocks: the runs the analysis recovered do.
        auto found = cc.analysis->xfsDeletedExtents.find(entry.inodePosition);
        if (found == cc.analysis->xfsDeletedExtents.end()) return;
        std::vector<Extent> runs;
        for (const XfsRun& r : found->second)
            if (!r.reused) runs.push_back({r.logical, r.block, r.count, false});
        WriteExtents(cc, g, reader, entry.size, runs, sink);
        return;
    }
    if (g.size != 0 && entry.inodePosition + g.inodeSize > g.size) return;
    std::vector<uint8_t> raw;
    if (!reader.readInode(g, entry.inodePosition, raw)) return;
    Inode inode;
    if (!ParseInode(Bytes(raw.data(), raw.size()), g, inode) || (inode.mode & kModeFile) == 0) return;

    const bool link = (inode.mode & kModeTypeMask) == kModeSymlink;
    // A short link target lives in the inode's data fork.
    if (inode.format == kFormatLocal) {
        if (link) sink.write(0, inode.fork.data(), static_cast<size_t>(std::min<uint64_t>(entry.size, inode.fork.size())));
        return;
    }

    SetProgressRange(cc.progress, static_cast<uint32_t>(std::min<uint64_t>(entry.size >> 21, UINT32_MAX)));
    std::vector<Extent> extents;
    if (inode.format == kFormatExtents) {
        CollectForkExtents(inode.fork, inode.extentCount, extents);
    } else if (inode.format == kFormatBtree) {
        std::set<uint64_t> visited;
        BtreeWalk walk;
        walk.geometry = &g;
        walk.reader = &reader;
        walk.visited = &visited;
        walk.maxExtents = static_cast<size_t>(std::min<uint64_t>(kMaxFileExtents, std::max<uint64_t>(g.totalBlocks(), 1)));
        CollectBtreeExtents(walk, inode.fork, extents);
    } else {
        return;
    }

    std::vector<uint8_t> piece;
    if (link && g.version5) {
        // Version 5 puts a header in front of the target in every block it uses.
        uint64_t at = 0;
        for (const Extent& e : extents) {
            for (uint32_t i = 0; i < e.count && at < entry.size && at < kMaxLinkBytes; ++i) {
                uint64_t position = g.blockPosition(e.block + i);
                piece.assign(g.blockSize, 0);
                if (position == kBadPosition || !reader.read(g.start + position, piece.data(), g.blockSize)) return;
                Bytes b(piece.data(), piece.size());
                uint64_t skip = b.u32be(0) == kMagicSymlink ? kSymlinkHeaderBytes : 0;
                uint64_t n = std::min<uint64_t>(g.blockSize - skip, entry.size - at);
                if (!sink.write(at, piece.data() + skip, static_cast<size_t>(n))) return;
                at += n;
            }
        }
        return;
    }
    WriteExtents(cc, g, reader, entry.size, extents, sink);
}

namespace {

void WriteExtents(const ContentContext& cc, const Geometry& g, Reader& reader, uint64_t fileSize,
                  const std::vector<Extent>& extents, ContentSink& sink) {
    std::vector<uint8_t> piece;
    // Nothing beyond what the sink keeps is read: a viewer's cap ends the work there.
    const uint64_t size = std::min(fileSize, sink.limit());
    for (const Extent& e : extents) {
        if (Cancelled()) return;
        if (e.unwritten || e.count == 0 || e.logical > (size - 1) / g.blockSize || size == 0) continue;
        uint64_t fileOffset = e.logical * g.blockSize;
        uint64_t length = std::min<uint64_t>(static_cast<uint64_t>(e.count) * g.blockSize, size - fileOffset);
        uint64_t position = g.blockPosition(e.block);
        if (position == kBadPosition) continue;
        for (uint64_t done = 0; done < length; done += kPieceBytes) {
            uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kPieceBytes, length - done));
            piece.resize(n);
            // A failed read is logged and written as zeros so later content keeps its place.
            if (!reader.read(g.start + position + done, piece.data(), n)) std::fill(piece.begin(), piece.end(), 0);
            if (!sink.write(fileOffset + done, piece.data(), n)) return;
            if (n == kPieceBytes && cc.step) cc.step(n);
            if (Cancelled()) return;
        }
    }
}

}  // namespace

}  // namespace quendra
