#include "app/CPropertiesWnd.h"

#include "app/CRaidFormDlg.h"

#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quendra::app {

namespace {
QWidget* Page(QWidget* parent, const QString& name) {
    auto* page = new QWidget(parent);
    page->setObjectName(name);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    return page;
}
}  // namespace

CPropertiesWnd::CPropertiesWnd(QWidget* parent)
    : QDockWidget(QStringLiteral("属性"), parent), m_stack(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("CPropertiesWnd"));
    // The RAID form and the filter settings fill these pages when their Parts land.
    m_raid = Page(m_stack, QStringLiteral("RaidForm"));
    m_filter = Page(m_stack, QStringLiteral("FilterSettings"));
    m_stack->addWidget(m_raid);
    m_stack->addWidget(m_filter);
    // Scrolled rather than imposing the forms' height on the window: the log pane below can
    // then be enlarged, and the window fits a small screen.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("propertiesScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(m_stack);
    setWidget(scroll);
}

void CPropertiesWnd::showRaidForm() {
    setWindowTitle(QStringLiteral("RAID配置"));
    m_stack->setCurrentWidget(m_raid);
}

void CPropertiesWnd::showFilterSettings() {
    setWindowTitle(QStringLiteral("文件属性设置"));
    m_stack->setCurrentWidget(m_filter);
}

void CPropertiesWnd::setRaidForm(CRaidFormDlg* form) {
    auto* layout = static_cast<QVBoxLayout*>(m_raid->layout());
    // The page's stretch gives way to the form.
    while (layout->count() > 0) delete layout->takeAt(0);
    layout->setContentsMargins(0, 0, 0, 0);
    form->setParent(m_raid);
    layout->addWidget(form);
    m_raidForm = form;
}

bool CPropertiesWnd::raidFormShown() const { return m_stack->currentWidget() == m_raid; }

}  // namespace quendra::app
