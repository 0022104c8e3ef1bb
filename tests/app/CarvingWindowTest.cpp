// The file-type dialog and "文件类型提取" from the device tree, then the carved tree browsed and
// saved in a partition window.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/CChildFrame.h"
#include "app/CExpandDlg.h"
#include "app/CFileSaveDlg.h"
#include "app/CFileTypeDlg.h"
#include "app/CPartitionWindows.h"
#include "app/CQuendraLeftTreeCtrl.h"
#include "app/CQuendraRightListCtrl.h"
#include "app/CQuendraRightView.h"
#include "app/CommandIds.h"
#include "tests/app/AppTestSupport.h"

namespace quendra::app::test {
namespace {

// The steps share one dialog and build on each other: PNG is unchecked by key, its group is
// refilled by key, then emptied by mouse, and the buttons start over from there. The second and
// third dialogs rely on the first having been accepted, so reordering the blocks changes what the
// later checks mean.
TEST(FileTypeDlg, GroupsAllCheckedSpaceAndClicksFollowTheThreeStateRule) {
    CFileTypeDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), "文件类型");
    CMutiTreeCtrl* tree = dlg.tree();
    ASSERT_EQ(tree->topLevelItemCount(), 4);
    QStringList groups;
    for (int i = 0; i < 4; ++i) groups << tree->topLevelItem(i)->text(0);
    EXPECT_EQ(groups, (QStringList{"图片格式", "多媒体格式", "声音格式", "文档格式"}));
    // The order matters as well as the names, because later steps pick types by index: child 1 of
    // this group must be PNG.
    EXPECT_EQ(Children(tree->topLevelItem(0)), (QStringList{"JPG", "PNG", "GIF", "BMP", "TIF", "PSD", "HEIC-AVIF", "CR3", "WEBP", "ICO"}));
    EXPECT_EQ(Children(tree->topLevelItem(1)),
              (QStringList{"MOV", "RM", "AVI", "MPG", "SWF", "RMVB", "ASF", "MTS", "MP4", "MKV-WEBM"}));
    EXPECT_EQ(Children(tree->topLevelItem(2)), (QStringList{"WAV", "WMA", "3GP", "M4A", "FLAC", "MP3", "OGG"}));
    EXPECT_EQ(Children(tree->topLevelItem(3)), (QStringList{"DOC-XLS-PPT", "DOCX-XLSX-PPTX", "MDB", "RTF", "PDF", "RAR",
                                                         "ZIP", "ISO", "XML", "LNK", "CHM", "ODT-ODS-ODP", "EPUB",
                                                         "JAR-APK", "SQLITE", "7Z", "GZ", "XZ", "BZ2"}));
    // A group's state is checked apart from its types, so a group box that disagrees with its
    // children fails here even when all the types are right.
    for (int g = 0; g < 4; ++g) {
        EXPECT_EQ(CMutiTreeCtrl::state(tree->topLevelItem(g)), CMutiTreeCtrl::Checked);
        for (int i = 0; i < tree->topLevelItem(g)->childCount(); ++i)
            EXPECT_EQ(CMutiTreeCtrl::state(tree->topLevelItem(g)->child(i)), CMutiTreeCtrl::Checked);
    }
    // This holds only while no earlier dialog in the same process was accepted with the box
    // checked, since the state is carried over. The test ends by accepting it unchecked, so it can
    // run again in one process.
    EXPECT_FALSE(dlg.exactEndsBox()->isChecked());

    dlg.show();
    // The click further down is aimed at coordinates taken from the laid-out tree, so the window
    // has to be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QTreeWidgetItem* pictures = tree->topLevelItem(0);
    QTreeWidgetItem* png = pictures->child(1);
    // Space on a checked type unchecks it; its group is then partly checked.
    tree->setCurrentItem(png);
    QTest::keyClick(tree, Qt::Key_Space);
    EXPECT_EQ(CMutiTreeCtrl::state(png), CMutiTreeCtrl::Unchecked);
    EXPECT_EQ(CMutiTreeCtrl::state(pictures), CMutiTreeCtrl::Partly);
    // A partly checked group becomes checked with all its types.
    tree->setCurrentItem(pictures);
    QTest::keyClick(tree, Qt::Key_Space);
    EXPECT_EQ(CMutiTreeCtrl::state(pictures), CMutiTreeCtrl::Checked);
    EXPECT_EQ(CMutiTreeCtrl::state(png), CMutiTreeCtrl::Checked);
    // A click on the group's box unchecks the group and its types.
    QRect r = tree->visualItemRect(pictures);
    // Where the check box sits depends on the style, so the style is asked for it. Without
    // HasCheckIndicator the option describes an item that has no box, and there would be no place
    // to click.
    QStyleOptionViewItem opt;
    opt.rect = r;
    opt.features = QStyleOptionViewItem::HasCheckIndicator;
    QRect box = tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, tree);
    // The item's rectangle is in viewport coordinates, so the click goes to the viewport and not
    // to the tree widget.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
    EXPECT_EQ(CMutiTreeCtrl::state(pictures), CMutiTreeCtrl::Unchecked);
    EXPECT_EQ(CMutiTreeCtrl::state(pictures->child(5)), CMutiTreeCtrl::Unchecked);

    // The mouse click emptied the pictures group only; the other three are still checked, which
    // gives the button something to clear.
    dlg.selectNoneButton()->click();
    for (int g = 0; g < 4; ++g) EXPECT_EQ(CMutiTreeCtrl::state(tree->topLevelItem(g)), CMutiTreeCtrl::Unchecked);
    tree->setCurrentItem(png);
    QTest::keyClick(tree, Qt::Key_Space);
    tree->setCurrentItem(tree->topLevelItem(2));  // the sound group
    QTest::keyClick(tree, Qt::Key_Space);
    dlg.exactEndsBox()->setChecked(true);
    dlg.okButton()->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // One picture type plus the seven types of the sound group make eight. 3GP is listed under
    // sound, so it comes along with that group.
    FileTypeSelection want;
    for (FileType t : {FileType::PNG, FileType::WAV, FileType::WMA, FileType::ThreeGP, FileType::M4A, FileType::FLAC,
                       FileType::MP3, FileType::OGG})
        want.set(t);
    want.exactEnds = true;
    EXPECT_EQ(dlg.selection(), want);

    // The box keeps its last state from one dialog to the next.
    CFileTypeDlg again;
    EXPECT_TRUE(again.exactEndsBox()->isChecked());
    // Clearing first makes the next button prove that it fills an empty tree, not merely that the
    // dialog opened full.
    again.selectNoneButton()->click();
    again.selectAllButton()->click();
    again.exactEndsBox()->setChecked(false);
    again.okButton()->click();
    EXPECT_EQ(again.selection(), FileTypeSelection::All());
    CFileTypeDlg third;
    EXPECT_FALSE(third.exactEndsBox()->isChecked());
}

// Runs the whole path: build an image holding two pictures, carve it twice, mount the result in a
// partition window and save it, then compare the saved bytes with the originals. Without the
// convert tool it returns before any of this.
TEST(CarvingWindow, FileTypeCommandOnADeviceThenBrowseAndSaveTheCarvedTree) {
    if (!quendra::test::RequireTool("convert")) return;
    quendra::test::TempDir dir;
    const auto png = dir / "p.png", jpg = dir / "p.jpg";
    ASSERT_TRUE(quendra::test::MustRun({"convert", "-size", "64x48", "gradient:red-blue", png.string()}));
    ASSERT_TRUE(quendra::test::MustRun({"convert", png.string(), jpg.string()}));
    const std::string pngBytes = quendra::test::ReadFileBytes(png), jpgBytes = quendra::test::ReadFileBytes(jpg);
    std::string image(1 << 20, '\0');
    // Each replace swaps a run of zeros for the same number of bytes, so the image stays 1 MiB.
    // The PNG has to be smaller than 0x4000 bytes (16 KiB), or the JPG placed at 0x8000 would
    // overwrite its end.
    image.replace(0x4000, pngBytes.size(), pngBytes);
    image.replace(0x8000, jpgBytes.size(), jpgBytes);
    quendra::test::WriteFileBytes(dir / "carve.img", image);

    auto frame = MakeFrame();
    ASSERT_TRUE(frame);
    CQuendraLeftTreeCtrl* tree = frame->deviceTree();
    tree->openImagePaths({QString::fromStdString((dir / "carve.img").string())});
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    const QString device = tree->topLevelItem(0)->text(0);
    // The hook answers in place of the file-type dialog, so the command needs no modal handler
    // here.
    tree->pickFileTypes = [] {
        FileTypeSelection s = FileTypeSelection::All();
        s.exactEnds = true;
        return std::optional<FileTypeSelection>(s);
    };
    tree->selectItem(tree->topLevelItem(0));
    // The log keeps earlier records, so the size taken now is the index of the first row the
    // command adds.
    size_t before = Rows(frame->outputWnd()).size();
    tree->onCommand(ID_CTX_FILE_TYPE);
    const QString done = QStringLiteral("Scan file type: %1 completed").arg(device);
    // The log line shows that the scan has reported its end; waiting for idle and joining the
    // worker come after it, so the tree is read only once the work is over.
    ASSERT_TRUE(WaitFor([&] { return CountText(frame->outputWnd(), done) == 1; }, 30000));
    ASSERT_TRUE(WaitIdle());
    tree->joinWorker();
    auto rows = Rows(frame->outputWnd());
    ASSERT_EQ(rows.size(), before + 2);
    EXPECT_EQ(rows[before].title, "Scan FileType");
    EXPECT_EQ(rows[before].text, QStringLiteral("Scan file type: %1,please wait...").arg(device));

    QTreeWidgetItem* dev = tree->topLevelItem(0);
    // The whole image as one unknown partition (no table), then the pseudo partition.
    ASSERT_EQ(dev->childCount(), 2);
    QTreeWidgetItem* pseudo = dev->child(1);
    EXPECT_EQ(pseudo->text(1), "File Format");
    EXPECT_EQ(pseudo->text(2), "FILETYPE");

    // Carving again replaces the results instead of adding a second pseudo partition.
    tree->selectItem(dev);
    tree->onCommand(ID_CTX_FILE_TYPE);
    // The same text is logged by both runs, hence a count of 2 here; waiting for 1 would succeed
    // at once on the first run's record.
    ASSERT_TRUE(WaitFor([&] { return CountText(frame->outputWnd(), done) == 2; }, 30000));
    ASSERT_TRUE(WaitIdle());
    tree->joinWorker();
    ASSERT_EQ(tree->topLevelItem(0)->childCount(), 2);
    // The item is fetched again because the second carving replaced the results, and the earlier
    // pointer may belong to a removed item.
    pseudo = tree->topLevelItem(0)->child(1);

    // The handler is set up before the double click, because the dialog it answers opens during
    // the opening of the partition.
    OnModal<CExpandDlg>([](CExpandDlg* d) { d->okButton()->click(); });
    DoubleClick(tree, pseudo);
    const QString mounted = QStringLiteral("%1: %2 Analyse and Mount completed").arg(device, pseudo->text(0));
    ASSERT_TRUE(WaitFor([&] { return CountText(frame->outputWnd(), mounted) == 1; }, 30000));
    ASSERT_TRUE(WaitIdle());
    // From here on the active tree is the one in the partition window; the device tree keeps its
    // own variable.
    CQuendraLeftTreeCtrl* carved = frame->activeTree();
    ASSERT_NE(carved, nullptr);
    QTreeWidgetItem* root = Child(carved->topLevelItem(0), "Root");
    ASSERT_NE(root, nullptr);
    QStringList folders = Children(root);
    // Sorting leaves the order of the folders in the tree out of the check.
    folders.sort();
    EXPECT_EQ(folders, (QStringList{"JPG1", "PNG0"}));

    quendra::test::TempDir out;
    carved->setCheck(root, true);
    const QString folder = QString::fromStdString(out.path().string());
    OnModal<CFileSaveDlg>([folder](CFileSaveDlg* d) {
        d->pathEdit()->setText(folder);
        d->accept();
    });
    const QString saved = QStringLiteral("Save file: %1 completed").arg(pseudo->text(0));
    carved->onCommand(ID_SAVE_CHECKED);
    ASSERT_TRUE(WaitFor([&] { return CountText(frame->outputWnd(), saved) == 1; }, 30000));
    ASSERT_TRUE(WaitIdle());
    // Files are numbered from 0 within each folder. Comparing inside EXPECT_TRUE keeps the raw
    // picture bytes out of the failure message.
    EXPECT_TRUE(quendra::test::ReadFileBytes(out / "Root/PNG0/0.PNG") == pngBytes);
    EXPECT_TRUE(quendra::test::ReadFileBytes(out / "Root/JPG1/0.JPG") == jpgBytes);
}

}  // namespace
}  // namespace quendra::app::test
