#pragma once
// The signed release manifest (download/QuendraLinux.manifest, its Ed25519 signature in
// download/QuendraLinux.manifest.sig): what ties the release files to their product and
// version. Lines "Key=Value"; blank lines and lines starting with "#" are ignored:
//   Product=3
//   Version=306
//   Package=QuendraLinux.rar 1234567 <SHA-256 in hex>
//   Deb-amd64=quendra_3.06-1_amd64.deb 2345678 <SHA-256 in hex>
// Package is the archive an installation of its own folder is updated from; Deb-<architecture>
// the Debian package offered to installations the package manager owns.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>

namespace quendra::update {

inline constexpr qsizetype kMaxManifestBytes = 16 * 1024;
// Release files are downloaded and checked whole; nothing larger is one.
inline constexpr qint64 kMaxPackageBytes = qint64(1) << 30;

struct ManifestFile {
    QString name;        // one path segment below download/
    qint64 size = 0;     // exact length in bytes
    QByteArray sha256;   // 32 bytes
    bool present() const { return !name.isEmpty(); }
};

struct Manifest {
    uint32_t product = 0;
    uint32_t version = 0;
    ManifestFile package;
    std::map<QString, ManifestFile> debs;  // by Debian architecture
};

// Parses a manifest; false with the reason when a line is not "Key=Value", a key repeats,
// Product or Version is missing or not a positive decimal u32, a file entry is not
// "NAME SIZE SHA256" with a plain name (a .deb's ending in ".deb"), a size of 1 ... kMaxPackageBytes and 64 hex digits,
// no file is named, or the text is larger than kMaxManifestBytes. Unknown keys are ignored.
bool ParseManifest(const QByteArray& bytes, Manifest& out, QString& why);

}  // namespace quendra::update
