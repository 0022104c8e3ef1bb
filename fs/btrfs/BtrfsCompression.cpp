/*
 * Expands one compressed extent into a zero-filled buffer of a size fixed by the caller, with one
 * branch per compression kind. The zlib and zstd branches let the library write straight into that
 * buffer, while LZO is unpacked segment by segment through a scratch sector. The buffer is sized
 * before anything is decoded, so it has its full length even when the result is false.
 */
#include "fs/btrfs/BtrfsCompression.h"

#include <algorithm>
#include <cstring>
#include <lzo/lzo1x.h>
#include <zlib.h>
#include <zstd.h>

#include "formats/BtrfsFormat.h"

namespace quendra::btrfs {

bool Decompress(uint8_t kind, Bytes in, uint64_t outBytes, uint32_t sectorSize, std::vector<uint8_t>& out) {
    out.assign(static_cast<size_t>(outBytes), 0);
    // Tested before the kind, so an empty request succeeds even for an unknown kind.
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
            // A full output buffer counts as success even if the stream has more to give; running
            // out of input before that is a failure.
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
                const size_t inBefore = src.pos, outBefore = dst.pos;
                const size_t r = ZSTD_decompressStream(d, &dst, &src);
                if (ZSTD_isError(r)) {
                    ok = false;
                    break;
                }
                // The frame ended (what follows is the extent's padding), or nothing moves.
                if (r == 0) break;
                // No progress with room left in the output means the input ended inside a frame,
                // so this fails, unlike a frame that ends early.
                if (src.pos == inBefore && dst.pos == outBefore) {
                    ok = dst.pos == dst.size;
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
            // Runs once per process; a failed initialisation is remembered and refuses every later
            // LZO extent.
            static const bool ready = lzo_init() == LZO_E_OK;
            if (!ready) return false;
            uint64_t at = 4;
            uint64_t produced = 0;
            // A segment gives at most one sector; the last may give more than the file wants.
            std::vector<uint8_t> segment(sectorSize);
            while (at < total && produced < outBytes) {
                const uint64_t left = sectorSize - at % sectorSize;
                // With 4096-byte sectors, at = 4094 leaves 2 bytes, too few for a length, so
                // reading resumes at 4096; at = 4092 leaves exactly 4 and is used.
                if (left < 4) at += left;
                if (at + 4 > total) break;
                const uint64_t length = in.u32le(at);
                at += 4;
                // The check above keeps at within total, so this subtraction cannot wrap.
                if (length == 0 || length > total - at) return false;
                // Goes in as the capacity of the scratch sector and comes back as the bytes
                // produced.
                lzo_uint n = sectorSize;
                if (lzo1x_decompress_safe(in.data() + at, static_cast<lzo_uint>(length), segment.data(), &n, nullptr) !=
                    LZO_E_OK)
                    return false;
                // For outBytes = 5000 and 4096-byte sectors, the second segment is cut to 904
                // bytes.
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

}  // namespace quendra::btrfs
