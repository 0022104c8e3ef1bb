#pragma once
// Version numbers as the update server writes them: a profile (INI) file with a section
// "ID=<product id>" whose key "Version" holds the latest version as a decimal integer.
#include <QByteArray>
#include <QString>

#include <cstdint>

namespace quendra::update {

// Version files are a few lines; anything larger is not one.
inline constexpr qsizetype kMaxVersionFileBytes = 64 * 1024;

// The "Version" value of section "ID=<productId>"; 0 (no information) when the section, the
// key or a decimal u32 value is missing, or the file is larger than kMaxVersionFileBytes.
uint32_t ParseVersionFile(const QByteArray& bytes, uint32_t productId);

// "未知" for numbers of fewer than three digits, else the digits with a "." before the last
// two (305 reads "3.05").
QString VersionText(uint32_t version);

// What the dialogs show: the product caption, a blank, the version text.
QString CaptionedVersion(uint32_t version);

}  // namespace quendra::update
