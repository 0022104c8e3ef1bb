#pragma once
// A small PNG for the viewer tests: a filled frame with a rectangle in its middle half.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>

namespace quendra::app::test {

inline QByteArray TestPng(QSize size, QColor background, QColor middle) {
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(image.rect(), background);
    p.fillRect(size.width() / 4, size.height() / 4, size.width() / 2, size.height() / 2, middle);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace quendra::app::test
