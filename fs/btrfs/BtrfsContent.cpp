/*
 * Writes the content of one Btrfs entry to a sink, extent by extent, each at its own file offset.
 * Inline extents are read directly from the device, the others through a block reader by logical
 * address, and compressed ones are expanded whole before the wanted part is written. An extent
 * that fails is passed over so that the rest of the file is still recovered, whereas a refused
 * write or a cancellation ends the work. For entries from an older generation, sectors are
 * compared with that generation's checksums, and the number lost is reported once at the end.
 */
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

// The caller must skip the extent after this, since the message promises that its range is left as
// zeros; what completes the sentence after the entry's name and numbers.
void LogFailed(const ContentContext& cc, ReportTarget* log, const BtrfsEntry& entry, const BtrfsExtent& x,
               const char* what) {
    (void)cc;
    SendLog(log, "error",
            fmt::format("Btrfs: {} at file offset {} of inode {} (subvolume {}) {}; left as zeros", entry.name,
                        x.fileOffset, entry.inode, entry.subvolume, what),
            3);
}

// A deleted file's sectors that no longer hold what its generation's checksums say were
// written again since: they are zeroed, never passed off as the file's. Returns how many.
uint64_t ZeroRewrittenSectors(const BtrfsState& state, uint64_t logical, uint8_t* data, uint64_t length) {
    const uint64_t sector = state.sectorSize;
    uint64_t bad = 0;
    for (uint64_t at = 0; sector != 0 && at + sector <= length; at += sector) {
        auto sum = state.olderSums.find(logical + at);
        // A sector with no recorded checksum cannot be judged, so it is kept as read and not
        // counted.
        if (sum == state.olderSums.end() || DataCrc32c(Bytes(data + at, sector)) == sum->second) continue;
        std::memset(data + at, 0, sector);
        ++bad;
    }
    return bad;
}

}  // namespace

// Every extent lands at its file offset; holes and preallocated ranges stay zero in the sink.
void WriteBtrfsContent(const ContentContext& cc, const BtrfsEntry& entry, ContentSink& sink) {
    if (!cc.device || !cc.analysis || !cc.analysis->partition) return;
    // The entry's extents field is a one-based index into files, with 0 meaning no list; hence the
    // minus one below.
    if (entry.extents == 0 || entry.extents > cc.analysis->btrfs.files.size()) return;
    const BtrfsState& state = cc.analysis->btrfs;
    const std::vector<BtrfsExtent>& extents = state.files[entry.extents - 1];
    ReportTarget* log = cc.log ? cc.log : cc.analysis->log;
    BlockReader reader(*cc.device, state, cc.analysis->partition->start, log);
    const uint64_t size = std::min(entry.size, sink.limit());
    // Progress is counted in units of 2 MiB, so a 10 MiB file gives a range of 5.
    SetProgressRange(cc.progress, static_cast<uint32_t>(std::min<uint64_t>(entry.size >> 21, UINT32_MAX)));
    const bool verify = entry.source == static_cast<uint8_t>(DeletedSource::OlderGeneration);
    uint64_t rewritten = 0;
    // Its destructor sends the summary on every way out, including cancellation and a refused
    // write. It refers to the counter instead of copying it, so it sees the final value, and it
    // must be declared after the counter to be destroyed first.
    struct Report {
        ~Report() {
            if (count != 0)
                SendLog(log, "error",
                        fmt::format("Btrfs: {}: {} sector(s) were written again since the deletion (checksum "
                                    "mismatch); they are saved as zeros",
                                    name, count),
                        3);
        }
        ReportTarget* log;
        const std::string& name;
        uint64_t& count;
    } report{log, entry.name, rewritten};
    std::vector<uint8_t> piece, packed, plain;
    for (const BtrfsExtent& x : extents) {
        if (Cancelled()) return;
        if (x.fileOffset >= size || x.bytes == 0) continue;
        // The check above guarantees fileOffset < size, so the subtraction cannot wrap; the extent
        // is clipped to what the sink accepts.
        const uint64_t length = std::min(x.bytes, size - x.fileOffset);
        if (x.kind == kExtentInline) {
            if (x.diskBytes > state.nodeSize) continue;
            packed.resize(static_cast<size_t>(x.diskBytes));
            // For inline extents diskBytenr is used as a device position, not as a logical
            // address, so the block reader is bypassed.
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
            // Bounds both buffers before they are allocated, and keeps offset inside the expanded
            // data so that ramBytes - offset below stays positive.
            if (x.diskBytes > kMaxCompressedExtent || x.ramBytes > kMaxCompressedExtent || x.offset >= x.ramBytes) {
                LogFailed(cc, log, entry, x, "has impossible sizes");
                continue;
            }
            packed.resize(static_cast<size_t>(x.diskBytes));
            if (!reader.readLogical(x.diskBytenr, packed.data(), packed.size())) {
                LogFailed(cc, log, entry, x, "could not be read");
                continue;
            }
            // Checksums cover the bytes as stored on disk, so the comparison has to come before
            // decompression.
            if (verify) {
                const uint64_t bad = ZeroRewrittenSectors(state, x.diskBytenr, packed.data(), packed.size());
                if (bad != 0) {
                    // The whole extent is one stream: none of it can be trusted.
                    rewritten += (std::min(length, x.ramBytes - x.offset) + state.sectorSize - 1) / state.sectorSize;
                    continue;
                }
            }
            if (!Decompress(x.compression, Bytes(packed.data(), packed.size()), x.ramBytes, state.sectorSize, plain)) {
                LogFailed(cc, log, entry, x, "does not decompress");
                continue;
            }
            // The extent may use only part of the expanded data, starting at offset, so the length
            // is also limited by what follows that point.
            const uint64_t n = std::min<uint64_t>(length, x.ramBytes - x.offset);
            if (!sink.write(x.fileOffset, plain.data() + x.offset, static_cast<size_t>(n))) return;
            continue;
        }
        // Skips an extent whose start address wraps past 64 bits.
        if (x.diskBytenr + x.offset < x.diskBytenr) continue;
        for (uint64_t done = 0; done < length; done += kPieceBytes) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kPieceBytes, length - done));
            piece.resize(n);
            // A failed read is logged and written as zeros so later content keeps its place.
            if (!reader.readLogical(x.diskBytenr + x.offset + done, piece.data(), n))
                std::fill(piece.begin(), piece.end(), 0);
            else if (verify)
                rewritten += ZeroRewrittenSectors(state, x.diskBytenr + x.offset + done, piece.data(), n);
            if (!sink.write(x.fileOffset + done, piece.data(), n)) return;
            // Only full pieces advance the progress; a shorter last piece does not.
            if (n == kPieceBytes && cc.step) cc.step(n);
            if (Cancelled()) return;
        }
    }
}

}  // namespace quendra
