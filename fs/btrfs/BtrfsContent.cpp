#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <lzo/lzo1x.h>
#include <zlib.h>
#include <zstd.h>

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

namespace btrfs {

bool Decompress(uint8_t kind, Bytes in, uint64_t outBytes, uint32_t sectorSize, std::vector<uint8_t>& out) {
    out.assign(static_cast<size_t>(outBytes), 0);
    if (outBytes == 0) return true;
    switch (kind) {
        case kCompressZlib: {
            z_stream z{};
            if (inflateInit(&z) != Z_OK) return false;
            z.next_in = const_cast<Bytef*>(in.data());
            z.avail_in = static_cast<uInt>(in.size());
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            int r = inflate(&z, Z_FINISH);
            const bool ok = r == Z_STREAM_END || (r == Z_BUF_ERROR && z.avail_out == 0) || (r == Z_OK && z.avail_out == 0);
            inflateEnd(&z);
            return ok;
        }
        case kCompressZstd: {
            ZSTD_DCtx* d = ZSTD_createDCtx();
            if (!d) return false;
            ZSTD_inBuffer src{in.data(), in.size(), 0};
            ZSTD_outBuffer dst{out.data(), out.size(), 0};
            bool ok = true;
            while (dst.pos < dst.size) {
                size_t r = ZSTD_decompressStream(d, &dst, &src);
                if (ZSTD_isError(r)) {
                    ok = false;
                    break;
                }
                if (r == 0 && src.pos == src.size) break;  // the frame ended
                if (src.pos == src.size && dst.pos < dst.size && r != 0) {
                    // Input ran out inside a frame.
                    ok = false;
                    break;
                }
            }
            ZSTD_freeDCtx(d);
            return ok;
        }
        case kCompressLzo: {
            // A 4-byte total length, then segments of a 4-byte length and the compressed bytes;
            // a segment's length never straddles a sector: the rest of the sector is padding.
            if (sectorSize == 0 || !in.has(0, 4)) return false;
            const uint64_t total = in.u32le(0);
            if (total > in.size() || total < 4) return false;
            static const bool ready = lzo_init() == LZO_E_OK;
            if (!ready) return false;
            uint64_t at = 4;
            uint64_t produced = 0;
            // A segment gives at most one sector; the last may give more than the file wants.
            std::vector<uint8_t> segment(sectorSize);
            while (at < total && produced < outBytes) {
                const uint64_t left = sectorSize - at % sectorSize;
                if (left < 4) at += left;
                if (at + 4 > total) break;
                const uint64_t length = in.u32le(at);
                at += 4;
                if (length == 0 || length > total - at) return false;
                lzo_uint n = sectorSize;
                if (lzo1x_decompress_safe(in.data() + at, static_cast<lzo_uint>(length), segment.data(), &n, nullptr) !=
                    LZO_E_OK)
                    return false;
                n = static_cast<lzo_uint>(std::min<uint64_t>(n, outBytes - produced));
                std::memcpy(out.data() + produced, segment.data(), n);
                produced += n;
                at += length;
            }
            return produced > 0;
        }
        default: return false;
    }
}

}  // namespace btrfs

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
