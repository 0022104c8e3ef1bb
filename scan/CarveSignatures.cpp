#include "scan/CarveSignatures.h"

#include <array>
#include <bit>

namespace quendra {

namespace {

using T = FileType;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t Code(T t) { return static_cast<uint32_t>(t); }

// Every test starts by asking for all the bytes it reads, so a sector near the end of the
// buffer fails rather than reading zeros from beyond it.
bool Eq(Bytes b, uint64_t off, std::string_view text) { return b.matches(off, text); }

uint32_t Jpg(Bytes b, uint64_t&) {
    if (!b.has(0, 11) || !Eq(b, 0, "\xFF\xD8\xFF")) return kNone;
    switch (b.u8(3)) {
        case 0xE0: case 0xDB: case 0xE1: case 0xE2: case 0xE8: case 0xEB: case 0xEE: case 0xFE: case 0xC4: break;
        default: return kNone;
    }
    if (!Eq(b, 6, "JFIF") && !Eq(b, 6, "Exif")) return kNone;
    return b.u8(10) == 0 ? Code(T::JPG) : kNone;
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

uint32_t Swf(Bytes b, uint64_t& size) {
    if (!b.has(0, 8) || !Eq(b, 0, "CWS")) return kNone;
    size = b.u32le(4);  // the uncompressed length: what the header states
    return Code(T::SWF);
}

// The uncompressed movie states its whole length; only exact runs look for it (the table of
// the default runs knows the compressed form alone).
uint32_t SwfPlain(Bytes b, uint64_t& size) {
    if (!b.has(0, 8) || !Eq(b, 0, "FWS") || b.u8(3) == 0 || b.u32le(4) < 21) return kNone;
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

uint32_t Mp4(Bytes b, uint64_t&) {
    if (!b.has(0, 20) || !Eq(b, 4, "ftyp") || !(Eq(b, 8, "mp42") || Eq(b, 8, "isom"))) return kNone;
    return b.u32le(16) == b.u32le(8) ? Code(T::MP4) : kNone;
}

uint32_t ThreeGp(Bytes b, uint64_t&) {
    return b.has(0, 12) && Eq(b, 4, "ftyp") && Eq(b, 8, "mmp4") ? Code(T::ThreeGP) : kNone;
}

uint32_t Wav(Bytes b, uint64_t& size) {
    if (!b.has(0, 16) || !Eq(b, 0, "RIFF") || !Eq(b, 8, "WAVE") || !(Eq(b, 12, "fmt ") || Eq(b, 12, "bext")))
        return kNone;
    size = uint64_t{b.u32le(4)} + 8;
    return Code(T::WAV);
}

uint32_t Mov(Bytes b, uint64_t&) {
    if (!b.has(0, 20) || !Eq(b, 4, "ftyp") || !Eq(b, 8, "qt  ")) return kNone;
    return Eq(b, 16, "mp42") || Eq(b, 16, "qt  ") ? Code(T::MOV) : kNone;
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

// "%PDF-" with a version and the end of the header line. Writers follow it with a comment of
// their own choice (%âãÏÓ, %Çì¢, ...), so the comment is not part of the test.
uint32_t Pdf(Bytes b, uint64_t&) {
    if (!b.has(0, 9) || !Eq(b, 0, "%PDF-")) return kNone;
    auto digit = [&](uint64_t o) { return b.u8(o) >= '0' && b.u8(o) <= '9'; };
    if (!digit(5) || b.u8(6) != '.' || !digit(7)) return kNone;
    return b.u8(8) == '\n' || b.u8(8) == '\r' ? Code(T::PDF) : kNone;
}

uint32_t Doc(Bytes b, uint64_t&) {
    return b.has(0, 8) && Eq(b, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") ? Code(T::DOC) : kNone;
}

uint32_t Docx(Bytes b, uint64_t&) {
    return b.has(0, 48) && Eq(b, 0, "PK") && Eq(b, 30, "[Content_Types].xm") ? Code(T::DOCX) : kNone;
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

// With exact ends any archive qualifies: its central directory decides afterwards.
uint32_t ZipAny(Bytes b, uint64_t&) {
    if (!b.has(0, 30) || !Eq(b, 0, "PK\x03\x04")) return kNone;
    const uint16_t name = b.u16le(26), extra = b.u16le(28);
    return name != 0 && name <= 1024 && extra <= 1024 ? Code(T::ZIP) : kNone;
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

struct Signature {
    uint32_t (*test)(Bytes, uint64_t&);
    T type;
    T sibling;       // the other type this signature can report (RM/RMVB, ASF/WMA); == type otherwise
    int16_t first;   // first byte that must be there, -1 when the test keys on the fifth
    int16_t fifth;   // fifth byte (offset 4) instead, -1 when keyed on the first
    int64_t shift = 0;
};

// The test order: the first match at a sector wins.
constexpr std::array<Signature, 28> kSignatures = {{
    {Jpg, T::JPG, T::JPG, 0xFF, -1},
    {Png, T::PNG, T::PNG, 0x89, -1},
    {Gif, T::GIF, T::GIF, 'G', -1},
    {Tif, T::TIF, T::TIF, 'I', -1},
    {Psd, T::PSD, T::PSD, '8', -1},
    {Bmp, T::BMP, T::BMP, 'B', -1},
    {Swf, T::SWF, T::SWF, 'C', -1},
    {SwfPlain, T::SWF, T::SWF, 'F', -1},
    {Avi, T::AVI, T::AVI, 'R', -1},
    {Mp4, T::MP4, T::MP4, -1, 'f'},
    {ThreeGp, T::ThreeGP, T::ThreeGP, -1, 'f'},
    {Wav, T::WAV, T::WAV, 'R', -1},
    {Mov, T::MOV, T::MOV, -1, 'f'},
    {Mts, T::MTS, T::MTS, -1, 0x47},
    {Xml, T::XML, T::XML, '<', -1},
    {Rtf, T::RTF, T::RTF, '{', -1},
    {Pdf, T::PDF, T::PDF, '%', -1},
    {Doc, T::DOC, T::DOC, 0xD0, -1},
    {Docx, T::DOCX, T::DOCX, 'P', -1},
    {Rar, T::RAR, T::RAR, 'R', -1},
    {Zip, T::ZIP, T::ZIP, 'P', -1},
    {Chm, T::CHM, T::CHM, 'I', -1},
    {Lnk, T::LNK, T::LNK, 0x4C, -1},
    {Rm, T::RM, T::RMVB, '.', -1},
    {Asf, T::ASF, T::WMA, 0x30, -1},
    {Mpg, T::MPG, T::MPG, 0x00, -1},
    {Mdb, T::MDB, T::MDB, -1, 'S'},
    {Iso, T::ISO, T::ISO, 0x01, -1, -0x8000},
}};

// The second TIF byte order starts with 'M'.
struct Dispatch {
    std::array<uint32_t, 256> byFirst{};
    std::array<uint32_t, 256> byFifth{};
};

constexpr Dispatch MakeDispatch() {
    Dispatch d;
    for (size_t i = 0; i < kSignatures.size(); ++i) {
        const uint32_t bit = 1u << i;
        if (kSignatures[i].first >= 0) d.byFirst[static_cast<size_t>(kSignatures[i].first)] |= bit;
        if (kSignatures[i].fifth >= 0) d.byFifth[static_cast<size_t>(kSignatures[i].fifth)] |= bit;
        if (kSignatures[i].type == T::TIF) d.byFirst['M'] |= bit;
    }
    return d;
}
constexpr Dispatch kDispatch = MakeDispatch();

}  // namespace

uint32_t SignatureMask(const FileTypeSelection& selection) {
    uint32_t mask = 0;
    for (size_t i = 0; i < kSignatures.size(); ++i)
        if (selection.selected(kSignatures[i].type) || selection.selected(kSignatures[i].sibling)) mask |= 1u << i;
    return mask;
}

bool StrictZipHeader(Bytes at) {
    uint64_t size = 0;
    return Zip(at, size) != kNone;
}

std::optional<SignatureMatch> MatchSector(Bytes at, uint32_t mask, const FileTypeSelection& selection) {
    if (at.empty()) return std::nullopt;
    uint32_t candidates = kDispatch.byFirst[at.data()[0]];
    if (at.size() > 4) candidates |= kDispatch.byFifth[at.data()[4]];
    candidates &= mask;
    while (candidates) {
        const int i = std::countr_zero(candidates);
        candidates &= candidates - 1;
        const Signature& sig = kSignatures[static_cast<size_t>(i)];
        if (sig.test == SwfPlain && !selection.exactEnds) continue;
        uint64_t size = 0;
        uint32_t type = selection.exactEnds && sig.type == T::ZIP ? ZipAny(at, size) : sig.test(at, size);
        if (type == kNone) continue;
        // A WMA is an ASF file and an RMVB a RealMedia file: with only the general type
        // selected the file is reported under it (not the other way round).
        if (!selection.selected(type) && type == Code(sig.sibling)) type = Code(sig.type);
        if (!selection.selected(type)) continue;
        return SignatureMatch{type, size, sig.shift};
    }
    return std::nullopt;
}

}  // namespace quendra
