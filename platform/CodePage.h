#pragma once
// The "system ANSI code page" of the original platform is a setting here (default CP936/GBK).
// Names in that code page are converted to UTF-8 with iconv.
#include <cstdint>
#include <string>
#include <string_view>

namespace quendra {

// Sets the code page by an iconv name ("CP936", "CP1252", ...); false when iconv lacks it,
// and the previous setting stays.
bool SetAnsiCodePage(const std::string& name);
std::string AnsiCodePage();

// Bytes in the ANSI code page to UTF-8. Undecodable bytes become U+FFFD so a damaged name
// still shows (and saves) as something.
std::string AnsiToUtf8(std::string_view bytes);
// File names and labels: Linux writes UTF-8, so a name that is valid UTF-8 is taken as it is and
// any other is decoded with the code page (always with the code page once it is forced, as by
// --ansi-codepage). Bytes that neither decodes are escaped reversibly: byte 0xHH becomes the
// private-use character U+F7HH, so the shown name maps back to the exact bytes on disk.
std::string NameToUtf8(std::string_view bytes);
// UTF-8 only (the UTF-8 analysis option): invalid bytes escaped the same way.
std::string Utf8NameToUtf8(std::string_view bytes);
void SetCodePageForced(bool forced);
bool CodePageForced();
inline constexpr uint32_t kEscapedByteBase = 0xF700;

// UTF-8 to the ANSI code page; characters it cannot hold become '?'.
std::string Utf8ToAnsi(std::string_view text);
// UTF-8 validation with the same replacement for invalid sequences.
std::string SanitizeUtf8(std::string_view bytes);
bool IsValidUtf8(std::string_view bytes);
// UTF-16LE code units (an odd last byte is ignored) to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16leToUtf8(std::string_view bytes);
// Appends one code point (below 0x110000) to out as UTF-8.
void AppendUtf8(std::string& out, uint32_t codePoint);

}  // namespace quendra
