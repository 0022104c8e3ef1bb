#pragma once
// How the file preview shows content: a picture when a picture reader decodes it, text when it
// decodes as UTF-8 (or UTF-16 with a byte-order mark, or the ANSI code page) with few control
// bytes, otherwise a hex dump. Needs Qt's picture readers but no window.
#include <QImage>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace quendra::app {

enum class PreviewKind { Picture, Text, Hex };

// picture receives the decoded picture of the Picture kind, text the decoded text of the Text kind.
PreviewKind ClassifyPreview(const uint8_t* data, size_t length, QImage* picture = nullptr, QString* text = nullptr);

}  // namespace quendra::app
