/*
 * Turns the text of a release manifest into a Manifest and stops at the first thing that does not
 * fit, with a reason for the log or the user. ParseManifest splits the bytes into lines and keys,
 * and hands numbers to ParseDecimal and file entries to ParseFile, which checks the name with
 * PlainName. The signature and the contents of the named files are not checked here.
 */
#include "update/Manifest.h"

#include <QList>
#include <QSet>

#include <cctype>

namespace quendra::update {

namespace {

bool ParseDecimal(const QByteArray& text, uint64_t limit, uint64_t& out) {
    if (text.isEmpty() || text.size() > 20) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so v * 10 + digit can neither pass limit nor wrap. With limit
        // 4294967295 and v 429496729, digit 5 passes (bound 429496729) and digit 6 is refused
        // (bound 429496728). The limit must be at least 9, or limit - digit would wrap.
        if (v > (limit - digit) / 10) return false;
        v = v * 10 + digit;
    }
    out = v;
    return true;
}

// Names are used as one URL path segment and as a file name: printable ASCII, no separators.
bool PlainName(const QByteArray& name) {
    if (name.isEmpty() || name.size() > 255 || name == "." || name == "..") return false;
    // Bytes above 0x7F fail whether char is signed (negative, so below ' ') or unsigned (above
    // '~').
    for (char c : name)
        if (c <= ' ' || c > '~' || c == '/' || c == '\\') return false;
    return true;
}

bool ParseFile(const QByteArray& value, ManifestFile& out) {
    QList<QByteArray> parts = value.simplified().split(' ');
    if (parts.size() != 3 || !PlainName(parts[0])) return false;
    uint64_t size = 0;
    if (!ParseDecimal(parts[1], static_cast<uint64_t>(kMaxPackageBytes), size) || size == 0) return false;
    if (parts[2].size() != 64) return false;
    // fromHex() skips characters that are not hex digits, so without this test 64 characters could
    // yield a digest shorter than 32 bytes.
    for (char c : parts[2])
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    out.name = QString::fromLatin1(parts[0]);
    out.size = static_cast<qint64>(size);
    out.sha256 = QByteArray::fromHex(parts[2]);
    return true;
}

}  // namespace

// out is cleared first and filled as the lines are read, so after false it may hold part of a
// manifest and must not be used.
bool ParseManifest(const QByteArray& bytes, Manifest& out, QString& why) {
    out = {};
    if (bytes.size() > kMaxManifestBytes) {
        why = QStringLiteral("the manifest is larger than %1 bytes").arg(kMaxManifestBytes);
        return false;
    }
    QSet<QByteArray> seen;
    bool haveProduct = false, haveVersion = false;
    int lineNumber = 0;
    for (const QByteArray& raw : bytes.split('\n')) {
        ++lineNumber;
        QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        qsizetype eq = line.indexOf('=');
        if (eq <= 0) {
            why = QStringLiteral("line %1 of the manifest is not Key=Value").arg(lineNumber);
            return false;
        }
        QByteArray key = line.left(eq).trimmed(), value = line.mid(eq + 1).trimmed();
        // Unknown keys are held to this too, although their values are ignored.
        if (seen.contains(key)) {
            why = QStringLiteral("the manifest names %1 twice").arg(QString::fromLatin1(key));
            return false;
        }
        seen.insert(key);
        uint64_t n = 0;
        if (key == "Product" || key == "Version") {
            if (!ParseDecimal(value, 0xFFFFFFFFull, n) || n == 0) {
                why = QStringLiteral("the manifest's %1 is not a positive number").arg(QString::fromLatin1(key));
                return false;
            }
            (key == "Product" ? out.product : out.version) = static_cast<uint32_t>(n);
            (key == "Product" ? haveProduct : haveVersion) = true;
        } else if (key == "Package" || key.startsWith("Deb-")) {
            ManifestFile file;
            // "Deb-amd64" gives "amd64"; a bare "Deb-" gives an empty name, which PlainName
            // refuses. For "Package" the result is not used.
            QByteArray arch = key.mid(4);
            // apt takes a local file for a package only by its ".deb" name.
            if (!ParseFile(value, file) ||
                (key != "Package" && (!PlainName(arch) || !file.name.endsWith(QStringLiteral(".deb"))))) {
                why = QStringLiteral("the manifest's %1 is not NAME SIZE SHA256").arg(QString::fromLatin1(key));
                return false;
            }
            if (key == "Package") out.package = file;
            else out.debs[QString::fromLatin1(arch)] = file;
        }
    }
    if (!haveProduct || !haveVersion) {
        why = QStringLiteral("the manifest names no %1").arg(haveProduct ? QStringLiteral("Version") : QStringLiteral("Product"));
        return false;
    }
    if (!out.package.present() && out.debs.empty()) {
        why = QStringLiteral("the manifest names no release file");
        return false;
    }
    return true;
}

}  // namespace quendra::update
