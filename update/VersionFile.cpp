/*
 * Turns the bytes of a downloaded version file into one number, and version numbers into display
 * text. ParseVersionFile decodes the bytes, walks the lines while tracking whether the current
 * section belongs to the product, and hands the value to ParseU32. Failures come back as 0, so
 * callers need no separate error path.
 */
#include "update/VersionFile.h"

#include <QStringList>

#include "update/UpdateSettings.h"

namespace quendra::update {

namespace {

// Profile files from Windows tools may be UTF-16LE with a byte-order mark.
QString DecodeProfileText(const QByteArray& bytes) {
    // The length is in 16-bit units after the two mark bytes; an odd last byte is dropped.
    if (bytes.startsWith("\xFF\xFE"))
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    if (bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(bytes.mid(3));
    return QString::fromUtf8(bytes);
}

// A decimal u32 with nothing else but blanks around it.
bool ParseU32(const QString& text, uint32_t& out) {
    QString t = text.trimmed();
    // Ten digits are enough for 4294967295 and keep v far below 64-bit overflow. Leading zeros
    // count towards the limit.
    if (t.isEmpty() || t.size() > 10) return false;
    uint64_t v = 0;
    for (QChar c : t) {
        if (c < u'0' || c > u'9') return false;
        v = v * 10 + static_cast<uint64_t>(c.unicode() - u'0');
    }
    if (v > 0xFFFFFFFFull) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

uint32_t ParseVersionFile(const QByteArray& bytes, uint32_t productId) {
    if (bytes.size() > kMaxVersionFileBytes) return 0;
    const QString wanted = QStringLiteral("ID=%1").arg(productId);
    bool inSection = false;
    uint32_t version = 0;
    bool found = false;
    // Profile lookups: names compare without case; the first key of the first matching section counts.
    for (const QString& raw : DecodeProfileText(bytes).split(u'\n')) {
        QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#')) continue;
        if (line.startsWith(u'[')) {
            if (found) break;
            qsizetype end = line.indexOf(u']');
            if (end < 0) {
                // A header without "]" still ends the previous section, so keys below it are not
                // taken for the product's.
                inSection = false;
                continue;
            }
            // For "[ID=7]" end is 5, so four characters, "ID=7", are compared.
            inSection = line.mid(1, end - 1).trimmed().compare(wanted, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection) continue;
        qsizetype eq = line.indexOf(u'=');
        if (eq <= 0 || line.left(eq).trimmed().compare(QStringLiteral("Version"), Qt::CaseInsensitive) != 0) continue;
        // A malformed value ends the lookup; later keys are not tried.
        if (!ParseU32(line.mid(eq + 1), version)) return 0;
        found = true;
        break;
    }
    return found ? version : 0;
}

QString VersionText(uint32_t version) {
    QString digits = QString::number(version);
    // Two digits would leave nothing before the point; 0, the unknown version, also lands here.
    if (digits.size() < 3) return QStringLiteral("未知");
    return digits.left(digits.size() - 2) + u'.' + digits.right(2);
}

QString CaptionedVersion(uint32_t version) { return QStringLiteral("%1 %2").arg(kProductCaption, VersionText(version)); }

}  // namespace quendra::update
