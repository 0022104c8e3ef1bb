// The RAID form in the properties pane: creating and binding the record, adding members from
// the device tree, the parameter panel, the grid and its keys, the member menu, save and load,
// and a RAID5 with one member missing submitted, analysed and saved in the window.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/CChildFrame.h"
#include "app/CExpandDlg.h"
#include "app/CFileSaveDlg.h"
#include "app/CPropertiesWnd.h"
#include "app/CQuendraLeftTreeCtrl.h"
#include "app/CRaidFormDlg.h"
#include "app/CommandIds.h"
#include "support/RaidStriper.h"
#include "support/TestSupport.h"
#include "tests/app/AppTestSupport.h"

namespace quendra::app::test {
namespace {

namespace fs = std::filesystem;

// Drives the RAID form through its own widgets and reads the result back as text. A whole grid
// becomes one string, cells joined by spaces and rows by " / ", so a layout is compared in one
// step; a cell without an item counts as empty text. The first test takes one form through a chain
// of states, each built on the one before, so its steps can't be reordered. The second stripes a
// real file system over image files, then creates the RAID, adds the members, sets the parameters
// and submits, and goes on to analysis and saving in the partition window.
QString GridText(CLeftDlg* grid) {
    QStringList rows;
    QTableWidget* t = grid->table();
    for (int r = 0; r < t->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < t->columnCount(); ++c) cells << (t->item(r, c) ? t->item(r, c)->text() : QString());
        rows << cells.join(' ');
    }
    return rows.join(" / ");
}

// Compares the whole first column and returns the first match, or null when there is none, which
// the tests also use to check that an item is gone.
QTreeWidgetItem* TopItem(CQuendraLeftTreeCtrl* tree, const QString& text) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == text) return tree->topLevelItem(i);
    return nullptr;
}

TEST(RaidForm, ControlsGridKeysMenuAndConfigurationFiles) {
    // The sizes differ so that a member row can be tied to its disk: row 2 must show 3000, the
    // size of sdc.
    auto frame = MakeFrame({FakeDisk("sda", 1000), FakeDisk("sdb", 2000), FakeDisk("sdc", 3000), FakeDisk("sdd", 4000)});
    ASSERT_TRUE(frame);
    CRaidFormDlg* form = frame->propertiesWnd()->raidFormDlg();
    ASSERT_NE(form, nullptr);
    CRightDlg* panel = form->parameterPanel();
    EXPECT_EQ(panel->typeCombo()->currentText(), "RAID0");
    EXPECT_EQ(panel->rotationCombo()->currentText(), "左同步");
    EXPECT_EQ(panel->blockCombo()->count(), 17);
    EXPECT_EQ(panel->blockCombo()->currentText(), "64 KB");
    EXPECT_EQ(panel->blockCombo()->itemText(16), "32 MB");
    EXPECT_EQ(panel->offsetEdit()->text(), "0");
    EXPECT_EQ(panel->hpEdit()->text(), "16");

    // Submitting before "创建RAID" is refused.
    form->submitButton()->click();
    EXPECT_EQ(CountText(frame->outputWnd(), "请先创建RAID"), 1);

    // "增加到RAID" on each disk of the tree; a RAID item itself cannot be added.
    CQuendraLeftTreeCtrl* tree = frame->deviceTree();
    // The order of adding becomes the order of the member rows, and so of the grid's columns.
    for (int i = 0; i < 4; ++i) {
        tree->selectItem(tree->topLevelItem(i));
        tree->onCommand(ID_CTX_ADD_TO_RAID);
    }
    CFirstDlg* members = form->memberList();
    ASSERT_EQ(members->count(), 4);
    EXPECT_EQ(members->list()->item(2, 0)->text(), "ATA QUENDRA sdc0");
    EXPECT_EQ(members->list()->item(2, 1)->text(), "/dev/sdc");
    EXPECT_EQ(members->list()->item(2, 2)->text(), "SN-sdc");
    EXPECT_EQ(members->list()->item(2, 4)->text(), "3000");
    // RAID0 has no parity, so the numbers simply run across the four members, row after row.
    EXPECT_EQ(GridText(form->gridView()), "0 1 2 3 / 4 5 6 7 / 8 9 10 11 / 12 13 14 15");

    panel->typeCombo()->setCurrentIndex(2);
    // Index 2 is RAID5. Parity starts in the last column and moves left; data starts just after
    // the parity and wraps. In the second row P is in column 2, so 3 goes to column 3, and 4 and 5
    // follow in columns 0 and 1.
    EXPECT_EQ(GridText(form->gridView()), "0 1 2 P / 4 5 P 3 / 8 P 6 7 / P 9 10 11");
    panel->rotationCombo()->setCurrentIndex(3);
    // With this rotation parity starts in column 0 and moves right, and data fills the other
    // columns from the left without wrapping: the second row is 3, P, 4, 5.
    EXPECT_EQ(GridText(form->gridView()), "P 0 1 2 / 3 P 4 5 / 6 7 P 8 / 9 10 11 P");
    panel->typeCombo()->setCurrentIndex(4);
    panel->hpEdit()->setText("1");
    // With a value of 1 this type gives the same grid as the RAID5 above; with 2 the four rows
    // become eight.
    EXPECT_EQ(GridText(form->gridView()), "P 0 1 2 / 3 P 4 5 / 6 7 P 8 / 9 10 11 P");
    panel->hpEdit()->setText("2");
    EXPECT_EQ(form->gridView()->table()->rowCount(), 8);
    panel->typeCombo()->setCurrentIndex(2);
    panel->rotationCombo()->setCurrentIndex(0);
    // Changing the block size or offset keeps the grid (and its hand edits).
    form->gridView()->typeInto(0, 0, u'7');
    panel->blockCombo()->setCurrentIndex(3);
    panel->offsetEdit()->setText("4096");
    EXPECT_EQ(GridText(form->gridView()), "07 1 2 P / 4 5 P 3 / 8 P 6 7 / P 9 10 11");

    // Keys on the grid: digits build numbers of up to two, P and Q replace, others are ignored.
    QTableWidget* table = form->gridView()->table();
    table->setFocus();
    // The cell already holds two digits, so the 4 starts a new number instead of making "104". The
    // 2 then completes "42", and x changes nothing.
    table->setCurrentCell(3, 2);  // "10"
    QTest::keyClicks(table, "4");
    EXPECT_EQ(table->item(3, 2)->text(), "4");
    QTest::keyClicks(table, "2x");
    EXPECT_EQ(table->item(3, 2)->text(), "42");
    QTest::keyClicks(table, "Q");
    EXPECT_EQ(table->item(3, 2)->text(), "Q");
    // The 1 replaces the Q, and the lower-case p is ignored, so only the capital letter sets
    // parity.
    QTest::keyClicks(table, "1p");
    EXPECT_EQ(table->item(3, 2)->text(), "1");
    // The last row is now "P 9 1 11" and the first still begins with "07", so the saved form holds
    // cells that no parameter choice would produce.
    const QString edited = GridText(form->gridView());

    // Save and load: parameters and cells come back, the members stay as they are.
    quendra::test::TempDir dir;
    const QString path = QString::fromStdString((dir / "form.qxd").string());
    // Both callbacks stand in for the file dialogs and return the same path, so load() reads what
    // save() wrote.
    form->pickSavePath = [&] { return path; };
    form->pickLoadPath = [&] { return path; };
    form->save();
    ASSERT_TRUE(fs::exists(dir / "form.qxd"));
    // The type and offset are moved away from the saved values first; otherwise the checks after
    // load() would pass even if nothing was read.
    panel->typeCombo()->setCurrentIndex(3);
    panel->offsetEdit()->setText("0");
    form->load();
    EXPECT_EQ(GridText(form->gridView()), edited);
    EXPECT_EQ(panel->typeCombo()->currentIndex(), 2);
    EXPECT_EQ(panel->blockCombo()->currentIndex(), 3);
    EXPECT_EQ(panel->offsetEdit()->text(), "4096");
    EXPECT_EQ(members->count(), 4);

    // The member menu: move the first selected row, with its check mark, then delete.
    members->setMissing(1, true);
    // The mark goes on sdb in row 1. After the move it must be in row 0 and no longer in row 1,
    // which shows that it belongs to the member and not to the position.
    members->list()->selectRow(1);
    members->moveUp();
    EXPECT_EQ(members->list()->item(0, 1)->text(), "/dev/sdb");
    EXPECT_TRUE(members->missing(0));
    EXPECT_FALSE(members->missing(1));
    members->moveUp();  // the top row stays
    EXPECT_EQ(members->list()->item(0, 1)->text(), "/dev/sdb");
    members->list()->selectRow(3);
    members->moveDown();  // the last row stays
    EXPECT_EQ(members->list()->item(3, 1)->text(), "/dev/sdd");
    // The caller owns the menu that buildMenu() returns, so it is held in a unique_ptr and its
    // actions are read without opening it.
    std::unique_ptr<QMenu> menu(members->buildMenu());
    QStringList items;
    for (QAction* a : menu->actions()) items << a->text();
    EXPECT_EQ(items, (QStringList{"删除", "上移", "下移"}));
    members->list()->clearSelection();
    // Select without Clear adds to the selection, so rows 0 and 2 end up selected together. The
    // list is sdb, sda, sdc, sdd at this point; removing both must leave sda and sdd, which fails
    // if the second removal uses an index shifted by the first.
    members->list()->selectionModel()->select(members->list()->model()->index(0, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    members->list()->selectionModel()->select(members->list()->model()->index(2, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    members->deleteSelected();
    ASSERT_EQ(members->count(), 2);
    EXPECT_EQ(members->list()->item(0, 1)->text(), "/dev/sda");
    EXPECT_EQ(members->list()->item(1, 1)->text(), "/dev/sdd");
    EXPECT_EQ(form->gridView()->table()->columnCount(), 2);  // RAID5 with two members: unassigned
    EXPECT_EQ(GridText(form->gridView()), "D D / D D");
}

// A RAID5 of four image files (left-synchronous, 64 KiB) holding Ext4, one member marked
// missing: submitted through the form, its partition analysed and a folder saved byte for byte.
TEST(RaidForm, ARaidWithAMissingMemberIsAnalysedAndSavedInTheWindow) {
    if (!quendra::test::RequireTool("mke2fs")) return;
    quendra::test::TempDir dir;
    const fs::path src = dir / "src";
    fs::create_directories(src / "docs");
    std::string big(900000, '\0');
    // Varying bytes make a misplaced or wrongly rebuilt block visible in the final comparison. At
    // 900000 bytes the file needs at least 14 blocks of 64 KiB, and with three data blocks to a
    // row that is at least five rows.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 2654435761u) >> 13);
    quendra::test::WriteFileBytes(src / "docs" / "big.bin", big);
    quendra::test::WriteFileBytes(src / "docs" / "note.txt", "rebuilt from parity\n");
    const fs::path image = dir / "fs.img";
    // The -d option fills the new file system from the folder, so nothing has to be mounted.
    ASSERT_TRUE(quendra::test::MustRun(
        {"mke2fs", "-q", "-F", "-t", "ext4", "-b", "4096", "-d", src.string(), image.string(), "16M"}));
    quendra::test::StripeGeometry geometry;
    geometry.layout = quendra::test::StripeLayout::Raid5;
    geometry.members = 4;
    std::vector<fs::path> paths;
    QStringList images;
    for (int i = 0; i < 4; ++i) {
        // The position in this list is the member's place in the stripe, and the same order is
        // used when the images are added to the form.
        paths.push_back(dir / ("member" + std::to_string(i) + ".img"));
        images << QString::fromStdString(paths.back().string());
    }
    quendra::test::StripeImage(geometry, quendra::test::ReadFileBytes(image), paths);

    auto frame = MakeFrame();
    ASSERT_TRUE(frame);
    CQuendraLeftTreeCtrl* tree = frame->deviceTree();
    tree->openImagePaths(images);
    // Creates the record and binds the form to it; without a bound RAID the submit further down
    // would be refused.
    frame->onCommand(ID_CREATE_RAID);
    CRaidFormDlg* form = frame->propertiesWnd()->raidFormDlg();
    EXPECT_EQ(form->boundName(), "Virtual Raid0");
    ASSERT_NE(TopItem(tree, "Virtual Raid0"), nullptr);
    for (const QString& path : images) {
        tree->selectItem(TopItem(tree, path));
        tree->onCommand(ID_CTX_ADD_TO_RAID);
    }
    ASSERT_EQ(form->memberList()->count(), 4);
    // Only the type has to be set, as the form's default rotation and block size already match the
    // striped images. The type and the missing mark both have to be in place before the submit.
    form->parameterPanel()->typeCombo()->setCurrentIndex(2);
    form->memberList()->setMissing(2, true);
    form->submitButton()->click();

    QTreeWidgetItem* raid = TopItem(tree, "Virtual Raid0");
    ASSERT_NE(raid, nullptr);
    ASSERT_EQ(raid->childCount(), 1);
    EXPECT_EQ(raid->child(0)->text(2), "Ext4");

    // Set up before the double-click, because the modal dialog has to be answered while it is
    // open.
    OnModal<CExpandDlg>([](CExpandDlg* d) { d->okButton()->click(); });
    DoubleClick(tree, raid->child(0));
    const QString done = QStringLiteral("Virtual Raid0: %1 Analyse and Mount completed").arg(raid->child(0)->text(0));
    ASSERT_TRUE(WaitFor([&] { return CountText(frame->outputWnd(), done) == 1; }, 60000));
    ASSERT_TRUE(WaitIdle());
    CQuendraLeftTreeCtrl* window = frame->activeTree();
    ASSERT_NE(window, nullptr);
    QTreeWidgetItem* docs = Child(Child(window->topLevelItem(0), "Root"), "docs");
    ASSERT_NE(docs, nullptr);
    // Only this folder is checked, so the output should hold "docs" with its two files.
    window->setCheck(docs, true);
    quendra::test::TempDir out;
    const QString folder = QString::fromStdString(out.path().string());
    OnModal<CFileSaveDlg>([folder](CFileSaveDlg* d) {
        d->pathEdit()->setText(folder);
        d->accept();
    });
    window->onCommand(ID_SAVE_CHECKED);
    // The file can exist before its content is complete, so the wait also needs the busy counter
    // to be back at zero.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(out / "docs" / "note.txt") && g_bBusy.load() == 0; }, 60000));
    EXPECT_TRUE(WaitIdle());
    EXPECT_EQ(quendra::test::ReadFileBytes(out / "docs" / "big.bin"), big);
    EXPECT_EQ(quendra::test::ReadFileBytes(out / "docs" / "note.txt"), "rebuilt from parity\n");

    // Deleting the RAID lets go of the form: a submit asks for a RAID again.
    tree->selectItem(TopItem(tree, "Virtual Raid0"));
    tree->onCommand(ID_CTX_DELETE_ITEM);
    EXPECT_EQ(TopItem(tree, "Virtual Raid0"), nullptr);
    EXPECT_TRUE(form->boundName().empty());
    form->submitButton()->click();
    // A count of one means that the earlier submit, with a RAID bound, did not log this refusal.
    EXPECT_EQ(CountText(frame->outputWnd(), "请先创建RAID"), 1);
}

}  // namespace
}  // namespace quendra::app::test
