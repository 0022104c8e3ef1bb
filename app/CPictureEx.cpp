/*
 * Draws a ring of twelve dots whose dark head moves one place per timer tick, about 1.1 seconds a
 * turn; the show and hide events start and stop the timer.
 */
#include "app/CPictureEx.h"

#include <QPainter>

#include <cmath>

namespace quendra::app {

namespace {
constexpr int kFrameDelayMs = 90;
}

CPictureEx::CPictureEx(QWidget* parent) : QWidget(parent) {
    setFixedSize(32, 32);
    m_timer.setInterval(kFrameDelayMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_frame = (m_frame + 1) % kFrames;
        update();
    });
}

void CPictureEx::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPointF centre(width() / 2.0, height() / 2.0);
    double radius = std::min(width(), height()) / 2.0 - 4;
    for (int i = 0; i < kFrames; ++i) {
        // The dot at the current frame is darkest; the trail fades behind it.
        int age = (m_frame - i + kFrames) % kFrames;
        // Age runs from 0 to 11, so shade runs from 40 to 216 and the colour channels stay below
        // 255. At frame 0, dot 11 has age 1 and shade 56.
        int shade = 40 + age * 16;
        p.setBrush(QColor(shade / 3, shade / 2 + 40, 200));
        p.setPen(Qt::NoPen);
        double angle = 2 * M_PI * i / kFrames;
        QPointF at = centre + QPointF(std::cos(angle) * radius, std::sin(angle) * radius);
        double dot = age == 0 ? 3.5 : 2.5;
        p.drawEllipse(at, dot, dot);
    }
}

void CPictureEx::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_timer.start();
}

void CPictureEx::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // m_frame is left alone, so the next show resumes at the same dot.
    m_timer.stop();
}

}  // namespace quendra::app
