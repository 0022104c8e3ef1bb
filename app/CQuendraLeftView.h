#pragma once
#include <QWidget>

namespace quendra::app {

class CMainFrame;
class CQuendraLeftTreeCtrl;
enum class WindowKind;

// Left pane of a child window: the device tree or a directory tree.
class CQuendraLeftView final : public QWidget {
    Q_OBJECT
public:
    CQuendraLeftView(CMainFrame& frame, WindowKind kind, QWidget* parent = nullptr);
    CQuendraLeftTreeCtrl* tree() const { return m_tree; }
    QSize sizeHint() const override { return {400, 400}; }

private:
    CQuendraLeftTreeCtrl* m_tree;
};

}  // namespace quendra::app
