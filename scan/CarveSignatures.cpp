#include "scan/CarveSignatures.h"

#include <array>
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include <zlib.h>
#include <initializer_list>
#include <utility>

namespace quendra {

namespace {

using T = FileType;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t Code(T t) { return static_cast<uint32_t>(t); }

// Every test starts by asking for all the bytes it reads, so a sector near the end of the
// buffer fails rather than reading zeros from beyond it.
bool Eq(Bytes b, uint64_t off, std::string_view text) { return b.matches(off, text); }

// The table's form: APP0/APP1 with "JFIF" or "Exif".
bool JpegTableHeader(Bytes b) {
    if (!b.has(0, 11)) return false;
    switch (b.u8(3)) {
        case 0xE0: case 0xDB: case 0xE1: case 0xE2: case 0xE8: case 0xEB: case 0xEE: case 0xFE: case 0xC4: break;
        default: return false;
    }
    return (Eq(b, 6, "JFIF") || Eq(b, 6, "Exif")) && b.u8(10) == 0;
}

bool JpegMarkerAfterSegment(uint8_t n) {
    return n == 0xDB || n == 0xC4 || n == 0xDD || n == 0xDA || n == 0xFE || (n >= 0xE0 && n <= 0xEF) ||
           (n >= 0xC0 && n <= 0xCF && n != 0xC8 && n != 0xCC);
}

// Cameras and encoders also start with a quantisation table, a Huffman table, a frame header or
// any application segment. Such a start is taken when its segment is well formed and another
// marker follows it.
bool JpegSegmentChain(Bytes b) {
    const uint8_t m = b.u8(3);
    const bool known = m == 0xDB || m == 0xC4 || m == 0xDD || m == 0xFE || (m >= 0xE0 && m <= 0xEF) ||
                       (m >= 0xC0 && m <= 0xC3);
    if (!known || !b.has(0, 8)) return false;
    const uint32_t len = b.u16be(4);
    if (len < 4) return false;
    if (m == 0xDB) {
        // Tables of 65 (8-bit) or 129 (16-bit) bytes, each led by its precision and an id <= 3.
        uint32_t at = 6;
        const uint32_t end = 4 + len;
        if (!b.has(0, end)) return false;
        while (at < end) {
            const uint8_t pq = b.u8(at);
            if ((pq >> 4) > 1 || (pq & 0x0F) > 3) return false;
            at += (pq >> 4) ? 129 : 65;
        }
        if (at != end) return false;
    } else if (m == 0xC4) {
        const uint8_t tc = b.u8(6);
        if ((tc >> 4) > 1 || (tc & 0x0F) > 3 || len < 19) return false;
    } else if (m >= 0xC0 && m <= 0xC3) {
        // Frame header: precision 8, 12 or 16, a width, 1..4 components.
        if (!b.has(0, 14)) return false;
        const uint8_t p = b.u8(6), n = b.u8(11);
        if ((p != 8 && p != 12 && p != 16) || b.u16be(9) == 0 || n < 1 || n > 4 || len != 8 + 3u * n) return false;
    } else if (m == 0xDD) {
        if (len != 4) return false;
    }
    const uint64_t next = 4 + uint64_t{len};
    return b.has(next, 2) && b.u8(next) == 0xFF && JpegMarkerAfterSegment(b.u8(next + 1));
}

uint32_t Jpg(Bytes b, uint64_t&) {
    if (!b.has(0, 8) || !Eq(b, 0, "\xFF\xD8\xFF")) return kNone;
    return JpegTableHeader(b) || JpegSegmentChain(b) ? Code(T::JPG) : kNone;
}

uint32_t Png(Bytes b, uint64_t&) {
    return b.has(0, 16) && Eq(b, 0, "\x89PNG\r\n\x1A\n") && Eq(b, 12, "IHDR") ? Code(T::PNG) : kNone;
}

uint32_t Gif(Bytes b, uint64_t&) {
    return b.has(0, 6) && Eq(b, 0, "GIF8") && (Eq(b, 4, "7a") || Eq(b, 4, "9a")) ? Code(T::GIF) : kNone;
}

uint32_t Tif(Bytes b, uint64_t&) {
    using namespace std::string_view_literals;
    return b.has(0, 4) && (Eq(b, 0, "II\x2A\x00"sv) || Eq(b, 0, "MM\x00\x2A"sv)) ? Code(T::TIF) : kNone;
}

uint32_t Psd(Bytes b, uint64_t&) {
    using namespace std::string_view_literals;
    return b.has(0, 12) && Eq(b, 0, "8BPS\x00\x01\x00\x00"sv) && b.u32le(8) == 0 ? Code(T::PSD) : kNone;
}

// Only bitmaps whose pixels follow the info header directly (no palette, no gap).
uint32_t Bmp(Bytes b, uint64_t& size) {
    if (!b.has(0, 34) || !Eq(b, 0, "BM") || b.u32le(6) != 0) return kNone;
    if (uint64_t{b.u32le(14)} + 14 != b.u32le(10)) return kNone;
    switch (b.u16le(28)) {
        case 1: case 4: case 8: case 16: case 24: case 32: break;
        default: return kNone;
    }
    if (b.u32le(30) > 3) return kNone;
    size = b.u32le(2);
    return Code(T::BMP);
}

// Besides the text, a version a player knows and a zlib header (deflate, check bits right):
// three bytes alone turn up in random data every few GiB.
uint32_t Swf(Bytes b, uint64_t& size) {
    if (!b.has(0, 10) || !Eq(b, 0, "CWS")) return kNone;
    const uint8_t version = b.u8(3), cmf = b.u8(8), flg = b.u8(9);
    if (version == 0 || version > 60 || b.u32le(4) < 21) return kNone;
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (uint32_t{cmf} * 256 + flg) % 31 != 0 || (flg & 0x20)) return kNone;
    size = b.u32le(4);  // the uncompressed length: what the header states
    return Code(T::SWF);
}

// The uncompressed movie states its whole length; only exact runs look for it (the table of
// the default runs knows the compressed form alone).
uint32_t SwfPlain(Bytes b, uint64_t& size) {
    if (!b.has(0, 9) || !Eq(b, 0, "FWS") || b.u8(3) == 0 || b.u8(3) > 60 || b.u32le(4) < 21) return kNone;
    // The frame rectangle's bit count leads the next byte; a rectangle of 0-bit values is none.
    if ((b.u8(8) >> 3) == 0) return kNone;
    size = b.u32le(4);
    return Code(T::SWF);
}

uint32_t Avi(Bytes b, uint64_t& size) {
    if (!b.has(0, 28) || !Eq(b, 0, "RIFF") || !Eq(b, 8, "AVI ") || !Eq(b, 12, "LIST") || !Eq(b, 20, "hdrl") ||
        !Eq(b, 24, "avih"))
        return kNone;
    size = uint64_t{b.u32le(4)} + 8;
    return Code(T::AVI);
}

uint32_t Wav(Bytes b, uint64_t& size) {
    if (!b.has(0, 16) || !Eq(b, 0, "RIFF") || !Eq(b, 8, "WAVE") || !(Eq(b, 12, "fmt ") || Eq(b, 12, "bext")))
        return kNone;
    size = uint64_t{b.u32le(4)} + 8;
    return Code(T::WAV);
}

// ISO media files by their file-type box: the major brand, else the compatible ones, name the
// kind. The box must be whole and of a size a writer gives it.
uint32_t BrandType(std::string_view brand) {
    static constexpr std::pair<std::string_view, T> kBrands[] = {
        {"qt  ", T::MOV},     {"3gp4", T::ThreeGP}, {"3gp5", T::ThreeGP}, {"3gp6", T::ThreeGP},
        {"3gp7", T::ThreeGP}, {"3gp8", T::ThreeGP}, {"3gp9", T::ThreeGP}, {"3g2a", T::ThreeGP},
        {"3g2b", T::ThreeGP}, {"3g2c", T::ThreeGP}, {"3ge6", T::ThreeGP}, {"3ge7", T::ThreeGP},
        {"3gg6", T::ThreeGP}, {"mmp4", T::ThreeGP}, {"M4A ", T::M4A},     {"M4B ", T::M4A},
        {"M4P ", T::M4A},     {"M4V ", T::MP4},     {"M4VH", T::MP4},     {"M4VP", T::MP4},
        {"heic", T::HEIC},    {"heix", T::HEIC},    {"heim", T::HEIC},    {"heis", T::HEIC},
        {"hevc", T::HEIC},    {"hevx", T::HEIC},    {"avif", T::HEIC},    {"avis", T::HEIC},
        {"crx ", T::CR3},     {"mp41", T::MP4},     {"mp42", T::MP4},     {"isom", T::MP4},
        {"iso2", T::MP4},     {"iso3", T::MP4},     {"iso4", T::MP4},     {"iso5", T::MP4},
        {"iso6", T::MP4},     {"avc1", T::MP4},     {"dash", T::MP4},     {"mp71", T::MP4},
        {"f4v ", T::MP4},     {"MSNV", T::MP4},     {"XAVC", T::MP4},
    };
    for (const auto& [name, type] : kBrands)
        if (name == brand) return Code(type);
    return kNone;
}

uint32_t IsoMedia(Bytes b, uint64_t&) {
    if (!b.has(0, 16) || !Eq(b, 4, "ftyp")) return kNone;
    const uint32_t boxSize = b.u32be(0);
    if (boxSize < 16 || boxSize > 1024 || boxSize % 4 != 0 || !b.has(0, boxSize)) return kNone;
    auto brand = [&](uint64_t at) { return std::string_view(reinterpret_cast<const char*>(b.data()) + at, 4); };
    uint32_t type = BrandType(brand(8));
    // A general major brand ("mif1", "isom", ...) is named by the first compatible brand that tells more.
    if (type == kNone || type == Code(T::MP4))
        for (uint64_t at = 16; at + 4 <= boxSize; at += 4) {
            const uint32_t t = BrandType(brand(at));
            if (t != kNone && t != Code(T::MP4)) return t;
            if (type == kNone) type = t;
        }
    return type;
}

// A 192-byte transport packet (4-byte time code, then sync 47) carrying the program table
// that cameras write first.
uint32_t Mts(Bytes b, uint64_t&) {
    using namespace std::string_view_literals;
    static constexpr std::string_view kPat =
        "\x00\x00\xB0\x11\x00\x00\xC1\x00\x00\x00\x00\xE0\x1F\x00\x01\xE1\x00\x23\x5A\xAB"sv;
    return b.has(0, 28) && Eq(b, 4, "\x47\x40"sv) && Eq(b, 8, kPat) ? Code(T::MTS) : kNone;
}

uint32_t Xml(Bytes b, uint64_t&) { return b.has(0, 14) && Eq(b, 0, "<?xml version=") ? Code(T::XML) : kNone; }
uint32_t Rtf(Bytes b, uint64_t&) { return b.has(0, 7) && Eq(b, 0, "{\\rtf1\\") ? Code(T::RTF) : kNone; }

// "%PDF-1.x" or "%PDF-2.0" and the end of the header line. Writers follow it with a comment of
// their own choice (%âãÏÓ, %Çì¢, ...), so the comment is not part of the test.
uint32_t Pdf(Bytes b, uint64_t&) {
    if (!b.has(0, 9) || !Eq(b, 0, "%PDF-")) return kNone;
    const uint8_t major = b.u8(5), minor = b.u8(7);
    if (!((major == '1' && minor >= '0' && minor <= '7') || (major == '2' && minor == '0')) || b.u8(6) != '.')
        return kNone;
    return b.u8(8) == '\n' || b.u8(8) == '\r' ? Code(T::PDF) : kNone;
}

uint32_t Doc(Bytes b, uint64_t&) {
    return b.has(0, 8) && Eq(b, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") ? Code(T::DOC) : kNone;
}

uint32_t Rar(Bytes b, uint64_t&) {
    using namespace std::string_view_literals;
    return b.has(0, 7) && Eq(b, 0, "Rar!\x1A\x07\x00"sv) ? Code(T::RAR) : kNone;
}

// Name length and extra length are read together as one 32-bit value, so only an archive whose
// first member has empty extra data and no content (a folder) passes: its next local header
// follows the name directly.
uint32_t Zip(Bytes b, uint64_t&) {
    if (!b.has(0, 30) || !Eq(b, 0, "PK\x03\x04")) return kNone;
    uint64_t n = b.u32le(26);
    if (n > 1024) return kNone;
    return b.has(30 + n, 4) && Eq(b, 30 + n, "PK\x03\x04") ? Code(T::ZIP) : kNone;
}

// Any archive a writer makes (any version, flags, method, data descriptors); the first member's
// name, or the "mimetype" member's text, tells an office document, a book or a program package.
uint32_t ZipFamily(Bytes b, uint64_t&) {
    if (!PlausibleLocalHeader(b)) return kNone;
    const uint16_t name = b.u16le(26), extra = b.u16le(28);
    const std::string_view n(reinterpret_cast<const char*>(b.data()) + 30, name);
    std::string_view data;
    const uint64_t at = 30 + uint64_t{name} + extra;
    if (b.u16le(8) == 0 && b.has(at, 64)) data = std::string_view(reinterpret_cast<const char*>(b.data()) + at, 64);
    return ZipKindFromName(n, data);
}

uint32_t Chm(Bytes b, uint64_t&) { return b.has(0, 8) && Eq(b, 0, "ITSF") && b.u32le(4) == 3 ? Code(T::CHM) : kNone; }
uint32_t Lnk(Bytes b, uint64_t&) {
    return b.has(0, 8) && b.u32le(0) == 0x4C && b.u32le(4) == 0x00021401 ? Code(T::LNK) : kNone;
}

// RealMedia file header ".RMF" (object size, then version 0 or 1). The properties chunk that
// follows it tells a variable bit rate (maximum above average) from a constant one.
uint32_t Rm(Bytes b, uint64_t&) {
    if (!b.has(0, 18) || !Eq(b, 0, ".RMF")) return kNone;
    uint32_t headerSize = b.u32be(4);
    uint16_t version = b.u16be(8);
    if (headerSize < 16 || headerSize > 64 || version > 1) return kNone;
    if (b.has(headerSize, 18) && Eq(b, headerSize, "PROP")) {
        uint32_t maxRate = b.u32be(headerSize + 10), avgRate = b.u32be(headerSize + 14);
        if (avgRate != 0 && maxRate != avgRate) return Code(T::RMVB);
    }
    return Code(T::RM);
}

// ASF header object. Its file properties object states the file size; its stream properties
// objects say whether every stream is audio (WMA). When the header does not fit the buffer the
// streams cannot all be seen, and the file is taken as ASF.
uint32_t Asf(Bytes b, uint64_t& size) {
    using namespace std::string_view_literals;
    static constexpr std::string_view kHeader = "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"sv;
    static constexpr std::string_view kFileProps = "\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65"sv;
    static constexpr std::string_view kStreamProps = "\x91\x07\xDC\xB7\xB7\xA9\xCF\x11\x8E\xE6\x00\xC0\x0C\x20\x53\x65"sv;
    static constexpr std::string_view kAudio = "\x40\x9E\x69\xF8\x4D\x5B\xCF\x11\xA8\xFD\x00\x80\x5F\x5C\x44\x2B"sv;
    if (!b.has(0, 30) || !Eq(b, 0, kHeader)) return kNone;
    const uint64_t headerSize = b.u64le(16);
    const uint32_t objects = b.u32le(24);
    if (headerSize < 30) return kNone;
    uint64_t pos = 30;
    uint32_t audio = 0, other = 0, seen = 0;
    while (seen < objects && pos + 24 <= headerSize && b.has(pos, 24)) {
        const uint64_t objSize = b.u64le(pos + 16);
        if (objSize < 24 || objSize > headerSize - pos) break;
        if (Eq(b, pos, kFileProps) && b.has(pos, 92)) {
            const bool broadcast = (b.u32le(pos + 88) & 1) != 0;  // sizes are then not valid
            if (!broadcast) size = b.u64le(pos + 40);
        } else if (Eq(b, pos, kStreamProps) && b.has(pos, 40)) {
            (Eq(b, pos + 24, kAudio) ? audio : other) += 1;
        }
        pos += objSize;
        ++seen;
    }
    return seen == objects && audio > 0 && other == 0 ? Code(T::WMA) : Code(T::ASF);
}

// MPEG program stream: a pack header (MPEG-1 or MPEG-2, marker bits checked) followed by the
// system header that opens a stream. Packs in the middle of a stream carry no system header, so
// a DVD-style file of 2 KiB packs gives one hit, not one per pack.
uint32_t Mpg(Bytes b, uint64_t&) {
    if (!b.has(0, 16) || !Eq(b, 0, std::string_view("\x00\x00\x01\xBA", 4))) return kNone;
    uint64_t next;
    const uint8_t m = b.u8(4);
    if ((m & 0xC0) == 0x40) {
        if (!(m & 0x04) || !(b.u8(6) & 0x04) || !(b.u8(8) & 0x04) || !(b.u8(9) & 0x01) || (b.u8(12) & 0x03) != 0x03)
            return kNone;
        next = 14 + (b.u8(13) & 0x07);
    } else if ((m & 0xF0) == 0x20) {
        if (!(m & 0x01) || !(b.u8(6) & 0x01) || !(b.u8(8) & 0x01) || !(b.u8(9) & 0x80) || !(b.u8(11) & 0x01))
            return kNone;
        next = 12;
    } else {
        return kNone;
    }
    return b.has(next, 4) && Eq(b, next, std::string_view("\x00\x00\x01\xBB", 4)) ? Code(T::MPG) : kNone;
}

uint32_t Mdb(Bytes b, uint64_t&) {
    if (!b.has(0, 19) || b.u32le(0) != 0x100) return kNone;
    return Eq(b, 4, "Standard Jet DB") || Eq(b, 4, "Standard ACE DB") ? Code(T::MDB) : kNone;
}

// ISO 9660: the primary volume descriptor sits 32 KiB into the volume, at a sector start of its
// own; the hit is recorded at the volume start. Volume size = blocks × block size, both stated
// twice (little and big endian) and taken only when the copies agree.
uint32_t Iso(Bytes b, uint64_t& size) {
    using namespace std::string_view_literals;
    if (!b.has(0, 136) || !Eq(b, 0, "\x01" "CD001\x01"sv)) return kNone;
    const uint32_t blocks = b.u32le(80), blockSize = b.u16le(128);
    if (blocks == b.u32be(84) && blockSize == b.u16be(130) && blockSize >= 512 && blockSize <= 0x8000)
        size = uint64_t{blocks} * blockSize;
    return Code(T::ISO);
}

// SQLite: the header text, a power-of-two page size and the fixed payload fractions. The page
// count times the page size is the file's length when the count is current (its version
// number matches the change counter).
uint32_t Sqlite(Bytes b, uint64_t& size) {
    using namespace std::string_view_literals;
    if (!b.has(0, 100) || !Eq(b, 0, "SQLite format 3\0"sv)) return kNone;
    const uint32_t raw = b.u16be(16);
    const uint64_t page = raw == 1 ? 65536 : raw;
    if (page < 512 || (page & (page - 1)) != 0) return kNone;
    if (b.u8(18) < 1 || b.u8(18) > 2 || b.u8(19) < 1 || b.u8(19) > 2) return kNone;
    if (b.u8(21) != 64 || b.u8(22) != 32 || b.u8(23) != 32) return kNone;
    const uint32_t pages = b.u32be(28);
    if (pages != 0 && b.u32be(92) == b.u32be(24)) size = pages * page;
    return Code(T::SQLITE);
}

// An EBML variable-length number: its length from the leading zeros of the first byte.
bool ReadVint(Bytes b, uint64_t at, uint64_t& value, uint64_t& length, bool& unknown) {
    if (!b.has(at, 1) || b.u8(at) == 0) return false;
    const uint8_t first = b.u8(at);
    length = static_cast<uint64_t>(std::countl_zero(first)) + 1;
    if (!b.has(at, length)) return false;
    value = first & (0xFF >> length);
    bool allOnes = value == (0xFFu >> length);
    for (uint64_t i = 1; i < length; ++i) {
        value = value << 8 | b.u8(at + i);
        allOnes = allOnes && b.u8(at + i) == 0xFF;
    }
    unknown = allOnes;
    return true;
}

// Matroska and WebM: the EBML header with its document type, then the segment.
uint32_t Mkv(Bytes b, uint64_t&) {
    if (!b.has(0, 8) || !Eq(b, 0, "\x1A\x45\xDF\xA3")) return kNone;
    uint64_t size = 0, len = 0;
    bool unknown = false;
    if (!ReadVint(b, 4, size, len, unknown) || unknown || size < 8 || size > 256 || !b.has(4 + len, size)) return kNone;
    const std::string_view body(reinterpret_cast<const char*>(b.data()) + 4 + len, size);
    if (body.find("\x42\x82\x88matroska") == std::string_view::npos &&
        body.find("\x42\x82\x84webm") == std::string_view::npos)
        return kNone;
    return Code(T::MKV);
}

// FLAC: the marker, then the stream information block (type 0, 34 bytes) with a sample rate
// and a block size range a coder can give.
uint32_t Flac(Bytes b, uint64_t&) {
    if (!b.has(0, 42) || !Eq(b, 0, "fLaC") || (b.u8(4) & 0x7F) != 0 || b.u32be(4) % 0x1000000 != 34) return kNone;
    const uint32_t minBlock = b.u16be(8), maxBlock = b.u16be(10);
    const uint32_t rate = b.u32be(18) >> 12;
    if (minBlock < 16 || maxBlock < minBlock || rate == 0 || rate > 655350) return kNone;
    return Code(T::FLAC);
}

}  // namespace

// An MPEG audio frame header's length in bytes, 0 when the header is not one.
uint32_t MpegFrameLength(Bytes b, uint64_t at) {
    if (!b.has(at, 4) || b.u8(at) != 0xFF || (b.u8(at + 1) & 0xE0) != 0xE0) return 0;
    const uint8_t h1 = b.u8(at + 1), h2 = b.u8(at + 2);
    const uint32_t version = (h1 >> 3) & 3, layer = (h1 >> 1) & 3;
    const uint32_t bitrateIndex = h2 >> 4, rateIndex = (h2 >> 2) & 3, padding = (h2 >> 1) & 1;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return 0;
    static constexpr uint16_t kV1[3][15] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
                                            {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                            {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}};
    static constexpr uint16_t kV2[3][15] = {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                            {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                            {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}};
    static constexpr uint32_t kRates[3] = {44100, 48000, 32000};
    const bool v1 = version == 3;
    const uint32_t rate = kRates[rateIndex] >> (v1 ? 0 : version == 2 ? 1 : 2);
    const uint32_t kbps = (v1 ? kV1 : kV2)[layer - 1][bitrateIndex];
    if (layer == 3) return (12 * kbps * 1000 / rate + padding) * 4;  // layer I
    const uint32_t perFrame = layer == 1 && !v1 ? 72 : 144;            // layer III of MPEG-2/2.5
    return perFrame * kbps * 1000 / rate + padding;
}

namespace {

// Frames that follow one another with the same version, layer and sample rate.
bool MpegFrameRun(Bytes b, uint64_t at, int frames) {
    const uint8_t h1 = b.has(at, 3) ? b.u8(at + 1) : 0, rate = b.has(at, 3) ? (b.u8(at + 2) & 0x0C) : 0;
    for (int i = 0; i < frames; ++i) {
        const uint32_t len = MpegFrameLength(b, at);
        if (len < 24 || b.u8(at + 1) != h1 || (b.u8(at + 2) & 0x0C) != rate) return false;
        at += len;
    }
    return true;
}

// MP3 with an ID3v2 tag: version 2..4, no unknown flag, a size of 7-bit bytes; where the tag
// ends inside the buffer a frame (or the tag's padding) must follow it.
uint32_t Id3(Bytes b, uint64_t&) {
    if (!b.has(0, 10) || !Eq(b, 0, "ID3") || b.u8(3) < 2 || b.u8(3) > 4 || b.u8(4) != 0 || (b.u8(5) & 0x0F)) return kNone;
    uint64_t tag = 0;
    for (int i = 6; i < 10; ++i) {
        if (b.u8(i) & 0x80) return kNone;
        tag = tag << 7 | b.u8(i);
    }
    if (tag == 0) return kNone;
    const uint64_t after = 10 + tag + ((b.u8(5) & 0x10) ? 10 : 0);
    if (b.has(after, 4) && b.u8(after) != 0 && MpegFrameLength(b, after) == 0) return kNone;
    return Code(T::MP3);
}

// MP3 without a tag: four frames in a row. Inside such a file every few hundred frames
// start a sector, so only exact runs (which take in the hits inside a file) look for it.
uint32_t Mp3Frames(Bytes b, uint64_t&) { return MpegFrameRun(b, 0, 4) ? Code(T::MP3) : kNone; }

uint32_t OggCrc(uint32_t c, const uint8_t* p, size_t n) {
    static const auto kTable = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k) c = c & 0x80000000u ? (c << 1) ^ 0x04C11DB7u : c << 1;
            t[i] = c;
        }
        return t;
    }();
    for (size_t i = 0; i < n; ++i) c = (c << 8) ^ kTable[((c >> 24) ^ p[i]) & 0xFF];
    return c;
}

}  // namespace

bool OggPageAt(Bytes b, uint64_t& length) {
    if (!b.has(0, 27) || !Eq(b, 0, "OggS") || b.u8(4) != 0 || (b.u8(5) & 0xF8)) return false;
    const uint64_t segments = b.u8(26);
    if (!b.has(27, segments)) return false;
    uint64_t body = 0;
    for (uint64_t i = 0; i < segments; ++i) body += b.u8(27 + i);
    length = 27 + segments + body;
    if (!b.has(0, length)) return false;
    // The CRC is taken with its own field zero.
    static constexpr uint8_t kZero[4] = {};
    uint32_t c = OggCrc(0, b.data(), 22);
    c = OggCrc(c, kZero, 4);
    return OggCrc(c, b.data() + 26, length - 26) == b.u32le(22);
}

namespace {

// Ogg: the first page of a stream (its start flag set), whose CRC holds.
uint32_t Ogg(Bytes b, uint64_t&) {
    uint64_t length = 0;
    if (!b.has(0, 27) || !Eq(b, 0, "OggS") || (b.u8(5) & 0x02) == 0 || b.u64le(6) != 0) return kNone;
    return OggPageAt(b, length) ? Code(T::OGG) : kNone;
}

// 7z: the signature, major version 0, and the start header's CRC; it states where the
// archive's last header ends.
uint32_t SevenZ(Bytes b, uint64_t& size) {
    if (!b.has(0, 32) || !Eq(b, 0, "7z\xBC\xAF\x27\x1C") || b.u8(6) != 0) return kNone;
    if (static_cast<uint32_t>(crc32(0, b.data() + 12, 20)) != b.u32le(8)) return kNone;
    const uint64_t offset = b.u64le(12), length = b.u64le(20);
    if (offset > (uint64_t{1} << 48) || length > (uint64_t{1} << 32)) return kNone;
    size = 32 + offset + length;
    return Code(T::SEVENZ);
}

// gzip: deflate, no reserved flag, a compression level mark and an operating system code.
uint32_t Gz(Bytes b, uint64_t&) {
    if (!b.has(0, 10) || !Eq(b, 0, "\x1F\x8B\x08") || (b.u8(3) & 0xE0)) return kNone;
    const uint8_t xfl = b.u8(8), os = b.u8(9);
    if ((xfl != 0 && xfl != 2 && xfl != 4) || (os > 13 && os != 255)) return kNone;
    return Code(T::GZ);
}

// xz: the magic, the stream flags (a check type that exists) and their CRC.
uint32_t Xz(Bytes b, uint64_t&) {
    if (!b.has(0, 12) || !Eq(b, 0, std::string_view("\xFD" "7zXZ\x00", 6)) || b.u8(6) != 0) return kNone;
    const uint8_t check = b.u8(7);
    if (check != 0 && check != 1 && check != 4 && check != 10) return kNone;
    return static_cast<uint32_t>(crc32(0, b.data() + 6, 2)) == b.u32le(8) ? Code(T::XZ) : kNone;
}

// bzip2: "BZh", a block size digit, then a block's or the stream end's magic.
uint32_t Bz2(Bytes b, uint64_t&) {
    if (!b.has(0, 10) || !Eq(b, 0, "BZh") || b.u8(3) < '1' || b.u8(3) > '9') return kNone;
    return Eq(b, 4, "\x31\x41\x59\x26\x53\x59") || Eq(b, 4, "\x17\x72\x45\x38\x50\x90") ? Code(T::BZ2) : kNone;
}

// WebP: RIFF form "WEBP" with a lossy, lossless or extended first chunk.
uint32_t Webp(Bytes b, uint64_t& size) {
    if (!b.has(0, 16) || !Eq(b, 0, "RIFF") || !Eq(b, 8, "WEBP")) return kNone;
    if (!Eq(b, 12, "VP8 ") && !Eq(b, 12, "VP8L") && !Eq(b, 12, "VP8X")) return kNone;
    size = uint64_t{b.u32le(4)} + 8;
    return Code(T::WEBP);
}

// Icons: the directory (1..64 entries of plausible sizes), the first image right after it,
// starting as a bitmap info header or a PNG. The furthest image end is the file's length.
uint32_t Ico(Bytes b, uint64_t& size) {
    using namespace std::string_view_literals;
    if (!b.has(0, 6) || !Eq(b, 0, "\x00\x00\x01\x00"sv)) return kNone;
    const uint32_t count = b.u16le(4);
    if (count == 0 || count > 64 || !b.has(6, 16 * count)) return kNone;
    uint64_t end = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t e = 6 + 16 * i;
        const uint16_t planes = b.u16le(e + 4), bpp = b.u16le(e + 6);
        const uint32_t bytes = b.u32le(e + 8), offset = b.u32le(e + 12);
        if (b.u8(e + 3) != 0 || planes > 1 || (bpp != 0 && bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32))
            return kNone;
        if (bytes < 40 || bytes > 0x1000000 || offset < 6 + 16 * count) return kNone;
        if (i == 0 && offset != 6 + 16 * count) return kNone;
        end = std::max<uint64_t>(end, uint64_t{offset} + bytes);
    }
    const uint64_t first = 6 + 16 * count;
    if (b.has(first, 8) && b.u32le(first) != 40 && !Eq(b, first, "\x89PNG\r\n\x1A\n")) return kNone;
    size = end;
    return Code(T::ICO);
}

constexpr uint64_t Bits(std::initializer_list<T> types) {
    uint64_t m = 0;
    for (T t : types) m |= uint64_t{1} << Code(t);
    return m;
}

struct Signature {
    uint32_t (*test)(Bytes, uint64_t&);
    T type;           // the general type, reported when the one found is not selected
    uint64_t family;  // bit per type code this test can report (the general type among them)
    int16_t first;    // first byte that must be there, -1 when the test keys on the fifth
    int16_t fifth;    // fifth byte (offset 4) instead, -1 when keyed on the first
    int64_t shift = 0;
};

constexpr uint64_t kZipFamily = Bits({T::ZIP, T::DOCX, T::ODF, T::EPUB, T::JAR});
constexpr uint64_t kIsoMediaFamily = Bits({T::MP4, T::ThreeGP, T::MOV, T::M4A, T::HEIC, T::CR3});

// The test order: the first match at a sector wins.
constexpr std::array<Signature, 37> kSignatures = {{
    {Jpg, T::JPG, Bits({T::JPG}), 0xFF, -1},
    {Png, T::PNG, Bits({T::PNG}), 0x89, -1},
    {Gif, T::GIF, Bits({T::GIF}), 'G', -1},
    {Tif, T::TIF, Bits({T::TIF}), 'I', -1},
    {Psd, T::PSD, Bits({T::PSD}), '8', -1},
    {Bmp, T::BMP, Bits({T::BMP}), 'B', -1},
    {Swf, T::SWF, Bits({T::SWF}), 'C', -1},
    {SwfPlain, T::SWF, Bits({T::SWF}), 'F', -1},
    {Avi, T::AVI, Bits({T::AVI}), 'R', -1},
    {IsoMedia, T::MP4, kIsoMediaFamily, -1, 'f'},
    {Wav, T::WAV, Bits({T::WAV}), 'R', -1},
    {Mts, T::MTS, Bits({T::MTS}), -1, 0x47},
    {Xml, T::XML, Bits({T::XML}), '<', -1},
    {Rtf, T::RTF, Bits({T::RTF}), '{', -1},
    {Pdf, T::PDF, Bits({T::PDF}), '%', -1},
    {Doc, T::DOC, Bits({T::DOC}), 0xD0, -1},
    {ZipFamily, T::ZIP, kZipFamily, 'P', -1},
    {Rar, T::RAR, Bits({T::RAR}), 'R', -1},
    {Chm, T::CHM, Bits({T::CHM}), 'I', -1},
    {Lnk, T::LNK, Bits({T::LNK}), 0x4C, -1},
    {Rm, T::RM, Bits({T::RM, T::RMVB}), '.', -1},
    {Asf, T::ASF, Bits({T::ASF, T::WMA}), 0x30, -1},
    {Mpg, T::MPG, Bits({T::MPG}), 0x00, -1},
    {Mdb, T::MDB, Bits({T::MDB}), -1, 'S'},
    {Iso, T::ISO, Bits({T::ISO}), 0x01, -1, -0x8000},
    {Sqlite, T::SQLITE, Bits({T::SQLITE}), 'S', -1},
    {Mkv, T::MKV, Bits({T::MKV}), 0x1A, -1},
    {Flac, T::FLAC, Bits({T::FLAC}), 'f', -1},
    {Id3, T::MP3, Bits({T::MP3}), 'I', -1},
    {Mp3Frames, T::MP3, Bits({T::MP3}), 0xFF, -1},
    {Ogg, T::OGG, Bits({T::OGG}), 'O', -1},
    {SevenZ, T::SEVENZ, Bits({T::SEVENZ}), '7', -1},
    {Gz, T::GZ, Bits({T::GZ}), 0x1F, -1},
    {Xz, T::XZ, Bits({T::XZ}), 0xFD, -1},
    {Bz2, T::BZ2, Bits({T::BZ2}), 'B', -1},
    {Webp, T::WEBP, Bits({T::WEBP}), 'R', -1},
    {Ico, T::ICO, Bits({T::ICO}), 0x00, -1},
}};
static_assert(kSignatures.size() <= 64);
static_assert(kFileTypeCount <= 64);

// The second TIF byte order starts with 'M'.
struct Dispatch {
    std::array<uint64_t, 256> byFirst{};
    std::array<uint64_t, 256> byFifth{};
};

constexpr Dispatch MakeDispatch() {
    Dispatch d;
    for (size_t i = 0; i < kSignatures.size(); ++i) {
        const uint64_t bit = uint64_t{1} << i;
        if (kSignatures[i].first >= 0) d.byFirst[static_cast<size_t>(kSignatures[i].first)] |= bit;
        if (kSignatures[i].fifth >= 0) d.byFifth[static_cast<size_t>(kSignatures[i].fifth)] |= bit;
        if (kSignatures[i].type == T::TIF) d.byFirst['M'] |= bit;
    }
    return d;
}
constexpr Dispatch kDispatch = MakeDispatch();

bool AnySelected(const FileTypeSelection& selection, uint64_t family) {
    for (uint32_t c = 0; c < kFileTypeCount; ++c)
        if ((family >> c & 1) && selection.selected(c)) return true;
    return false;
}

}  // namespace

uint32_t ZipKindFromName(std::string_view name, std::string_view data) {
    if (name == "[Content_Types].xml" || name.starts_with("_rels/") || name.starts_with("docProps/") ||
        name.starts_with("word/") || name.starts_with("xl/") || name.starts_with("ppt/"))
        return Code(T::DOCX);
    if (name == "mimetype") {
        if (data.starts_with("application/epub+zip")) return Code(T::EPUB);
        if (data.starts_with("application/vnd.oasis.opendocument.")) return Code(T::ODF);
    }
    if (name.starts_with("META-INF/") || name == "AndroidManifest.xml" || name == "classes.dex") return Code(T::JAR);
    return Code(T::ZIP);
}

bool PlausibleLocalHeader(Bytes b) {
    if (!b.has(0, 30) || !Eq(b, 0, "PK\x03\x04")) return false;
    const uint16_t version = b.u16le(4), flags = b.u16le(6), method = b.u16le(8);
    const uint16_t name = b.u16le(26), extra = b.u16le(28);
    // Version 1.0 .. 6.3 by any system; no reserved flag; a method some writer uses.
    if ((version & 0xFF) > 63 || (version >> 8) > 30 || (flags & 0xD780) != 0) return false;
    switch (method) {
        case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 8: case 9: case 10: case 12: case 14:
        case 18: case 19: case 93: case 95: case 96: case 97: case 98: case 99: break;
        default: return false;
    }
    if (name == 0 || name > 1024 || extra > 8192 || !b.has(30, name)) return false;
    for (uint16_t i = 0; i < name; ++i)
        if (b.u8(30 + i) < 0x20 || b.u8(30 + i) == 0x7F) return false;
    return true;
}

uint64_t SignatureMask(const FileTypeSelection& selection) {
    uint64_t mask = 0;
    for (size_t i = 0; i < kSignatures.size(); ++i)
        if (AnySelected(selection, kSignatures[i].family)) mask |= uint64_t{1} << i;
    return mask;
}

bool StrictZipHeader(Bytes at) {
    uint64_t size = 0;
    return Zip(at, size) != kNone;
}

std::optional<SignatureMatch> MatchSector(Bytes at, uint64_t mask, const FileTypeSelection& selection) {
    if (at.empty()) return std::nullopt;
    uint64_t candidates = kDispatch.byFirst[at.data()[0]];
    if (at.size() > 4) candidates |= kDispatch.byFifth[at.data()[4]];
    candidates &= mask;
    while (candidates) {
        const int i = std::countr_zero(candidates);
        candidates &= candidates - 1;
        const Signature& sig = kSignatures[static_cast<size_t>(i)];
        if ((sig.test == SwfPlain || sig.test == Mp3Frames) && !selection.exactEnds) continue;
        uint64_t size = 0;
        uint32_t type = sig.test(at, size);
        if (type == kNone) continue;
        // A WMA is an ASF file, an RMVB a RealMedia file, a DOCX a ZIP archive: with only the
        // general type selected the file is reported under it (not the other way round). A
        // photo or a sound in an ISO media file is no video, though.
        if (!selection.selected(type) && sig.family != kIsoMediaFamily) type = Code(sig.type);
        if (!selection.selected(type)) {
            // An archive whose first member does not tell its kind: exact runs read its
            // directory, which may name a selected kind (see ResolveExactEnds).
            if (!(selection.exactEnds && sig.family == kZipFamily)) continue;
        }
        return SignatureMatch{type, size, sig.shift};
    }
    return std::nullopt;
}

}  // namespace quendra
