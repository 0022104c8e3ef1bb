#pragma once
// The tree-list control the panes derive from: items in a tree with one text per column,
// per-item text colour, an image index, check states 0/1/2 (2 = some children checked) with
// parents following their children, sorted or appended insertion, and hidden columns that
// carry data (entry handles) beside what is shown.
#include <QColor>
#include <QStringList>
#include <QTreeWidget>

#include <vector>

namespace quendra::app {

using CQuendraCtrlItem = QTreeWidgetItem;

enum class Insert { Sorted, Append };

struct ColumnSpec {
    QString title;
    double fraction = 0;  // share of the view width; 0 = a hidden column
    bool resizable = true;
    int initialWidth = 0;  // used until the view has a width
};

class CQuendraCtrlCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CQuendraCtrlCtrl(QWidget* parent = nullptr);

    void setColumns(const std::vector<ColumnSpec>& columns);
    void setCheckBoxes(bool on) { m_checkBoxes = on; }

    // Inserts under parent (null: top level). Sorted insertion compares column-0 texts among the
    // siblings; appended items go to the end. Image -1 means none. A new item under a checked
    // parent starts checked, so that "checked" keeps meaning "everything below".
    CQuendraCtrlItem* insertItem(CQuendraCtrlItem* parent, const QStringList& texts, Insert where, int image = -1,
                                 const QColor& colour = QColor());
    // The same item, not yet in the tree (its check state taken from parent), for appendItems:
    // thousands of rows joining the view one by one cost a model update each.
    CQuendraCtrlItem* makeItem(const CQuendraCtrlItem* parent, const QStringList& texts, int image = -1,
                               const QColor& colour = QColor()) const;
    // Appends items made by makeItem under parent (null: top level) in one step.
    void appendItems(CQuendraCtrlItem* parent, const QList<CQuendraCtrlItem*>& items);
    void setItemColour(CQuendraCtrlItem* item, const QColor& colour);
    void setItemImage(CQuendraCtrlItem* item, int image);
    int itemImage(const CQuendraCtrlItem* item) const;

    // Check state 0 unchecked, 1 checked, 2 partly checked.
    int checkState(const CQuendraCtrlItem* item) const;
    // Sets an item and all below it, then brings every parent in line with its children.
    void setCheck(CQuendraCtrlItem* item, bool checked);
    void setAllChecks(bool checked);

    CQuendraCtrlItem* selectedItem() const;
    void selectItem(CQuendraCtrlItem* item);
    void deleteItem(CQuendraCtrlItem* item);
    void deleteAllItems();

signals:
    // Left button released over the control (the panes refresh on it).
    void leftButtonReleased();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void layoutColumns();

private:
    void onItemChanged(QTreeWidgetItem* item, int column);
    void setSubtree(CQuendraCtrlItem* item, Qt::CheckState state);
    void updateParents(CQuendraCtrlItem* item);

    std::vector<ColumnSpec> m_columns;
    bool m_checkBoxes = false;
    bool m_inCheckUpdate = false;
};

}  // namespace quendra::app
