// The file preview's choice over arbitrary bytes: Qt's picture readers on the content, then
// the UTF-16, UTF-8 and code-page text tests and their decoding, as the preview window does.
#include <cstddef>
#include <cstdint>

#include "app/PreviewKind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QImage picture;
    QString text;
    quendra::app::ClassifyPreview(data, size, &picture, &text);
    return 0;
}
