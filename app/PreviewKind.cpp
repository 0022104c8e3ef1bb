#include "app/PreviewKind.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "platform/CodePage.h"

namespace quendra::app {

namespace {

// Enough to tell text from binary; more than a reader of a preview scrolls through.
constexpr size_t kSampleBytes = 64 * 1024;
constexpr size_t kTextShown = 4 * 1024 * 1024;

bool IsPictureFormat(const QByteArray& format) {
    static const QByteArray kFormats[] = {"jpeg", "jpg", "png", "gif", "bmp", "tif", "tiff", "webp"};
    return std::find(std::begin(kFormats), std::end(kFormats), format.toLower()) != std::end(kFormats);
}

// Control bytes other than tab, line feed, vertical tab, form feed, carriage return and escape.
bool FewControlBytes(std::string_view sample) {
    size_t controls = 0;
    for (unsigned char c : sample) {
        if (c == 0) return false;
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r' && c != 0x1B) ++controls;
        if (c == 0x7F) ++controls;
    }
    return controls * 100 <= sample.size();
}

// A sample cut inside a multi-byte sequence is still UTF-8.
bool SampleIsUtf8(std::string_view sample, bool cut) {
    if (IsValidUtf8(sample)) return true;
    if (!cut) return false;
    for (size_t drop = 1; drop <= 3 && drop < sample.size(); ++drop)
        if (IsValidUtf8(sample.substr(0, sample.size() - drop))) return true;
    return false;
}

QString DecodeUtf16(const uint8_t* data, size_t length, bool littleEndian) {
    QString out;
    out.reserve(int(length / 2));
    for (size_t i = 2; i + 1 < length; i += 2)
        out += QChar(littleEndian ? char16_t(data[i] | data[i + 1] << 8) : char16_t(data[i] << 8 | data[i + 1]));
    return out;
}

// libpng allocates a chunk's stated length before it reads it (a text chunk claiming 2 GB in a
// file of a few hundred bytes): the picture readers get the content only up to the first
// chunk that claims more bytes than follow it, ended there by an IEND chunk.
size_t PngReadableLength(const uint8_t* data, size_t length) {
    static const uint8_t kSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (length < sizeof kSignature || !std::equal(std::begin(kSignature), std::end(kSignature), data)) return length;
    size_t at = sizeof kSignature;
    while (at + 12 <= length) {
        const uint64_t n = uint64_t{data[at]} << 24 | uint64_t{data[at + 1]} << 16 | uint64_t{data[at + 2]} << 8 | data[at + 3];
        if (n + 12 > length - at) return at;
        at += static_cast<size_t>(n) + 12;
    }
    return length;
}

}  // namespace

PreviewKind ClassifyPreview(const uint8_t* data, size_t length, QImage* picture, QString* text) {
    if (length > 0) {
        const size_t readable = PngReadableLength(data, length);
        QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data),
                                                   qsizetype(std::min<size_t>(readable, std::numeric_limits<int>::max())));
        // Ended where the claim starts, the picture before it still decodes.
        if (readable < length) bytes.append("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
        QBuffer device(&bytes);
        device.open(QIODevice::ReadOnly);
        // The content decides, not the name: a deleted file's name may be generated or wrong.
        QImageReader reader(&device);
        reader.setDecideFormatFromContent(true);
        if (IsPictureFormat(reader.format())) {
            QImage image = reader.read();
            if (!image.isNull()) {
                if (picture) *picture = std::move(image);
                return PreviewKind::Picture;
            }
        }
    }
    size_t shown = std::min(length, kTextShown);
    std::string_view all(reinterpret_cast<const char*>(data), shown);
    if (length >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF))) {
        if (text) *text = DecodeUtf16(data, shown, data[0] == 0xFF);
        return PreviewKind::Text;
    }
    std::string_view sample = all.substr(0, std::min(shown, kSampleBytes));
    if (length == 0 || !FewControlBytes(sample)) return length == 0 ? PreviewKind::Text : PreviewKind::Hex;
    if (SampleIsUtf8(sample, sample.size() < length)) {
        if (text) *text = QString::fromUtf8(all.data(), qsizetype(all.size()));
        return PreviewKind::Text;
    }
    // A cut at the sample's end may split a double-byte character of the code page.
    std::string_view head = sample.size() < length ? sample.substr(0, sample.size() - 1) : sample;
    if (AnsiToUtf8(head).find("\xEF\xBF\xBD") == std::string::npos) {
        if (text) *text = QString::fromStdString(AnsiToUtf8(all));
        return PreviewKind::Text;
    }
    return PreviewKind::Hex;
}

}  // namespace quendra::app
