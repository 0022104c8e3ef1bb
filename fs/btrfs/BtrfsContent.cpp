#include <algorithm>
#include <cstring>
#include <fmt/format.h>

#include "fs/Content.h"
#include "fs/btrfs/BtrfsCompression.h"
#include "fs/btrfs/BtrfsRead.h"

namespace quendra {

namespace {

using namespace btrfs;

// The kernel compresses at most 128 KiB of file data into one extent; much more is damage.
constexpr uint64_t kMaxCompressedExtent = 16ull << 20;

void LogFailed(const ContentContext& cc, ReportTarget* log, const BtrfsEntry& entry, const BtrfsExtent& x,
               const char* what) {
    (void)cc;
    SendLog(log, "error",
            fmt::format("Btrfs: {} at file offset {} of inode {} (subvolume {}) {}; left as zeros", entry.name,
                        x.fileOffset, entry.inode, entry.subvolume, what),
            3);
}

}  // namespace


// Every extent lands at its file offset; holes and preallocated ranges stay zero in the sink.
void WriteBtrfsContent(const ContentContext& cc, const BtrfsEntry& entry, ContentSink& sink) {
    if (!cc.device || !cc.analysis || !cc.analysis->partition) return;
    if (entry.extents == 0 || entry.extents > cc.analysis->btrfs.files.size()) return;
    const BtrfsState& state = cc.analysis->btrfs;
    const std::vector<BtrfsExtent>& extents = state.files[entry.extents - 1];
    ReportTarget* log = cc.log ? cc.log : cc.analysis->log;
    BlockReader reader(*cc.device, state, cc.analysis->partition->start, log);
    const uint64_t size = std::min(entry.size, sink.limit());
    SetProgressRange(cc.progress, static_cast<uint32_t>(std::min<uint64_t>(entry.size >> 21, UINT32_MAX)));
    std::vector<uint8_t> piece, packed, plain;
    for (const BtrfsExtent& x : extents) {
        if (Cancelled()) return;
        if (x.fileOffset >= size || x.bytes == 0) continue;
        const uint64_t length = std::min(x.bytes, size - x.fileOffset);
        if (x.kind == kExtentInline) {
            if (x.diskBytes > state.nodeSize) continue;
            packed.resize(static_cast<size_t>(x.diskBytes));
            const uint64_t at = x.diskBytenr;
            if (ReadDevice(*cc.device, packed.data(), static_cast<uint32_t>(packed.size()), at) != packed.size()) {
                LogFailed(cc, log, entry, x, "could not be read");
                continue;
            }
            if (x.compression == kCompressNone) {
                if (!sink.write(x.fileOffset, packed.data(), static_cast<size_t>(std::min<uint64_t>(length, packed.size()))))
                    return;
                continue;
            }
            if (x.ramBytes > kMaxCompressedExtent ||
                !Decompress(x.compression, Bytes(packed.data(), packed.size()), x.ramBytes, state.sectorSize, plain)) {
                LogFailed(cc, log, entry, x, "does not decompress");
                continue;
            }
            if (!sink.write(x.fileOffset, plain.data(), static_cast<size_t>(std::min<uint64_t>(length, plain.size()))))
                return;
            continue;
        }
        if (x.compression != kCompressNone) {
            if (x.diskBytes > kMaxCompressedExtent || x.ramBytes > kMaxCompressedExtent || x.offset >= x.ramBytes) {
                LogFailed(cc, log, entry, x, "has impossible sizes");
                continue;
            }
            packed.resize(static_cast<size_t>(x.diskBytes));
            if (!reader.readLogical(x.diskBytenr, packed.data(), packed.size())) {
                LogFailed(cc, log, entry, x, "could not be read");
                continue;
            }
            if (!Decompress(x.compression, Bytes(packed.data(), packed.size()), x.ramBytes, state.sectorSize, plain)) {
                LogFailed(cc, log, entry, x, "does not decompress");
                continue;
            }
            const uint64_t n = std::min<uint64_t>(length, x.ramBytes - x.offset);
            if (!sink.write(x.fileOffset, plain.data() + x.offset, static_cast<size_t>(n))) return;
            continue;
        }
        if (x.diskBytenr + x.offset < x.diskBytenr) continue;
        for (uint64_t done = 0; done < length; done += kPieceBytes) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kPieceBytes, length - done));
            piece.resize(n);
            // A failed read is logged and written as zeros so later content keeps its place.
            if (!reader.readLogical(x.diskBytenr + x.offset + done, piece.data(), n))
                std::fill(piece.begin(), piece.end(), 0);
            if (!sink.write(x.fileOffset + done, piece.data(), n)) return;
            if (n == kPieceBytes && cc.step) cc.step(n);
            if (Cancelled()) return;
        }
    }
}

}  // namespace quendra
