/*
 * Fills the left pane with one tree, owned through Qt parenting, in a layout without margins; all
 * commands live in that tree.
 */
#include "app/CQuendraLeftView.h"

#include <QVBoxLayout>

#include "app/CQuendraLeftTreeCtrl.h"

namespace quendra::app {

CQuendraLeftView::CQuendraLeftView(CMainFrame& frame, WindowKind kind, QWidget* parent)
    : QWidget(parent), m_tree(new CQuendraLeftTreeCtrl(frame, kind, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tree);
}

}  // namespace quendra::app
