#pragma once
// One tab of the main window: a splitter with the left view (tree) and the right view.
#include <QWidget>

class QSplitter;

namespace quendra::app {

class CMainFrame;
class CQuendraLeftView;
class CQuendraRightView;

enum class WindowKind { Device = 0, Partition = 1 };

class CChildFrame final : public QWidget {
    Q_OBJECT
public:
    CChildFrame(CMainFrame& frame, WindowKind kind, QWidget* parent = nullptr);

    WindowKind kind() const { return m_kind; }
    CQuendraLeftView* leftView() const { return m_left; }
    CQuendraRightView* rightView() const { return m_right; }
    QSplitter* splitter() const { return m_splitter; }

private:
    WindowKind m_kind;
    QSplitter* m_splitter;
    CQuendraLeftView* m_left;
    CQuendraRightView* m_right;
};

}  // namespace quendra::app
