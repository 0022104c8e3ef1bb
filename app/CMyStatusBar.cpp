/*
 * Builds a status bar whose panes behave as links. Releasing the left button inside a pane emits
 * clicked with that pane's path, and the bar forwards it as linkClicked, so a listener needs one
 * connection for all three.
 */
#include "app/CMyStatusBar.h"

#include <QMouseEvent>

namespace quendra::app {

CMyLinkStatic::CMyLinkStatic(const QString& text, QString path, QWidget* parent)
    : QLabel(parent), m_path(std::move(path)) {
    setText(QStringLiteral("<a href=\"#\">%1</a>").arg(text.toHtmlEscaped()));
    // The anchor markup only gives the look of a link; the click itself is detected in
    // mouseReleaseEvent.
    setTextInteractionFlags(Qt::NoTextInteraction);
    setCursor(Qt::PointingHandCursor);
    setContentsMargins(2, 0, 2, 0);
}

void CMyLinkStatic::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked(m_path);
}

CMyStatusBar::CMyStatusBar(QWidget* parent) : QStatusBar(parent) {
    // The paths take the product id; an empty path is the vendor's home page.
    const QString texts[3] = {QStringLiteral("联系我们: 技术支持与数据恢复咨询"), QStringLiteral("服务: 专业数据恢复服务"),
                              QStringLiteral("访问主页")};
    // The %1 is still in the path when linkClicked carries it, so the receiver fills in the id.
    const QString paths[3] = {QStringLiteral("/contact/?id=%1"), QStringLiteral("/service/?id=%1"), QString()};
    const int stretch[3] = {3, 3, 2};
    for (int i = 0; i < 3; ++i) {
        m_links[i] = new CMyLinkStatic(texts[i], paths[i], this);
        addWidget(m_links[i], stretch[i]);
        connect(m_links[i], &CMyLinkStatic::clicked, this, &CMyStatusBar::linkClicked);
    }
}

}  // namespace quendra::app
