// The update server's version file over arbitrary bytes: the profile sections and keys, the
// byte-order marks, the decimal value, and the text the dialogs make of it. The product id is
// the program's own (3) for inputs of odd length, else 7, so both a match and a miss are reached.
#include <cstddef>
#include <cstdint>

#include <QByteArray>

#include "update/VersionFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quendra::update;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const uint32_t version = ParseVersionFile(bytes, size % 2 ? 3 : 7);
    (void)CaptionedVersion(version);
    return 0;
}
