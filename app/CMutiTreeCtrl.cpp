/*
 * Keeps the check boxes of a tree consistent in both directions. A user's toggle reaches onChanged
 * through itemChanged and is handed to setState, which writes the new state down the subtree and
 * then recomputes each ancestor from its children. These writes raise itemChanged themselves, so
 * m_updating is set around them and onChanged returns at once while it is set.
 */
#include "app/CMutiTreeCtrl.h"

#include <QHeaderView>

namespace quendra::app {

namespace {
Qt::CheckState ToQt(CMutiTreeCtrl::State s) {
    return s == CMutiTreeCtrl::Checked ? Qt::Checked : s == CMutiTreeCtrl::Partly ? Qt::PartiallyChecked : Qt::Unchecked;
}
void SetDown(QTreeWidgetItem* item, Qt::CheckState s) {
    item->setCheckState(0, s);
    for (int i = 0; i < item->childCount(); ++i) SetDown(item->child(i), s);
}
}  // namespace

CMutiTreeCtrl::CMutiTreeCtrl(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(1);
    header()->hide();
    // The item view's own toggle is the rule wanted here: checked becomes unchecked, partly
    // checked and unchecked become checked, by click on the box and by the space bar.
    connect(this, &QTreeWidget::itemChanged, this, &CMutiTreeCtrl::onChanged);
}

QTreeWidgetItem* CMutiTreeCtrl::addItem(const QString& text, QTreeWidgetItem* parent) {
    // The old value is put back instead of false, so an update nested in another one keeps the
    // guard up.
    const bool was = m_updating;
    m_updating = true;
    auto* item = parent ? new QTreeWidgetItem(parent, {text}) : new QTreeWidgetItem(this, {text});
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Checked);
    m_updating = was;
    return item;
}

CMutiTreeCtrl::State CMutiTreeCtrl::state(const QTreeWidgetItem* item) {
    switch (item->checkState(0)) {
        case Qt::Checked: return Checked;
        case Qt::PartiallyChecked: return Partly;
        default: return Unchecked;
    }
}

void CMutiTreeCtrl::setState(QTreeWidgetItem* item, State s) {
    const bool was = m_updating;
    m_updating = true;
    SetDown(item, ToQt(s));
    updateAncestors(item);
    m_updating = was;
}

void CMutiTreeCtrl::setAll(State s) {
    const bool was = m_updating;
    m_updating = true;
    // No ancestor pass is needed, since every item ends up with the same state.
    for (int i = 0; i < topLevelItemCount(); ++i) SetDown(topLevelItem(i), ToQt(s));
    m_updating = was;
}

void CMutiTreeCtrl::onChanged(QTreeWidgetItem* item, int column) {
    if (m_updating || column != 0) return;
    setState(item, state(item) == Checked ? Checked : Unchecked);
}

void CMutiTreeCtrl::updateAncestors(QTreeWidgetItem* item) {
    for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) {
        State common = state(p->child(0));
        // Once common is Partly it stays so: children 3, 1, 3 turn it to Partly at the second, and
        // the third cannot bring Checked back.
        for (int i = 1; i < p->childCount(); ++i)
            if (state(p->child(i)) != common) common = Partly;
        p->setCheckState(0, ToQt(common));
    }
}

}  // namespace quendra::app
