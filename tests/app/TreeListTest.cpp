/*
 * Checks the check boxes, insertion order, hidden columns and colours of the tree list control,
 * without showing a window. The check tests build a small fixture tree, change one box through the
 * control or directly on the item, and read the resulting states back from parents and children. A
 * state is 0 for unchecked, 1 for checked and 2 for partly checked. The last test builds its own
 * control, since it needs a third column and children inserted in a chosen order.
 */
#include <gtest/gtest.h>

#include "app/CQuendraCtrlCtrl.h"

namespace quendra::app::test {
namespace {

// The tree is root with children a, b and c, where a has children a1 and a2. Two levels below root
// are needed to see a change climb through a middle item. The item pointers belong to the control,
// so they are valid as long as the fixture lives.
struct Tree {
    CQuendraCtrlCtrl ctrl;
    CQuendraCtrlItem* root;
    CQuendraCtrlItem* a;
    CQuendraCtrlItem* b;
    CQuendraCtrlItem* c;
    CQuendraCtrlItem* a1;
    CQuendraCtrlItem* a2;
    Tree() {
        ctrl.setCheckBoxes(true);
        ctrl.setColumns({{"name", 1.0, true, 100}, {"find", 0, false, 0}});
        root = ctrl.insertItem(nullptr, {"root"}, Insert::Append);
        a = ctrl.insertItem(root, {"a", "11"}, Insert::Append);
        b = ctrl.insertItem(root, {"b", "12"}, Insert::Append);
        c = ctrl.insertItem(root, {"c", "13"}, Insert::Append);
        a1 = ctrl.insertItem(a, {"a1"}, Insert::Append);
        a2 = ctrl.insertItem(a, {"a2"}, Insert::Append);
    }
};

// A parent is 1 when its children are all 1, 0 when they are all 0, and 2 otherwise. After a1 and
// a2 are checked, a is 1, but root stays 2 until b and c are checked as well.
TEST(TreeList, ParentsFollowTheirChildren) {
    Tree t;
    t.ctrl.setCheck(t.a1, true);
    EXPECT_EQ(t.ctrl.checkState(t.a), 2);
    EXPECT_EQ(t.ctrl.checkState(t.root), 2);
    t.ctrl.setCheck(t.a2, true);
    EXPECT_EQ(t.ctrl.checkState(t.a), 1);
    EXPECT_EQ(t.ctrl.checkState(t.root), 2);
    t.ctrl.setCheck(t.b, true);
    t.ctrl.setCheck(t.c, true);
    EXPECT_EQ(t.ctrl.checkState(t.root), 1);
    t.ctrl.setCheck(t.a1, false);
    EXPECT_EQ(t.ctrl.checkState(t.a), 2);
    EXPECT_EQ(t.ctrl.checkState(t.root), 2);
    t.ctrl.setCheck(t.a2, false);
    EXPECT_EQ(t.ctrl.checkState(t.a), 0);
    EXPECT_EQ(t.ctrl.checkState(t.root), 2);  // b and c still checked
}

TEST(TreeList, CheckingAParentChecksEverythingBelowAndNewChildrenInherit) {
    Tree t;
    t.ctrl.setCheck(t.root, true);
    for (auto* item : {t.root, t.a, t.b, t.c, t.a1, t.a2}) EXPECT_EQ(t.ctrl.checkState(item), 1);
    // Sub-directories inserted later under a checked folder are part of the checked set.
    CQuendraCtrlItem* late = t.ctrl.insertItem(t.a, {"a3"}, Insert::Append);
    EXPECT_EQ(t.ctrl.checkState(late), 1);
    EXPECT_EQ(t.ctrl.checkState(t.root), 1);
    // Unchecking a clears the late child too, while b and c stay checked, so root falls from 1 to
    // 2 and not to 0.
    t.ctrl.setCheck(t.a, false);
    EXPECT_EQ(t.ctrl.checkState(late), 0);
    EXPECT_EQ(t.ctrl.checkState(t.root), 2);
    t.ctrl.setAllChecks(false);
    EXPECT_EQ(t.ctrl.checkState(t.root), 0);
    EXPECT_EQ(t.ctrl.checkState(t.b), 0);
}

// The item is changed directly, past the control's setCheck, so the propagation has to come from
// the control's reaction to the change signal. It must run both down to a1 and a2 and up to root.
TEST(TreeList, AClickOnABoxPropagatesLikeSetCheck) {
    Tree t;
    // What the view does when the operator clicks a box.
    t.a->setCheckState(0, Qt::Checked);
    EXPECT_EQ(t.ctrl.checkState(t.a1), 1);
    EXPECT_EQ(t.ctrl.checkState(t.a2), 1);
    EXPECT_EQ(t.ctrl.checkState(t.root), 2);
    t.a1->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(t.ctrl.checkState(t.a), 2);
}

TEST(TreeList, ChangingTextOrColourOfAPartlyCheckedItemKeepsItsChecks) {
    Tree t;
    t.ctrl.setCheck(t.a1, true);
    ASSERT_EQ(t.ctrl.checkState(t.a), 2);
    // Both raise the same change signal as a click on the box; neither is one.
    t.ctrl.setItemColour(t.a, QColor(255, 0, 0));
    t.a->setText(2, "1");
    t.ctrl.setItemImage(t.a, 12);
    EXPECT_EQ(t.ctrl.checkState(t.a), 2);
    EXPECT_EQ(t.ctrl.checkState(t.a2), 0);
    // A click on a partly checked box checks everything below it.
    t.a->setCheckState(0, Qt::Checked);
    EXPECT_EQ(t.ctrl.checkState(t.a2), 1);
}

// Before Partition2 arrives the order is Partition1, Partition3, Found9. It lands in front of
// Partition3, and Found9 keeps the last place although it would sort first by name.
TEST(TreeList, SortedAndAppendedInsertionHiddenColumnsAndColours) {
    CQuendraCtrlCtrl ctrl;
    ctrl.setColumns({{"name", 0.5, true, 100}, {"find", 0, false, 0}, {"size", 0.5, true, 100}});
    auto* parent = ctrl.insertItem(nullptr, {"dev"}, Insert::Append, 13, QColor(0, 0, 60));
    ctrl.insertItem(parent, {"Partition3"}, Insert::Sorted);
    ctrl.insertItem(parent, {"Partition1"}, Insert::Sorted);
    ctrl.insertItem(parent, {"Found9"}, Insert::Append);
    ctrl.insertItem(parent, {"Partition2", "4096"}, Insert::Sorted, -1, QColor(255, 0, 0));
    QStringList order;
    for (int i = 0; i < parent->childCount(); ++i) order << parent->child(i)->text(0);
    // Sorted items find their place among all siblings; appended ones stay where they were put.
    EXPECT_EQ(order, (QStringList{"Partition1", "Partition2", "Partition3", "Found9"}));
    EXPECT_TRUE(ctrl.isColumnHidden(1));
    EXPECT_FALSE(ctrl.isColumnHidden(2));
    EXPECT_EQ(parent->child(1)->text(1), "4096");
    EXPECT_EQ(parent->child(1)->foreground(0).color(), QColor(255, 0, 0));
    // The colour passed at insertion reaches the other columns too, not just the name.
    EXPECT_EQ(parent->child(1)->foreground(2).color(), QColor(255, 0, 0));
    EXPECT_EQ(ctrl.itemImage(parent), 13);
    // Without an image argument an item reports -1, whereas the parent returns the 13 it was given
    // and has a real icon.
    EXPECT_EQ(ctrl.itemImage(parent->child(0)), -1);
    EXPECT_FALSE(parent->icon(0).isNull());
}

}  // namespace
}  // namespace quendra::app::test
