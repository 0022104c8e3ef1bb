/*
 * Converts text between UTF-8, UTF-16LE and one process-wide code page that callers can change at
 * run time. The iconv conversions go through one loop that never gives up on a bad byte: it puts a
 * marker or an escape in its place and carries on. Callers choose between the two by the
 * replacement they pass, so display text gets U+FFFD while file names keep every undecodable byte
 * recoverable. UTF-8 validation and UTF-16 decoding are done by hand without iconv.
 */
#include "platform/CodePage.h"

#include <cerrno>
#include <cstdint>
#include <iconv.h>
#include <atomic>
#include <mutex>

namespace quendra {

namespace {
// Guards g_codePage only; g_forced is atomic and is read without it.
std::mutex g_mutex;
std::string g_codePage = "CP936";

bool Available(const std::string& name) {
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

std::atomic<bool> g_forced{false};

// Declared early because Convert needs it; the body follows AppendUtf8, on which it depends.
void AppendEscaped(std::string& out, unsigned char byte);

// Converts with iconv, putting `replacement` for each byte it cannot take (or, when
// `replacement` is empty, the byte's escape).
std::string Convert(const std::string& to, const std::string& from, std::string_view in,
                    std::string_view replacement) {
    // Each call opens its own descriptor, so threads share no conversion state.
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
    std::string out;
    out.reserve(in.size() * 2 + 8);
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    char buf[512];
    while (left > 0) {
        char* dst = buf;
        size_t room = sizeof buf;
        size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buf, static_cast<size_t>(dst - buf));
        if (r == static_cast<size_t>(-1)) {
            // A full buffer is no error: iconv has already advanced src and left, so the next pass
            // resumes there.
            if (errno == E2BIG) continue;
            // Invalid or truncated sequence: replace one byte and go on.
            if (replacement.empty())
                AppendEscaped(out, static_cast<unsigned char>(*src));
            else
                out.append(replacement);
            ++src;
            --left;
            // Returns the converter to its initial state, so the bad byte does not affect how the
            // next one is read.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    // A null input makes iconv emit any closing shift sequence that a stateful target encoding
    // needs.
    char* dst = buf;
    size_t room = sizeof buf;
    iconv(cd, nullptr, nullptr, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
    iconv_close(cd);
    return out;
}
}  // namespace

bool SetAnsiCodePage(const std::string& name) {
    if (name.empty() || !Available(name)) return false;
    // The name is probed before locking, so a rejected one never touches the setting.
    std::lock_guard lock(g_mutex);
    g_codePage = name;
    return true;
}

std::string AnsiCodePage() {
    // Returns a copy, so conversions run without holding the lock.
    std::lock_guard lock(g_mutex);
    return g_codePage;
}

std::string AnsiToUtf8(std::string_view bytes) {
    bool ascii = true;
    for (unsigned char c : bytes) ascii &= c < 0x80;
    if (ascii) return std::string(bytes);
    return Convert("UTF-8", AnsiCodePage(), bytes, "\xEF\xBF\xBD");
}

std::string Utf8ToAnsi(std::string_view text) {
    return Convert(AnsiCodePage(), "UTF-8", text, "?");
}

bool IsValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t extra;
        uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        // C0 and C1 could only start overlong forms, so two-byte sequences need no range check
        // below.
        if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1Fu; }
        else if (c >= 0xE0 && c <= 0xEF) { extra = 2; cp = c & 0x0Fu; }
        else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07u; }
        else return false;
        // Rejects a sequence cut off by the end: E4 B8 leaves 2 bytes where extra is 2, so 2 <= 2
        // fails.
        if (s.size() - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (t & 0x3Fu);
        }
        // Refuses overlong forms (E0 80 80 gives 0), surrogates, and values past the Unicode limit
        // (F4 90 80 80 gives 0x110000).
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string SanitizeUtf8(std::string_view bytes) {
    if (IsValidUtf8(bytes)) return std::string(bytes);
    return Convert("UTF-8", "UTF-8", bytes, "\xEF\xBF\xBD");
}

void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string Utf16leToUtf8(std::string_view bytes) {
    std::string out;
    auto unit = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) |
               static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    };
    auto put = [&](uint32_t c) { AppendUtf8(out, c); };
    size_t n = bytes.size() / 2 * 2;
    for (size_t i = 0; i < n; i += 2) {
        uint32_t c = unit(i);
        // As n is even, i + 2 < n guarantees both bytes of the second unit.
        if (c >= 0xD800 && c < 0xDC00 && i + 2 < n) {
            uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                put(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        // Only the lone surrogate is consumed; the unit after it is decoded on its own.
        put(c >= 0xD800 && c < 0xE000 ? 0xFFFD : c);
    }
    return out;
}

namespace {
// Byte 0x80 becomes U+F780, stored as EF 9E 80.
void AppendEscaped(std::string& out, unsigned char byte) { AppendUtf8(out, kEscapedByteBase + byte); }
}  // namespace

void SetCodePageForced(bool forced) { g_forced = forced; }
bool CodePageForced() { return g_forced; }

std::string NameToUtf8(std::string_view bytes) {
    // Forcing skips this test, so C3 A9 goes through the code page even though it is valid UTF-8.
    if (!g_forced && IsValidUtf8(bytes)) return std::string(bytes);
    bool ascii = true;
    for (unsigned char c : bytes) ascii &= c < 0x80;
    if (ascii) return std::string(bytes);
    return Convert("UTF-8", AnsiCodePage(), bytes, {});
}

std::string Utf8NameToUtf8(std::string_view bytes) {
    if (IsValidUtf8(bytes)) return std::string(bytes);
    return Convert("UTF-8", "UTF-8", bytes, {});
}

}  // namespace quendra
