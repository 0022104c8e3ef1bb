/*
 * Declares a label that reports a click together with its own path, and a bar that merges the
 * clicks of its labels into one signal.
 */
#pragma once
// Status bar with three link panes (3/8, 3/8, 2/8 of the width): contact, service, home page.
#include <QLabel>
#include <QStatusBar>

#include <functional>

namespace quendra::app {

class CMyLinkStatic final : public QLabel {
    Q_OBJECT
public:
    CMyLinkStatic(const QString& text, QString path, QWidget* parent = nullptr);
    const QString& path() const { return m_path; }

signals:
    void clicked(const QString& path);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_path;
};

class CMyStatusBar final : public QStatusBar {
    Q_OBJECT
public:
    explicit CMyStatusBar(QWidget* parent = nullptr);
    // index runs from 0 to 2, in the order contact, service, home page.
    CMyLinkStatic* link(int index) const { return m_links[index]; }

signals:
    void linkClicked(const QString& path);

private:
    CMyLinkStatic* m_links[3];
};

}  // namespace quendra::app
