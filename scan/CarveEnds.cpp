#include "scan/CarveEnds.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "core/AlignedBuffer.h"
#include "core/Bytes.h"
#include "devices/FileSystemId.h"
#include "scan/CarveSignatures.h"
#include "fs/FileTypes.h"

namespace quendra {

namespace {

using T = FileType;
constexpr uint8_t kError = static_cast<uint8_t>(LogLevel::Error);
// How far an end is searched from its header: a damaged file must not turn one hit into a
// read of the whole disk.
constexpr uint64_t kSearchLimit = uint64_t{1} << 30;
constexpr uint32_t kWindowBytes = 0x200000;

// Reads one hit's bytes through a 2 MiB window; positions are relative to the hit.
class HitReader {
public:
    HitReader(AnalysisContext& ctx, DeviceHandle& handle, uint64_t start, uint64_t end)
        : m_ctx(ctx), m_handle(handle), m_start(start), m_end(end) {}

    uint64_t size() const { return m_end - m_start; }
    // The bytes [pos, pos + n), cut at the end of the range; empty after a read failure.
    Bytes get(uint64_t pos, uint64_t n) {
        if (pos >= size()) return {};
        n = std::min(n, size() - pos);
        const uint64_t abs = m_start + pos;
        if (abs < m_bufStart || abs + n > m_bufStart + m_buf.size()) {
            if (!load(abs, n)) return {};
        }
        return Bytes(m_buf.data() + (abs - m_bufStart), static_cast<size_t>(n));
    }
    // The bytes from pos on that are at hand (at least 64, or up to limit): what a search reads
    // next. Windows start small and grow with each read, so a hit that ends early costs little.
    Bytes window(uint64_t pos, uint64_t limit) {
        limit = std::min(limit, size());
        if (pos >= limit) return {};
        const uint64_t abs = m_start + pos;
        const uint64_t want = std::min<uint64_t>(64, limit - pos);
        if (abs < m_bufStart || abs + want > m_bufStart + m_buf.size()) {
            if (!load(abs, want)) return {};
        }
        const uint64_t have = std::min<uint64_t>(m_bufStart + m_buf.size() - abs, limit - pos);
        return Bytes(m_buf.data() + (abs - m_bufStart), static_cast<size_t>(have));
    }
    // First position >= pos and < limit where pattern starts.
    std::optional<uint64_t> find(uint64_t pos, uint64_t limit, std::string_view pattern) {
        limit = std::min(limit, size());
        while (pos + pattern.size() <= limit) {
            Bytes w = window(pos, limit);
            if (w.size() < pattern.size()) return std::nullopt;
            auto* begin = reinterpret_cast<const char*>(w.data());
            std::string_view hay(begin, w.size());
            size_t at = hay.find(pattern);
            if (at != std::string_view::npos) return pos + at;
            pos += w.size() - (pattern.size() - 1);
        }
        return std::nullopt;
    }

private:
    bool load(uint64_t abs, uint64_t n) {
        const uint64_t sector = m_handle.record && m_handle.record->sectorSize ? m_handle.record->sectorSize : 512;
        const uint64_t base = abs - abs % sector;
        uint64_t len = std::max<uint64_t>(m_next, (abs - base) + n);
        m_next = std::min<uint64_t>(m_next * 2, kWindowBytes);
        len = (len + sector - 1) / sector * sector;
        const uint64_t deviceEnd = m_handle.record ? m_handle.record->size : m_end;
        if (base + len > deviceEnd) len = deviceEnd > base ? deviceEnd - base : 0;
        if (len < (abs - base) + n || len > 0xFFFFFFFFu) return false;
        m_buf.resize(static_cast<size_t>(len));
        if (ReadResult why = ReadDeviceResult(m_handle, m_buf.data(), static_cast<uint32_t>(len), base);
            why.bytes != len) {
            LogReadFailed(m_ctx.log, "error", m_handle.record ? m_handle.record->displayName : "", kError,
                          static_cast<int64_t>(base), why);
            m_buf.clear();
            m_bufStart = 0;
            return false;
        }
        m_bufStart = base;
        return true;
    }

    AnalysisContext& m_ctx;
    DeviceHandle& m_handle;
    uint64_t m_start, m_end;
    AlignedBuffer m_buf;
    uint64_t m_bufStart = 0;
    uint64_t m_next = 0x10000;  // the next read's size
};

// What a hit's structure says: no end we can tell, not the format at all, its length, or
// damaged (cut short or overwritten: length = the bytes that were valid, 0 when none can be
// told). retype: the kind the structure showed (an archive's directory names an office
// document), kSameType otherwise.
constexpr uint32_t kSameType = 0xFFFFFFFFu;
struct End {
    enum Kind : uint8_t { Unknown, Reject, Length, Damaged } kind = Unknown;
    uint64_t length = 0;
    uint32_t retype = kSameType;
};
End Found(uint64_t n) { return {End::Length, n, kSameType}; }
End Damaged(uint64_t valid) { return {End::Damaged, valid, kSameType}; }
constexpr End kUnknown{};
constexpr End kReject{End::Reject, 0, kSameType};

uint32_t Crc32(const uint8_t* p, size_t n) {
    static const auto kTable = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) c = kTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

bool IsStartOfFrame(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// The next marker after entropy-coded data: 0xFF followed by neither a stuffed zero nor a
// restart marker.
std::optional<uint64_t> NextMarker(HitReader& r, uint64_t p, uint64_t limit) {
    while (p < limit) {
        Bytes w = r.window(p, limit);
        if (w.empty()) return std::nullopt;
        const uint8_t* d = w.data();
        size_t i = 0;
        while (i < w.size()) {
            auto* ff = static_cast<const uint8_t*>(std::memchr(d + i, 0xFF, w.size() - i));
            if (!ff) break;
            i = static_cast<size_t>(ff - d);
            Bytes two = r.get(p + i, 2);
            if (two.size() < 2) return std::nullopt;
            const uint8_t m = two.u8(1);
            if (m != 0x00 && m != 0xFF && !(m >= 0xD0 && m <= 0xD7)) return p + i;
            w = r.window(p, limit);  // get may have moved the window
            d = w.data();
            if (w.empty()) return std::nullopt;
            i += 1;
        }
        p += w.size();
    }
    return std::nullopt;
}

// Segments up to the first scan must include a frame header; then the scans run to the end
// marker.
End JpegEnd(HitReader& r, uint64_t limit) {
    uint64_t p = 2;
    bool frame = false;
    while (p + 2 <= limit) {
        Bytes b = r.get(p, 4);
        if (b.size() < 2) return kUnknown;
        if (b.u8(0) != 0xFF) return frame ? kUnknown : kReject;
        const uint8_t m = b.u8(1);
        if (m == 0xFF) { ++p; continue; }  // fill byte
        if (m == 0xD9) return frame ? Found(p + 2) : kReject;
        if (m == 0xD8) return frame ? Damaged(0) : kReject;  // another picture begins: this one was cut
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) { p += 2; continue; }
        if (b.size() < 4) return kUnknown;
        const uint16_t len = b.u16be(2);
        if (len < 2) return frame ? kUnknown : kReject;
        if (IsStartOfFrame(m)) frame = true;
        p += 2 + uint64_t{len};
        if (m == 0xDA) {
            if (!frame) return kReject;
            auto q = NextMarker(r, p, limit);
            if (!q) return kUnknown;
            p = *q;
        }
    }
    return kUnknown;
}

// IHDR must carry its CRC; the chunks then run to IEND.
End PngEnd(HitReader& r, uint64_t limit) {
    Bytes h = r.get(0, 33);
    if (h.size() < 33) return kUnknown;
    if (h.u32be(8) != 13 || !h.matches(12, "IHDR") || Crc32(h.data() + 12, 17) != h.u32be(29)) return kReject;
    uint64_t p = 33;
    while (p + 12 <= limit) {
        Bytes c = r.get(p, 8);
        if (c.size() < 8) return kUnknown;
        const uint32_t len = c.u32be(0);
        if (len > 0x7FFFFFFFu) return kUnknown;
        for (int i = 4; i < 8; ++i) {
            const uint8_t ch = c.u8(i);
            if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'))) return kUnknown;
        }
        p += 12 + uint64_t{len};
        if (c.matches(4, "IEND")) return p <= r.size() ? Found(p) : kUnknown;
    }
    return kUnknown;
}

bool SkipSubBlocks(HitReader& r, uint64_t& p, uint64_t limit) {
    while (p < limit) {
        Bytes b = r.get(p, 1);
        if (b.empty()) return false;
        p += 1 + uint64_t{b.u8(0)};
        if (b.u8(0) == 0) return true;
    }
    return false;
}

End GifEnd(HitReader& r, uint64_t limit) {
    Bytes h = r.get(0, 13);
    if (h.size() < 13) return kUnknown;
    auto table = [](uint8_t flags) { return flags & 0x80 ? uint64_t{3} << ((flags & 7) + 1) : 0; };
    uint64_t p = 13 + table(h.u8(10));
    while (p < limit) {
        Bytes b = r.get(p, 10);
        if (b.empty()) return kUnknown;
        switch (b.u8(0)) {
            case 0x3B: return Found(p + 1);  // trailer
            case 0x21:                       // extension: label, then sub-blocks
                p += 2;
                if (!SkipSubBlocks(r, p, limit)) return kUnknown;
                break;
            case 0x2C:  // image: descriptor, local table, LZW code size, sub-blocks
                if (b.size() < 10) return kUnknown;
                p += 10 + table(b.u8(9)) + 1;
                if (!SkipSubBlocks(r, p, limit)) return kUnknown;
                break;
            default: return kUnknown;
        }
    }
    return kUnknown;
}


// An archive walked as written: local headers and their data (a member with a data descriptor
// ends where a descriptor whose size matches its distance does), then the central directory,
// whose names tell an office document, a book or a program package, then the end record
// (through the ZIP64 record and locator). kind gets the archive's kind; damaged: the members
// were whole up to valid bytes but no directory followed.
struct ZipWalk {
    End end;
    uint32_t kind = static_cast<uint32_t>(T::ZIP);
    uint64_t valid = 0;  // bytes through the last whole member
};

std::optional<uint64_t> DescriptorEnd(HitReader& r, uint64_t data, uint64_t limit, bool zip64) {
    uint64_t p = data;
    const uint64_t sizeBytes = zip64 ? 8 : 4;
    while (auto q = r.find(p, limit, "PK")) {
        Bytes s = r.get(*q, 4 + 2 * sizeBytes + 4);
        if (s.size() < 4) return std::nullopt;
        const uint64_t dist = *q - data;
        if (s.matches(0, "PK\x07\x08") && s.size() >= 8 + 2 * sizeBytes) {
            const uint64_t csize = zip64 ? s.u64le(8) : s.u32le(8);
            if (csize == dist) return *q + 4 + 4 + 2 * sizeBytes;
        }
        // A descriptor without its signature, right before the next header.
        if ((s.matches(0, "PK\x03\x04") || s.matches(0, "PK\x01\x02")) && dist >= 4 + 2 * sizeBytes) {
            const uint64_t at = *q - (4 + 2 * sizeBytes);
            Bytes d = r.get(at, 4 + 2 * sizeBytes);
            if (d.size() == 4 + 2 * sizeBytes && (zip64 ? d.u64le(4) : d.u32le(4)) == at - data) return *q;
        }
        p = *q + 1;
    }
    return std::nullopt;
}

ZipWalk WalkZip(HitReader& r, uint64_t limit) {
    ZipWalk w;
    uint64_t p = 0;
    bool first = true;
    while (true) {
        Bytes h = r.get(p, 30);
        if (h.size() < 30) return w;
        if (!h.matches(0, "PK\x03\x04")) break;
        if (!PlausibleLocalHeader(r.get(p, 30 + 1024))) return w;
        const uint16_t flags = h.u16le(6), method = h.u16le(8), nameLen = h.u16le(26), extraLen = h.u16le(28);
        uint64_t csize = h.u32le(18);
        const uint64_t data = p + 30 + nameLen + extraLen;
        bool zip64 = false;
        if (csize == 0xFFFFFFFFu || h.u32le(22) == 0xFFFFFFFFu) {
            // The ZIP64 extra field carries the sizes (uncompressed first).
            Bytes x = r.get(p + 30 + nameLen, extraLen);
            for (uint64_t i = 0; i + 4 <= x.size();) {
                const uint16_t id = x.u16le(i), len = x.u16le(i + 2);
                if (id == 1 && len >= 16 && i + 4 + 16 <= x.size()) {
                    csize = x.u64le(i + 12);
                    zip64 = true;
                }
                i += 4 + uint64_t{len};
            }
        }
        if (first) {
            Bytes name = r.get(p + 30, nameLen);
            Bytes content = method == 0 ? r.get(data, 64) : Bytes();
            w.kind = ZipKindFromName(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()),
                                     std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
            first = false;
        }
        if (flags & 0x08) {
            auto e = DescriptorEnd(r, data, limit, zip64);
            if (!e) return w;
            p = *e;
        } else {
            p = data + csize;
        }
        if (p > r.size()) return w;
        w.valid = p;
    }
    // The central directory.
    const uint64_t cdStart = p;
    uint64_t entries = 0;
    while (true) {
        Bytes c = r.get(p, 46);
        if (c.size() < 4) return w;
        if (!c.matches(0, "PK\x01\x02")) break;
        if (c.size() < 46) return w;
        const uint64_t nameLen = c.u16le(28);
        Bytes name = r.get(p + 46, nameLen);
        if (name.size() < nameLen) return w;
        const std::string_view n(reinterpret_cast<const char*>(name.data()), name.size());
        const uint32_t kind = ZipKindFromName(n, {});
        // The first member may be "mimetype" (ODF, EPUB: told from its content above); any
        // other name that tells a kind decides over a plain ZIP.
        if (w.kind == static_cast<uint32_t>(T::ZIP) && kind != w.kind) w.kind = kind;
        if (n == "[Content_Types].xml") w.kind = static_cast<uint32_t>(T::DOCX);
        p += 46 + nameLen + c.u16le(30) + c.u16le(32);
        ++entries;
    }
    if (entries == 0) return w;
    Bytes z = r.get(p, 56);
    if (z.size() >= 56 && z.matches(0, "PK\x06\x06")) {
        p += 12 + z.u64le(4);
        Bytes loc = r.get(p, 20);
        if (loc.size() < 20 || !loc.matches(0, "PK\x06\x07")) return w;
        p += 20;
    }
    Bytes e = r.get(p, 22);
    if (e.size() < 22 || !e.matches(0, "PK\x05\x06")) return w;
    const uint32_t cdOffset = e.u32le(16);
    // The directory's offset is relative to the archive's start (0xFFFFFFFF: in the ZIP64 record);
    // a self-extracting stub before it would shift it, which carving cannot tell.
    if (cdOffset != 0xFFFFFFFFu && cdOffset != cdStart) return w;
    const uint64_t end = p + 22 + e.u16le(20);
    if (end > r.size()) return w;
    w.end = Found(end);
    return w;
}

// The stated file size when the header's own numbers back it, else the size they give.
End BmpEnd(HitReader& r) {
    Bytes h = r.get(0, 54);
    if (h.size() < 54) return kUnknown;
    const uint64_t stated = h.u32le(2), offset = h.u32le(10);
    const int64_t width = static_cast<int32_t>(h.u32le(18));
    const int64_t height = static_cast<int32_t>(h.u32le(22));
    const uint64_t bpp = h.u16le(28), compression = h.u32le(30);
    const uint64_t stride = (static_cast<uint64_t>(width < 0 ? -width : width) * bpp + 31) / 32 * 4;
    const uint64_t rows = static_cast<uint64_t>(height < 0 ? -height : height);
    // Saturated: a wrapped product would pass for a small plausible length.
    const uint64_t pixels = compression == 0 || compression == 3 ? MulSat(stride, rows) : h.u32le(34);
    const uint64_t computed = AddSat(offset, pixels);
    // A writer may append a colour profile after the pixels; a stated size far past them is not trusted.
    if (stated >= computed && stated - computed <= 0x1000000) return Found(stated);
    return Found(computed);
}

// Header, three length-prefixed sections, then the merged image (raw or run-length coded).
End PsdEnd(HitReader& r, uint64_t limit) {
    Bytes h = r.get(0, 26);
    if (h.size() < 26) return kUnknown;
    const uint64_t channels = h.u16be(12), height = h.u32be(14), width = h.u32be(18), depth = h.u16be(22);
    uint64_t p = 26;
    for (int i = 0; i < 3; ++i) {
        Bytes l = r.get(p, 4);
        if (l.size() < 4) return kUnknown;
        p += 4 + uint64_t{l.u32be(0)};
    }
    Bytes c = r.get(p, 2);
    if (c.size() < 2) return kUnknown;
    p += 2;
    const uint64_t rows = channels * height;
    if (c.u16be(0) == 0) return Found(AddSat(p, MulSat(rows, (width * depth + 7) / 8)));
    if (c.u16be(0) != 1 || p + rows * 2 > limit) return kUnknown;
    // The table of row byte counts, read a window at a time.
    uint64_t data = 0;
    for (uint64_t at = 0; at < rows * 2;) {
        Bytes t = r.get(p + at, std::min<uint64_t>(kWindowBytes, rows * 2 - at));
        if (t.size() < 2) return kUnknown;
        const uint64_t n = t.size() & ~uint64_t{1};
        for (uint64_t i = 0; i < n; i += 2) data += t.u16be(i);
        at += n;
    }
    return Found(p + rows * 2 + data);
}

// The furthest byte any directory, value, strip or tile reaches.
End TifEnd(HitReader& r, uint64_t limit) {
    Bytes h = r.get(0, 8);
    if (h.size() < 8) return kUnknown;
    const bool le = h.u8(0) == 'I';
    auto u16 = [&](Bytes b, uint64_t o) { return le ? b.u16le(o) : b.u16be(o); };
    auto u32 = [&](Bytes b, uint64_t o) { return le ? b.u32le(o) : b.u32be(o); };
    static constexpr std::array<uint8_t, 19> kTypeSize = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
    uint64_t end = 8;
    std::vector<uint64_t> queue = {u32(h, 4)};
    std::vector<uint64_t> seen;
    // A value array (offsets or byte counts) of an entry.
    auto values = [&](uint16_t type, uint64_t count, uint64_t field, std::vector<uint64_t>& out) {
        const uint64_t size = type == 3 ? 2 : 4;
        if ((type != 3 && type != 4) || count > 0x100000) return false;
        uint64_t at = count * size <= 4 ? field : u32(r.get(field, 4), 0);
        Bytes v = r.get(at, count * size);
        if (v.size() < count * size) return false;
        for (uint64_t i = 0; i < count; ++i) out.push_back(size == 2 ? u16(v, i * 2) : u32(v, i * 4));
        return true;
    };
    while (!queue.empty() && seen.size() < 64) {
        const uint64_t ifd = queue.back();
        queue.pop_back();
        if (ifd == 0 || ifd >= limit || std::find(seen.begin(), seen.end(), ifd) != seen.end()) continue;
        seen.push_back(ifd);
        Bytes nb = r.get(ifd, 2);
        if (nb.size() < 2) return kUnknown;
        const uint64_t n = u16(nb, 0);
        Bytes ents = r.get(ifd + 2, n * 12 + 4);
        if (n == 0 || ents.size() < n * 12 + 4) return kUnknown;
        end = std::max(end, ifd + 2 + n * 12 + 4);
        std::vector<uint64_t> offsets[3], counts[3];  // strips, tiles, JPEG interchange
        for (uint64_t i = 0; i < n; ++i) {
            const uint64_t e = i * 12;
            const uint16_t tag = u16(ents, e), type = u16(ents, e + 2);
            const uint64_t count = u32(ents, e + 4);
            const uint64_t bytes = type < kTypeSize.size() ? count * kTypeSize[type] : 0;
            if (bytes > 4) end = std::max(end, uint64_t{u32(ents, e + 8)} + bytes);
            const uint64_t field = ifd + 2 + e + 8;
            switch (tag) {
                case 273: values(type, count, field, offsets[0]); break;
                case 279: values(type, count, field, counts[0]); break;
                case 324: values(type, count, field, offsets[1]); break;
                case 325: values(type, count, field, counts[1]); break;
                case 513: values(type, count, field, offsets[2]); break;
                case 514: values(type, count, field, counts[2]); break;
                case 330: {
                    std::vector<uint64_t> sub;
                    if (values(type == 13 ? 4 : type, count, field, sub)) queue.insert(queue.end(), sub.begin(), sub.end());
                    break;
                }
                default: break;
            }
        }
        for (int k = 0; k < 3; ++k)
            for (size_t i = 0; i < std::min(offsets[k].size(), counts[k].size()); ++i)
                end = std::max(end, offsets[k][i] + counts[k][i]);
        queue.push_back(u32(ents, n * 12));
    }
    return end <= r.size() ? Found(end) : kUnknown;
}

// Top-level boxes of the ISO media formats, as far as they are boxes we know.
End BoxEnd(HitReader& r, uint64_t limit) {
    static constexpr std::array<std::string_view, 17> kTop = {"ftyp", "moov", "mdat", "free", "skip", "wide",
                                                              "udta", "uuid", "meta", "pdin", "moof", "mfra",
                                                              "sidx", "styp", "pnot", "junk", "prfl"};
    uint64_t p = 0;
    while (p + 8 <= limit) {
        Bytes b = r.get(p, 16);
        if (b.size() < 8) break;
        const std::string_view type(reinterpret_cast<const char*>(b.data()) + 4, 4);
        if (std::find(kTop.begin(), kTop.end(), type) == kTop.end()) break;
        uint64_t size = b.u32be(0);
        if (size == 1) size = b.size() >= 16 ? b.u64be(8) : 0;
        if (size < 8 || size > r.size() - p) break;  // 0 (to the end of the file) cannot be told either
        p += size;
    }
    return p > 0 ? Found(p) : kUnknown;
}

// RealMedia chunks: four-letter id, then the size of the whole chunk.
End RealEnd(HitReader& r, uint64_t limit) {
    static constexpr std::array<std::string_view, 8> kChunks = {".RMF", "PROP", "MDPR", "CONT",
                                                                "DATA", "INDX", "RMMD", "RJMD"};
    uint64_t p = 0;
    while (p + 8 <= limit) {
        Bytes b = r.get(p, 8);
        if (b.size() < 8) break;
        const std::string_view id(reinterpret_cast<const char*>(b.data()), 4);
        const uint64_t size = b.u32be(4);
        if (std::find(kChunks.begin(), kChunks.end(), id) == kChunks.end() || size < 8 || size > r.size() - p) break;
        p += size;
    }
    return p > 0 ? Found(p) : kUnknown;
}

// 192-byte packets (time code, then the sync byte) for as long as they keep their sync.
End TransportEnd(HitReader& r, uint64_t limit) {
    uint64_t p = 0;
    while (p + 192 <= limit) {
        Bytes b = r.get(p, 192);
        if (b.size() < 192 || b.u8(4) != 0x47) break;
        p += 192;
    }
    return p > 0 ? Found(p) : kUnknown;
}

// Packs and packets of a program stream up to its end code.
End ProgramStreamEnd(HitReader& r, uint64_t limit) {
    uint64_t p = 0;
    while (p + 6 <= limit) {
        Bytes b = r.get(p, 14);
        if (b.size() < 6 || b.u8(0) != 0 || b.u8(1) != 0 || b.u8(2) != 1) break;
        const uint8_t code = b.u8(3);
        if (code == 0xB9) return Found(p + 4);
        if (code == 0xBA) {
            if (b.size() < 14) break;
            p += (b.u8(4) & 0xC0) == 0x40 ? 14 + (b.u8(13) & 0x07) : 12;
        } else if (code >= 0xBB) {
            p += 6 + uint64_t{b.u16be(4)};
        } else {
            break;
        }
    }
    return p > 0 && p <= r.size() ? Found(p) : kUnknown;
}

// A line end right after a text format's last byte belongs to the file (writers end with one).
uint64_t WithLineEnd(HitReader& r, uint64_t end) {
    Bytes eol = r.get(end, 2);
    if (eol.size() > 0 && eol.u8(0) == '\r') return end + (eol.size() > 1 && eol.u8(1) == '\n' ? 2 : 1);
    if (eol.size() > 0 && eol.u8(0) == '\n') return end + 1;
    return end;
}

// The %%EOF that closes the file: each one must follow a "startxref" pointing back into the
// file; a later one (an incremental update, the rest of a linearised file) counts only when
// PDF syntax (an object, a cross-reference section, a comment) follows the previous one
// directly, so the search ends at the first byte that is not this file's.
End PdfEnd(HitReader& r, uint64_t limit) {
    std::optional<uint64_t> end;
    uint64_t p = 0;
    while (auto q = r.find(p, limit, "%%EOF")) {
        p = *q + 5;
        const uint64_t back = std::min<uint64_t>(*q, 48);
        Bytes tail = r.get(*q - back, back);
        const std::string_view t(reinterpret_cast<const char*>(tail.data()), tail.size());
        const size_t sx = t.rfind("startxref");
        if (sx == std::string_view::npos) continue;
        uint64_t x = 0;
        size_t i = sx + 9;
        while (i < t.size() && (t[i] == ' ' || t[i] == '\r' || t[i] == '\n')) ++i;
        const size_t digits = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9' && x < (uint64_t{1} << 40)) x = x * 10 + (t[i++] - '0');
        if (i == digits || x >= *q) continue;
        end = WithLineEnd(r, *q + 5);
        // What follows: more of this file, or not.
        Bytes next = r.get(*end, 64);
        size_t k = 0;
        while (k < next.size() && (next.u8(k) == ' ' || next.u8(k) == '\r' || next.u8(k) == '\n' || next.u8(k) == '\t'))
            ++k;
        if (k == next.size()) break;
        const uint8_t c = next.u8(k);
        const bool more = (c >= '1' && c <= '9') || c == '%' || (next.size() >= k + 4 && next.matches(k, "xref"));
        if (!more) break;
        p = *end;
    }
    return end ? Found(*end) : kUnknown;
}


// The brace that closes the first group; escaped braces and backslashes, and the raw bytes
// of \binN, do not count. A NUL byte is no RTF text: the document is damaged there.
End RtfEnd(HitReader& r, uint64_t limit) {
    uint64_t depth = 0;
    for (uint64_t p = 0; p < limit;) {
        Bytes w = r.window(p, limit);
        if (w.empty()) return kUnknown;
        uint64_t i = 0;
        for (; i < w.size(); ++i) {
            const uint8_t c = w.u8(i);
            if (c == 0) return kUnknown;
            if (c == '{') {
                ++depth;
            } else if (c == '}') {
                if (depth == 0) return kUnknown;
                if (--depth == 0) return Found(WithLineEnd(r, p + i + 1));
            } else if (c == '\\') {
                // Control words may cross the window: read them from the reader itself.
                Bytes word = r.get(p + i + 1, 24);
                if (word.empty()) return kUnknown;
                w = r.window(p, limit);  // the get may have moved the window
                if (w.size() <= i) return kUnknown;
                const uint8_t next = word.u8(0);
                if (next == '{' || next == '}' || next == '\\') {
                    ++i;
                    continue;
                }
                if (word.size() >= 4 && word.matches(0, "bin") && word.u8(3) >= '0' && word.u8(3) <= '9') {
                    uint64_t k = 3, n = 0;
                    while (k < word.size() && word.u8(k) >= '0' && word.u8(k) <= '9' && n < (uint64_t{1} << 40))
                        n = n * 10 + (word.u8(k++) - '0');
                    if (k < word.size() && word.u8(k) == ' ') ++k;
                    p += i + 1 + k + n;
                    i = UINT64_MAX;  // restart with a fresh window at p
                    break;
                }
            }
        }
        if (i != UINT64_MAX) p += w.size();
    }
    return kUnknown;
}

// The close of the root element: markup is followed through comments, processing
// instructions, CDATA, the document type and quoted attribute values, so a '>' inside them
// does not count. A document whose root cannot be followed has no end we can tell.
End XmlEnd(HitReader& r, uint64_t limit) {
    uint64_t p = 0, depth = 0;
    bool rootSeen = false;
    auto skipTo = [&](uint64_t from, std::string_view end) -> std::optional<uint64_t> {
        auto q = r.find(from, limit, end);
        if (!q) return std::nullopt;
        return *q + end.size();
    };
    while (p < limit) {
        auto lt = r.find(p, limit, "<");
        if (!lt) return kUnknown;
        Bytes b = r.get(*lt, 9);
        if (b.size() < 2) return kUnknown;
        std::optional<uint64_t> after;
        if (b.u8(1) == '?') {
            after = skipTo(*lt + 2, "?>");
        } else if (b.size() >= 4 && b.matches(1, "!--")) {
            after = skipTo(*lt + 4, "-->");
        } else if (b.size() >= 9 && b.matches(1, "![CDATA[")) {
            after = skipTo(*lt + 9, "]]>");
        } else if (b.u8(1) == '!') {
            // <!DOCTYPE ...>, with an internal subset in brackets.
            uint64_t q = *lt + 2;
            int brackets = 0;
            for (;; ++q) {
                Bytes c = r.get(q, 1);
                if (c.empty() || q >= limit) return kUnknown;
                if (c.u8(0) == '[') ++brackets;
                else if (c.u8(0) == ']') --brackets;
                else if (c.u8(0) == '>' && brackets <= 0) break;
            }
            after = q + 1;
        } else {
            // A start, end or empty tag; quoted values may hold '>'.
            const bool closing = b.u8(1) == '/';
            uint64_t q = *lt + 1;
            uint8_t quote = 0, last = 0;
            for (;; ++q) {
                Bytes c = r.get(q, 1);
                if (c.empty() || q >= limit) return kUnknown;
                const uint8_t ch = c.u8(0);
                if (quote) {
                    if (ch == quote) quote = 0;
                } else if (ch == '"' || ch == '\'') {
                    quote = ch;
                } else if (ch == '>') {
                    break;
                } else if (ch == '<') {
                    return kUnknown;  // markup inside a tag: not XML we can follow
                }
                last = ch;
            }
            after = q + 1;
            if (closing) {
                if (depth == 0) return kUnknown;
                --depth;
            } else if (last != '/') {
                ++depth;
            }
            if (!closing && !rootSeen) rootSeen = true;
            if (rootSeen && depth == 0) return Found(WithLineEnd(r, *after));
        }
        if (!after) return kUnknown;
        p = *after;
    }
    return kUnknown;
}

// A flash movie: uncompressed ("FWS") it states its whole length; compressed ("CWS") the
// header states only the inflated length, so the zlib stream is inflated (the output thrown
// away) to find where it ends.
End SwfEnd(HitReader& r, uint64_t limit) {
    Bytes h = r.get(0, 10);
    if (h.size() < 10) return kUnknown;
    const uint64_t stated = h.u32le(4);
    if (h.matches(0, "FWS")) return stated >= 21 && stated <= r.size() ? Found(stated) : kUnknown;
    // The zlib header: deflate, and the check bits over its two bytes.
    const uint8_t cmf = h.u8(8), flg = h.u8(9);
    if ((cmf & 0x0F) != 8 || (uint32_t{cmf} * 256 + flg) % 31 != 0) return kReject;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return kUnknown;
    std::vector<uint8_t> sink(0x10000);
    uint64_t p = 8;
    int status = Z_OK;
    while (status == Z_OK && p < limit) {
        Bytes in = r.window(p, limit);
        if (in.empty()) break;
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(in.size());
        while (z.avail_in > 0 && status == Z_OK) {
            z.next_out = sink.data();
            z.avail_out = static_cast<uInt>(sink.size());
            status = inflate(&z, Z_NO_FLUSH);
            // More output than the header announces: not the stream this movie claims.
            if (z.total_out > stated) status = Z_DATA_ERROR;
        }
        p += in.size() - z.avail_in;
    }
    const uint64_t consumed = z.total_in;
    inflateEnd(&z);
    return status == Z_STREAM_END ? Found(8 + consumed) : kUnknown;
}

// A compound file (DOC, XLS, PPT) holds no length; its allocation table does: the file ends
// with the last sector the table does not mark free. The table's sectors are listed in the
// header (the first 109) and in the chain of extension sectors.
End CompoundEnd(HitReader& r, uint64_t limit) {
    Bytes h = r.get(0, 512);
    if (h.size() < 512) return kUnknown;
    const uint16_t shift = h.u16le(0x1E);
    // The byte-order mark and the sector size of the two versions: anything else is no compound file.
    if (h.u16le(0x1C) != 0xFFFE || (shift != 9 && shift != 12)) return kReject;
    const uint64_t sector = uint64_t{1} << shift;
    const uint64_t perSector = sector / 4;
    const uint64_t maxSectors = limit / sector;
    const uint64_t fatCount = h.u32le(0x2C);
    if (fatCount == 0 || fatCount > maxSectors / perSector + 1) return kUnknown;
    constexpr uint32_t kFree = 0xFFFFFFFFu, kEndOfChain = 0xFFFFFFFEu;
    std::vector<uint32_t> fat;
    for (uint64_t i = 0; i < 109 && fat.size() < fatCount; ++i) {
        const uint32_t s = h.u32le(0x4C + i * 4);
        if (s == kFree) break;
        fat.push_back(s);
    }
    uint32_t difat = h.u32le(0x44);
    for (uint64_t n = 0; fat.size() < fatCount && difat != kEndOfChain && difat != kFree; ++n) {
        if (n > fatCount || difat >= maxSectors) return kUnknown;
        Bytes d = r.get((uint64_t{difat} + 1) * sector, sector);
        if (d.size() < sector) return kUnknown;
        for (uint64_t i = 0; i + 1 < perSector && fat.size() < fatCount; ++i) fat.push_back(d.u32le(i * 4));
        difat = d.u32le((perSector - 1) * 4);
    }
    if (fat.size() < fatCount) return kUnknown;
    uint64_t used = 0;  // sectors up to the last one in use
    for (uint64_t k = 0; k < fat.size(); ++k) {
        if (fat[k] >= maxSectors) return kUnknown;
        Bytes t = r.get((uint64_t{fat[k]} + 1) * sector, sector);
        if (t.size() < sector) return kUnknown;
        for (uint64_t i = perSector; i-- > 0;) {
            if (t.u32le(i * 4) != kFree) {
                used = std::max(used, k * perSector + i + 1);
                break;
            }
        }
    }
    const uint64_t end = (used + 1) * sector;  // the header takes the first sector's place
    return used != 0 && end <= r.size() ? Found(end) : kUnknown;
}

// RAR 4: the marker, then blocks (header CRC, type, flags, header size, and for files and
// others that carry data its packed size) up to the end-of-archive block. The first block
// must be the archive header with a good CRC; archives without an end block (early
// versions) have no end we can tell.
End RarEnd(HitReader& r, uint64_t limit) {
    uint64_t p = 7;
    for (int n = 0; p + 7 <= limit; ++n) {
        Bytes b = r.get(p, 7);
        if (b.size() < 7) return kUnknown;
        const uint8_t type = b.u8(2);
        const uint16_t flags = b.u16le(3), size = b.u16le(5);
        if (size < 7 || type < 0x72 || type > 0x7B) return n == 0 ? kReject : kUnknown;
        Bytes head = r.get(p, size);
        if (head.size() < size) return kUnknown;
        const bool crcOk = (Crc32(head.data() + 2, size - 2) & 0xFFFF) == b.u16le(0);
        if (n == 0 && (type != 0x73 || !crcOk)) return kReject;
        if (!crcOk) return kUnknown;
        uint64_t data = 0;
        if (flags & 0x8000) {
            if (size < 11) return kUnknown;
            data = head.u32le(7);
            // Files above 4 GiB keep the high half of the packed size after the attributes.
            if (type == 0x74 && (flags & 0x100) && size >= 36) data |= uint64_t{head.u32le(32)} << 32;
        }
        // Beyond the search limit (and never wrapping round to an earlier block).
        if (data >= limit) return kUnknown;
        p += size + data;
        if (type == 0x7B) return p <= r.size() ? Found(p) : kUnknown;
    }
    return kUnknown;
}

// A compiled help file states its own length in header section 0.
End ChmEnd(HitReader& r) {
    Bytes h = r.get(0, 0x60);
    if (h.size() < 0x60 || h.u32le(8) < 0x58) return kUnknown;
    const uint64_t section0 = h.u64le(0x38);
    Bytes s = r.get(section0, 0x18);
    if (s.size() < 0x18) return kUnknown;
    if (s.u32le(0) != 0x1FE) return kReject;
    const uint64_t size = s.u64le(8);
    return size >= 0x60 && size <= r.size() ? Found(size) : kUnknown;
}

// A shell link: the header, then what its flags announce (the item list, the link
// information, up to five strings), then extra-data blocks up to the terminal one.
End LnkEnd(HitReader& r, uint64_t limit) {
    Bytes h = r.get(0, 0x4C);
    if (h.size() < 0x4C) return kUnknown;
    const uint32_t flags = h.u32le(0x14);
    uint64_t p = 0x4C;
    if (flags & 0x01) {  // HasLinkTargetIDList
        Bytes n = r.get(p, 2);
        if (n.size() < 2) return kUnknown;
        p += 2 + uint64_t{n.u16le(0)};
    }
    if (flags & 0x02) {  // HasLinkInfo: its size counts itself
        Bytes n = r.get(p, 4);
        if (n.size() < 4 || n.u32le(0) < 4) return kUnknown;
        p += n.u32le(0);
    }
    const uint64_t unit = flags & 0x80 ? 2 : 1;  // IsUnicode
    for (uint32_t bit = 0x04; bit <= 0x40; bit <<= 1) {
        if (!(flags & bit)) continue;
        Bytes n = r.get(p, 2);
        if (n.size() < 2) return kUnknown;
        p += 2 + n.u16le(0) * unit;
    }
    for (int blocks = 0; p + 4 <= limit && blocks < 4096; ++blocks) {
        Bytes n = r.get(p, 4);
        if (n.size() < 4) return kUnknown;
        const uint32_t size = n.u32le(0);
        if (size < 4) return p + 4 <= r.size() ? Found(p + 4) : kUnknown;
        p += size;
    }
    return kUnknown;
}

// Matroska, WebM: the EBML header, then the segment, whose size covers the rest of the file
// (a live recording leaves it unknown: then there is no end to tell).
End EbmlEnd(HitReader& r) {
    Bytes h = r.get(0, 512);
    auto vint = [&](uint64_t at, uint64_t& value, uint64_t& len, bool& unknown) {
        Bytes b = r.get(at, 8);
        if (b.empty() || b.u8(0) == 0) return false;
        len = static_cast<uint64_t>(std::countl_zero(b.u8(0))) + 1;
        if (b.size() < len) return false;
        value = b.u8(0) & (0xFF >> len);
        bool ones = value == (0xFFu >> len);
        for (uint64_t i = 1; i < len; ++i) {
            value = value << 8 | b.u8(i);
            ones = ones && b.u8(i) == 0xFF;
        }
        unknown = ones;
        return true;
    };
    uint64_t size = 0, len = 0;
    bool unknown = false;
    if (h.size() < 8 || !vint(4, size, len, unknown) || unknown) return kReject;
    const uint64_t segment = 4 + len + size;
    Bytes id = r.get(segment, 4);
    if (id.size() < 4 || !id.matches(0, "\x18\x53\x80\x67")) return kUnknown;
    if (!vint(segment + 4, size, len, unknown) || unknown) return kUnknown;
    const uint64_t end = segment + 4 + len + size;
    return end <= r.size() ? Found(end) : Damaged(0);
}

// Ogg: pages, each with its CRC, for as long as they follow one another.
End OggEnd(HitReader& r, uint64_t limit) {
    uint64_t p = 0, length = 0;
    while (p < limit && OggPageAt(r.get(p, 27 + 255 + 255 * 255), length)) p += length;
    return p > 0 ? Found(p) : kReject;
}

// gzip: the deflate stream inflated (the output thrown away) to its end, which zlib checks
// against the member's CRC and length; then the members written after it.
End GzEnd(HitReader& r, uint64_t limit) {
    uint64_t p = 0;
    std::vector<uint8_t> sink(0x10000);
    while (p < limit) {
        Bytes head = r.get(p, 3);
        if (p > 0 && (head.size() < 3 || !head.matches(0, "\x1F\x8B\x08"))) break;
        z_stream z{};
        if (inflateInit2(&z, 16 + 15) != Z_OK) return kUnknown;
        int status = Z_OK;
        uint64_t q = p;
        while (status == Z_OK && q < limit) {
            Bytes in = r.window(q, limit);
            if (in.empty()) break;
            z.next_in = const_cast<Bytef*>(in.data());
            z.avail_in = static_cast<uInt>(in.size());
            while (z.avail_in > 0 && status == Z_OK) {
                z.next_out = sink.data();
                z.avail_out = static_cast<uInt>(sink.size());
                status = inflate(&z, Z_NO_FLUSH);
            }
            q += in.size() - z.avail_in;
        }
        inflateEnd(&z);
        if (status != Z_STREAM_END) return p > 0 ? Found(p) : kUnknown;
        p = q;
    }
    return Found(p);
}

// xz: the stream footer ("YZ" after the backward size and flags, its CRC right, the flags
// those of the header), four-byte aligned as the format keeps every part.
End XzEnd(HitReader& r, uint64_t limit) {
    Bytes h = r.get(0, 12);
    if (h.size() < 12) return kUnknown;
    const uint16_t flags = h.u16le(6);
    uint64_t p = 12;
    while (auto q = r.find(p, limit, "YZ")) {
        p = *q + 1;
        if ((*q + 2) % 4 != 0 || *q < 22) continue;
        Bytes f = r.get(*q - 10, 12);
        if (f.size() < 12 || f.u16le(8) != flags) continue;
        if (static_cast<uint32_t>(crc32(0, f.data() + 4, 6)) != f.u32le(0)) continue;
        // Stream padding (zeros in fours) may follow; it is not part of the file we can tell.
        return Found(*q + 2);
    }
    return kUnknown;
}

// MP3: the ID3v2 tag, the frames as long as they run, then an ID3v1 tag if one follows.
End Mp3End(HitReader& r, uint64_t limit) {
    Bytes h = r.get(0, 10);
    if (h.size() < 10) return kUnknown;
    uint64_t p = 0;
    if (h.matches(0, "ID3")) {
        uint64_t tag = 0;
        for (int i = 6; i < 10; ++i) tag = tag << 7 | (h.u8(i) & 0x7F);
        p = 10 + tag + ((h.u8(5) & 0x10) ? 10 : 0);
        // Padding that runs past the stated size.
        for (Bytes z = r.get(p, 1); z.size() == 1 && z.u8(0) == 0 && p < limit; z = r.get(p, 1)) ++p;
    }
    const uint64_t audio = p;
    uint64_t frames = 0;
    while (p < limit) {
        const uint32_t len = MpegFrameLength(r.get(p, 4), 0);
        if (len < 24) break;
        p += len;
        ++frames;
    }
    if (frames == 0) return audio > 0 ? Damaged(0) : kReject;
    if (p > r.size()) return Damaged(0);
    Bytes v1 = r.get(p, 3);
    if (v1.size() == 3 && v1.matches(0, "TAG") && p + 128 <= r.size()) p += 128;
    return Found(p);
}

// bzip2: the end-of-stream mark (48 bits at any bit offset) and the stream CRC after it; the
// last byte is padded. Searched no further than the next hit.
End Bz2End(HitReader& r, uint64_t limit) {
    constexpr uint64_t kEos = 0x177245385090ull;
    uint64_t p = 4;
    while (p < limit) {
        Bytes w = r.window(p, limit);
        if (w.size() < 8) break;
        for (uint64_t i = 0; i + 8 <= w.size(); ++i) {
            const uint64_t x = w.u64be(i);
            for (unsigned s = 0; s < 8; ++s)
                if (((x << s) >> 16) == kEos) {
                    const uint64_t end = p + i + (s + 48 + 32 + 7) / 8;
                    return end <= r.size() ? Found(end) : kUnknown;
                }
        }
        p += w.size() - 7;
    }
    return kUnknown;
}

uint8_t FlacCrc8(const uint8_t* p, size_t n) {
    uint8_t c = 0;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = static_cast<uint8_t>(c & 0x80 ? (c << 1) ^ 0x07 : c << 1);
    }
    return c;
}

// A FLAC frame header at the start of b (its CRC-8 right): the block's samples and the
// header's length.
bool FlacFrameHeader(Bytes b, uint32_t& samples, uint64_t& length) {
    if (b.size() < 6 || b.u8(0) != 0xFF || (b.u8(1) & 0xFE) != 0xF8) return false;
    const uint8_t bs = b.u8(2) >> 4, sr = b.u8(2) & 0x0F, ch = b.u8(3) >> 4, ss = (b.u8(3) >> 1) & 7;
    if (bs == 0 || sr == 15 || ch > 10 || ss == 3 || (b.u8(3) & 1)) return false;
    const uint8_t first = b.u8(4);
    uint64_t n = first < 0x80 ? 1 : static_cast<uint64_t>(std::countl_one(first));
    if (n == 0 || n > 7 || (first >= 0x80 && n == 1)) return false;
    uint64_t i = 4 + n;
    if (b.size() < i + 4) return false;
    for (uint64_t k = 5; k < i; ++k)
        if ((b.u8(k) & 0xC0) != 0x80) return false;
    if (bs == 1) samples = 192;
    else if (bs <= 5) samples = 576u << (bs - 2);
    else if (bs == 6) samples = b.u8(i++) + 1u;
    else if (bs == 7) samples = b.u16be(i) + 1u, i += 2;
    else samples = 256u << (bs - 8);
    if (sr == 12) i += 1;
    else if (sr == 13 || sr == 14) i += 2;
    if (b.size() < i + 1 || FlacCrc8(b.data(), i) != b.u8(i)) return false;
    length = i + 1;
    return true;
}

// FLAC: the metadata blocks to the last one, then the frames: each ends where its CRC-16
// comes out right and the next frame's header (or, after the stream's last sample, nothing)
// follows.
End FlacEnd(HitReader& r, uint64_t limit) {
    Bytes info = r.get(0, 42);
    if (info.size() < 42) return kUnknown;
    const uint64_t total = (uint64_t{info.u8(21)} & 0x0F) << 32 | info.u32be(22);
    uint64_t p = 4;
    for (int blocks = 0;; ++blocks) {
        Bytes h = r.get(p, 4);
        if (h.size() < 4 || blocks > 1024 || (h.u8(0) & 0x7F) == 127) return kUnknown;
        p += 4 + (h.u32be(0) & 0xFFFFFF);
        if (h.u8(0) & 0x80) break;
    }
    static const auto kTable = [] {
        std::array<uint16_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 8;
            for (int k = 0; k < 8; ++k) c = c & 0x8000 ? (c << 1) ^ 0x8005 : c << 1;
            t[i] = static_cast<uint16_t>(c);
        }
        return t;
    }();
    uint64_t done = 0;
    while (p < limit) {
        uint32_t samples = 0;
        uint64_t headerLength = 0;
        if (!FlacFrameHeader(r.get(p, 16), samples, headerLength)) break;
        const bool last = total != 0 && done + samples >= total;
        uint16_t crc = 0;
        uint64_t q = p, end = 0;
        while (!end && q < limit) {
            Bytes w = r.window(q, limit);
            if (w.empty()) return kUnknown;
            for (uint64_t i = 0; i < w.size(); ++i) {
                crc = static_cast<uint16_t>((crc << 8) ^ kTable[((crc >> 8) ^ w.u8(i)) & 0xFF]);
                const uint64_t at = q + i + 1;
                if (crc != 0 || at < p + headerLength + 2) continue;
                uint32_t s = 0;
                uint64_t l = 0;
                if (last || FlacFrameHeader(r.get(at, 16), s, l)) {
                    end = at;
                    break;
                }
                w = r.window(q, limit);  // the look ahead may have moved the window
            }
            if (!end) q += w.size();
        }
        if (!end) return kUnknown;
        p = end;
        done += samples;
        if (last) return p <= r.size() ? Found(p) : kUnknown;
    }
    return kUnknown;
}

// RIFF (WAV, AVI, WebP): the RIFF size, when its first chunk decodes inside it. A size past the
// device's end is a file cut short.
End RiffEnd(HitReader& r) {
    Bytes h = r.get(0, 20);
    if (h.size() < 20) return kUnknown;
    const uint64_t stated = uint64_t{h.u32le(4)} + 8;
    const uint64_t chunk = h.u32le(16);
    for (int i = 12; i < 16; ++i)
        if (h.u8(i) < 0x20 || h.u8(i) > 0x7E) return kReject;
    if (stated < 20 || 20 + chunk > stated) return kReject;
    if (stated > r.size()) return Damaged(0);
    return Found(stated);
}

// Archives only the exact path admits (their first member has data) must prove themselves by
// their directory; those the table's own test takes keep running to the next hit when the
// walk fails.
End ZipFamilyEnd(HitReader& r, uint64_t limit) {
    ZipWalk w = WalkZip(r, limit);
    if (w.end.kind == End::Length) {
        w.end.retype = w.kind;
        return w.end;
    }
    if (w.valid == 0 && !StrictZipHeader(r.get(0, 0x1000))) return kReject;
    End d = Damaged(w.valid);
    d.retype = w.kind;
    return d;
}

End ExactEnd(HitReader& r, uint32_t type, uint64_t nextHit, uint64_t stated) {
    const uint64_t limit = std::min(r.size(), kSearchLimit);
    switch (static_cast<T>(type)) {
        case T::JPG: return JpegEnd(r, limit);
        case T::PNG: return PngEnd(r, limit);
        case T::GIF: return GifEnd(r, limit);
        case T::PDF: return PdfEnd(r, std::min(limit, nextHit));
        case T::ZIP:
        case T::DOCX:
        case T::ODF:
        case T::EPUB:
        case T::JAR: return ZipFamilyEnd(r, limit);
        case T::BMP: return BmpEnd(r);
        case T::PSD: return PsdEnd(r, limit);
        case T::TIF: return TifEnd(r, limit);
        case T::MP4:
        case T::MOV:
        case T::ThreeGP:
        case T::M4A:
        case T::HEIC:
        case T::CR3: return BoxEnd(r, limit);
        case T::WAV:
        case T::AVI:
        case T::WEBP: return RiffEnd(r);
        case T::MKV: return EbmlEnd(r);
        case T::OGG: return OggEnd(r, limit);
        case T::GZ: return GzEnd(r, limit);
        case T::XZ: return XzEnd(r, limit);
        case T::MP3: return Mp3End(r, limit);
        case T::FLAC: return FlacEnd(r, limit);
        case T::BZ2: return Bz2End(r, std::min(limit, nextHit));
        case T::RM:
        case T::RMVB: return RealEnd(r, limit);
        case T::MTS: return TransportEnd(r, limit);
        case T::MPG: return ProgramStreamEnd(r, limit);
        case T::RTF: return RtfEnd(r, std::min(limit, nextHit));
        case T::XML: return XmlEnd(r, std::min(limit, nextHit));
        case T::DOC: return CompoundEnd(r, limit);
        case T::RAR: return RarEnd(r, limit);
        case T::CHM: return ChmEnd(r);
        case T::LNK: return LnkEnd(r, std::min<uint64_t>(limit, 0x100000));
        case T::SWF: return SwfEnd(r, limit);
        // A Jet database (MDB) states neither its length nor its page count: it runs to the
        // next hit. ISO, ASF, SQLite, 7z, icons: what the header states.
        default: return stated ? Found(stated) : kUnknown;
    }
}

// Types whose end the structure tells: when it cannot be found the file is damaged.
bool KnowsItsEnd(uint32_t type) {
    switch (static_cast<T>(type)) {
        case T::MDB: case T::ISO: case T::ASF: case T::WMA: case T::SQLITE: case T::SEVENZ: case T::ICO:
            return false;
        default: return type < kFileTypeCount;
    }
}

// Types whose structure runs to a known end: a type folder of the saved files would not want
// the pieces of such a file (a thumbnail, a stored member) as files of their own. A disc
// image holds whole files that are worth carving by themselves.
bool SwallowsInnerHits(uint32_t type) {
    return type != static_cast<uint32_t>(T::ISO) && type != static_cast<uint32_t>(T::MDB);
}

}  // namespace

void ResolveExactEnds(AnalysisContext& ctx, DeviceHandle& handle, uint64_t start, uint64_t size,
                      const FileTypeSelection* selection) {
    if (!ctx.device) return;
    auto& hits = ctx.device->scan.carvingHits;
    const uint64_t end = start + size;
    auto first = hits.lower_bound(static_cast<int64_t>(start));
    auto bound = [&] { return hits.lower_bound(static_cast<int64_t>(std::min<uint64_t>(end, INT64_MAX))); };
    SetProgressRange(ctx.progress, static_cast<uint32_t>(std::min<size_t>(std::distance(first, bound()), UINT32_MAX)));
    uint32_t done = 0;
    for (auto it = first; it != bound() && !Cancelled();) {
        SetProgressPos(ctx.progress, done++);
        const uint64_t off = static_cast<uint64_t>(it->first);
        auto next = std::next(it);
        const auto last = bound();
        const uint64_t nextHit = (next != last ? static_cast<uint64_t>(next->first) : end) - off;
        HitReader reader(ctx, handle, off, end);
        const End e = ExactEnd(reader, it->second.typeCode, nextHit, it->second.size);
        if (e.kind == End::Reject) {
            it = hits.erase(it);
            continue;
        }
        const bool candidate = it->second.typeCode == static_cast<uint32_t>(T::ZIP);
        if (e.retype != kSameType) it->second.typeCode = e.retype;
        // An archive taken only because some kind of archive was asked for, whose directory
        // did not name a selected kind. (Hits of other types stay: an earlier run may have
        // found them with another selection.)
        if (selection && candidate && !selection->selected(it->second.typeCode)) {
            it = hits.erase(it);
            continue;
        }
        if (e.kind == End::Length) {
            // The caller cuts what runs past the range.
            it->second = {it->second.typeCode, e.length, false, false};
            if (e.length > 0 && SwallowsInnerHits(it->second.typeCode)) {
                // A length past the range (a header's word) swallows nothing beyond it.
                const uint64_t stop = e.length < end - off ? off + e.length : end;
                const auto inner = hits.lower_bound(static_cast<int64_t>(std::min<uint64_t>(stop, INT64_MAX)));
                next = hits.erase(next, inner);
            }
        } else if (e.kind == End::Damaged || (e.kind == End::Unknown && KnowsItsEnd(it->second.typeCode))) {
            // Cut short: what was valid, or up to the next hit when that cannot be told.
            it->second.size = e.kind == End::Damaged && e.length <= nextHit ? e.length : 0;
            it->second.damaged = true;
        }
        it = next;
    }
}

std::map<int64_t, uint64_t> StatedSizes(AnalysisContext& ctx, const std::map<int64_t, CarvingHit>& hits) {
    std::map<int64_t, uint64_t> out;
    if (!ctx.device) return out;
    DeviceHandle handle(ctx.device);
    if (!OpenDevice(handle)) return out;
    std::vector<uint8_t> buffer(0x2000);
    for (const auto& [off, hit] : hits) {
        FileTypeSelection one;
        if (hit.typeCode >= kFileTypeCount) continue;
        one.flags[hit.typeCode] = 1;
        // The ISO volume is recognised by its descriptor 32 KiB in.
        const uint64_t at = static_cast<uint64_t>(off) + (hit.typeCode == static_cast<uint32_t>(T::ISO) ? 0x8000 : 0);
        uint64_t want = buffer.size();
        if (at >= ctx.device->size) continue;
        want = std::min<uint64_t>(want, ctx.device->size - at);
        const uint32_t got = ReadDevice(handle, buffer.data(), static_cast<uint32_t>(want), at);
        if (got == 0) continue;
        auto m = MatchSector(Bytes(buffer.data(), got), SignatureMask(one), one);
        out[off] = m ? m->size : 0;
    }
    CloseDevice(handle);
    return out;
}

}  // namespace quendra
