#pragma once
// A tree with three-state check boxes: 1 unchecked, 2 partly checked, 3 checked. A click on an
// item's box or the space bar on the current item checks it (or unchecks it when it was
// checked); its descendants take the same state and every ancestor then shows its children's
// common state, or partly checked when they differ.
#include <QTreeWidget>

namespace quendra::app {

class CMutiTreeCtrl final : public QTreeWidget {
    Q_OBJECT
public:
    enum State : int { Unchecked = 1, Partly = 2, Checked = 3 };

    explicit CMutiTreeCtrl(QWidget* parent = nullptr);
    // A new checkable item (checked) under parent, or at top level when parent is null.
    QTreeWidgetItem* addItem(const QString& text, QTreeWidgetItem* parent = nullptr);

    static State state(const QTreeWidgetItem* item);
    // Sets item and its descendants, then brings the ancestors in line.
    void setState(QTreeWidgetItem* item, State state);
    void setAll(State state);

private:
    void onChanged(QTreeWidgetItem* item, int column);
    void updateAncestors(QTreeWidgetItem* item);
    bool m_updating = false;
};

}  // namespace quendra::app
