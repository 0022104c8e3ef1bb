#pragma once
// Small looping busy animation of the progress window. The frames are drawn in code; a timer
// on the UI thread steps them, and stops with the widget.
#include <QTimer>
#include <QWidget>

namespace quendra::app {

class CPictureEx final : public QWidget {
    Q_OBJECT
public:
    explicit CPictureEx(QWidget* parent = nullptr);
    static constexpr int kFrames = 12;
    int frame() const { return m_frame; }
    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer m_timer;
    int m_frame = 0;
};

}  // namespace quendra::app
