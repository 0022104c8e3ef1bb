#include "app/CQuendraCtrlCtrl.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QSignalBlocker>

#include "app/QuendraIcons.h"

namespace quendra::app {

namespace {
constexpr int kImageRole = Qt::UserRole + 1;

// Check changes made by the control itself go out as one repaint: the view looks every
// changed item up by a walk over its rows, so a notice per item is quadratic in a long list.
class QuietChecks {
public:
    explicit QuietChecks(QTreeWidget* view) : m_blocker(view->model()), m_viewport(view->viewport()) {}
    ~QuietChecks() { m_viewport->update(); }

private:
    QSignalBlocker m_blocker;
    QWidget* m_viewport;
};
}

CQuendraCtrlCtrl::CQuendraCtrlCtrl(QWidget* parent) : QTreeWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setStretchLastSection(false);
    // Text, colour and icon changes raise the same change notice as a click on the box; only a
    // change of the check state is one.
    connect(model(), &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& first, const QModelIndex& last, const QList<int>& roles) {
                if (first == last && roles.contains(Qt::CheckStateRole)) onItemChanged(itemFromIndex(first), first.column());
            });
}

void CQuendraCtrlCtrl::setColumns(const std::vector<ColumnSpec>& columns) {
    m_columns = columns;
    QStringList titles;
    for (const auto& c : columns) titles << c.title;
    setColumnCount(int(columns.size()));
    setHeaderLabels(titles);
    for (int i = 0; i < int(columns.size()); ++i) {
        // A hidden column still stores its text, so callers can read it back from the item.
        setColumnHidden(i, columns[size_t(i)].fraction <= 0);
        header()->setSectionResizeMode(i, columns[size_t(i)].resizable ? QHeaderView::Interactive : QHeaderView::Fixed);
        if (columns[size_t(i)].initialWidth > 0) setColumnWidth(i, columns[size_t(i)].initialWidth);
    }
    layoutColumns();
}

void CQuendraCtrlCtrl::layoutColumns() {
    int width = viewport()->width();
    // Before the view has a width, the initial widths from setColumns stay in force.
    if (width <= 0) return;
    // Widths are cut to whole pixels: a 500 pixel view with shares 1/3 and four times 1/6 gives
    // 166 + 4 * 83 = 498, never more than the view.
    for (int i = 0; i < int(m_columns.size()); ++i)
        if (m_columns[size_t(i)].fraction > 0) setColumnWidth(i, int(width * m_columns[size_t(i)].fraction));
}

void CQuendraCtrlCtrl::resizeEvent(QResizeEvent* event) {
    QTreeWidget::resizeEvent(event);
    // This also replaces widths the operator dragged, since the shares are applied afresh on each
    // resize.
    layoutColumns();
}

void CQuendraCtrlCtrl::mouseReleaseEvent(QMouseEvent* event) {
    // The base class goes first, so a listener finds the check state that this release has
    // produced.
    QTreeWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) emit leftButtonReleased();
}

CQuendraCtrlItem* CQuendraCtrlCtrl::insertItem(CQuendraCtrlItem* parent, const QStringList& texts, Insert where,
                                               int image, const QColor& colour) {
    int siblings = parent ? parent->childCount() : topLevelItemCount();
    int at = siblings;
    if (where == Insert::Sorted) {
        for (int i = 0; i < siblings; ++i) {
            QTreeWidgetItem* s = parent ? parent->child(i) : topLevelItem(i);
            if (QString::compare(texts.value(0), s->text(0), Qt::CaseInsensitive) < 0) {
                at = i;
                break;
            }
        }
    }
    CQuendraCtrlItem* item = makeItem(parent, texts, image, colour);
    if (parent) parent->insertChild(at, item);
    else insertTopLevelItem(at, item);
    return item;
}

CQuendraCtrlItem* CQuendraCtrlCtrl::makeItem(const CQuendraCtrlItem* parent, const QStringList& texts, int image,
                                             const QColor& colour) const {
    auto* item = new CQuendraCtrlItem;
    // An empty text reads back the same whether set or not.
    for (int i = 0; i < texts.size(); ++i)
        if (!texts[i].isEmpty()) item->setText(i, texts[i]);
    // Everything is set before the item joins the tree, so no change signal is raised. The new
    // item takes its parent's full check, which leaves every parent's state as it was.
    if (m_checkBoxes) {
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        bool parentChecked = parent && parent->checkState(0) == Qt::Checked;
        item->setCheckState(0, parentChecked ? Qt::Checked : Qt::Unchecked);
    }
    item->setData(0, kImageRole, image);
    if (image >= 0) item->setIcon(0, TreeImage(image));
    if (colour.isValid())
        for (int i = 0; i < columnCount(); ++i) item->setForeground(i, colour);
    return item;
}

void CQuendraCtrlCtrl::appendItems(CQuendraCtrlItem* parent, const QList<CQuendraCtrlItem*>& items) {
    if (items.isEmpty()) return;
    if (parent) parent->addChildren(items);
    else addTopLevelItems(items);
}

void CQuendraCtrlCtrl::setItemColour(CQuendraCtrlItem* item, const QColor& colour) {
    if (!item) return;
    for (int i = 0; i < columnCount(); ++i) item->setForeground(i, colour);
}

void CQuendraCtrlCtrl::setItemImage(CQuendraCtrlItem* item, int image) {
    if (!item) return;
    item->setData(0, kImageRole, image);
    item->setIcon(0, image >= 0 ? TreeImage(image) : QIcon());
}

int CQuendraCtrlCtrl::itemImage(const CQuendraCtrlItem* item) const {
    if (!item) return -1;
    QVariant v = item->data(0, kImageRole);
    return v.isValid() ? v.toInt() : -1;
}

int CQuendraCtrlCtrl::checkState(const CQuendraCtrlItem* item) const {
    if (!item) return 0;
    switch (item->checkState(0)) {
    case Qt::Checked: return 1;
    case Qt::PartiallyChecked: return 2;
    default: return 0;
    }
}

void CQuendraCtrlCtrl::setSubtree(CQuendraCtrlItem* item, Qt::CheckState state) {
    item->setCheckState(0, state);
    for (int i = 0; i < item->childCount(); ++i) setSubtree(item->child(i), state);
}

void CQuendraCtrlCtrl::updateParents(CQuendraCtrlItem* item) {
    QuietChecks quiet(this);
    m_inCheckUpdate = true;
    for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) {
        int checked = 0, partly = 0;
        for (int i = 0; i < p->childCount(); ++i) {
            Qt::CheckState s = p->child(i)->checkState(0);
            if (s == Qt::Checked) ++checked;
            else if (s == Qt::PartiallyChecked) ++partly;
        }
        Qt::CheckState state = checked == p->childCount() ? Qt::Checked
                               : (checked > 0 || partly > 0) ? Qt::PartiallyChecked
                                                             : Qt::Unchecked;
        if (p->checkState(0) == state) break;
        p->setCheckState(0, state);
    }
    m_inCheckUpdate = false;
}

void CQuendraCtrlCtrl::setCheck(CQuendraCtrlItem* item, bool checked) {
    if (!item || !m_checkBoxes) return;
    QuietChecks quiet(this);
    m_inCheckUpdate = true;
    setSubtree(item, checked ? Qt::Checked : Qt::Unchecked);
    m_inCheckUpdate = false;
    updateParents(item);
}

void CQuendraCtrlCtrl::setAllChecks(bool checked) {
    if (!m_checkBoxes) return;
    QuietChecks quiet(this);
    m_inCheckUpdate = true;
    for (int i = 0; i < topLevelItemCount(); ++i) setSubtree(topLevelItem(i), checked ? Qt::Checked : Qt::Unchecked);
    m_inCheckUpdate = false;
}

void CQuendraCtrlCtrl::onItemChanged(QTreeWidgetItem* item, int column) {
    if (!item || m_inCheckUpdate || column != 0 || !m_checkBoxes) return;
    Qt::CheckState s = item->checkState(0);
    // The operator clicked a box: a partly checked item becomes checked, the state goes down to
    // every child and up to every parent.
    setCheck(item, s != Qt::Unchecked);
}

CQuendraCtrlItem* CQuendraCtrlCtrl::selectedItem() const {
    QList<QTreeWidgetItem*> items = selectedItems();
    return items.isEmpty() ? nullptr : items.first();
}

void CQuendraCtrlCtrl::selectItem(CQuendraCtrlItem* item) {
    if (!item) {
        clearSelection();
        return;
    }
    setCurrentItem(item);
    item->setSelected(true);
}

void CQuendraCtrlCtrl::deleteItem(CQuendraCtrlItem* item) {
    if (!item) return;
    // The parent must be read before the delete, which destroys the item.
    QTreeWidgetItem* parent = item->parent();
    delete item;
    // Any remaining child serves as the starting point, as updateParents counts all its siblings.
    // A parent left without children keeps its last state.
    if (m_checkBoxes && parent && parent->childCount() > 0) updateParents(parent->child(0));
}

void CQuendraCtrlCtrl::deleteAllItems() { clear(); }

}  // namespace quendra::app
