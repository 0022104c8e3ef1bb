// The signed release manifest's parser over arbitrary bytes: lines, keys, repeated keys, the
// numbers, the file entries (name, size, digest) and the size bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QString>

#include "update/Manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quendra::update;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    Manifest m;
    QString why;
    if (!ParseManifest(bytes, m, why)) return 0;
    // What the parser accepts is what the updater then trusts as names and sizes.
    auto plain = [](const ManifestFile& f) {
        if (!f.present()) return;
        if (f.name.contains('/') || f.name == "." || f.name == ".." || f.size < 1 || f.size > kMaxPackageBytes ||
            f.sha256.size() != 32)
            std::abort();
    };
    if (m.product == 0 || m.version == 0) std::abort();
    plain(m.package);
    for (const auto& [arch, deb] : m.debs) {
        plain(deb);
        if (!deb.name.endsWith(".deb")) std::abort();
    }
    return 0;
}
