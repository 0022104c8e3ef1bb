/*
 * Builds one tab as a horizontal splitter with the tree view on the left and the content view on
 * the right, then links the two so that each side can reach the other.
 */
#include "app/CChildFrame.h"

#include <QSplitter>
#include <QVBoxLayout>

#include "app/CQuendraLeftTreeCtrl.h"
#include "app/CQuendraLeftView.h"
#include "app/CQuendraRightListCtrl.h"
#include "app/CQuendraRightView.h"

namespace quendra::app {

CChildFrame::CChildFrame(CMainFrame& frame, WindowKind kind, QWidget* parent)
    : QWidget(parent),
      m_kind(kind),
      m_splitter(new QSplitter(Qt::Horizontal, this)),
      m_left(new CQuendraLeftView(frame, kind, m_splitter)),
      m_right(new CQuendraRightView(kind, m_splitter)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_splitter);
    m_splitter->addWidget(m_left);
    m_splitter->addWidget(m_right);
    m_splitter->setSizes({400, 500});
    m_splitter->setChildrenCollapsible(false);
    m_left->tree()->setRightView(m_right);
    // fileList() can be null, depending on the right view; then just the link from the tree to the
    // view exists.
    if (m_right->fileList()) m_right->fileList()->setTree(m_left->tree());
}

}  // namespace quendra::app
