// "扫描文件" in the device window: the parameter dialog, the scan map filling while the scan runs,
// and the scanned copy of an Ext4 image whose root inode was zeroed, analysed by a double-click.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "app/CChildFrame.h"
#include "app/CDeviceScanCtrl.h"
#include "app/CExpandDlg.h"
#include "app/CFileTypeDlg.h"
#include "app/CQuendraLeftTreeCtrl.h"
#include "app/CQuendraRightView.h"
#include "app/CScanDlg.h"
#include "app/CScanParaDlg.h"
#include "app/CommandIds.h"
#include "support/TestSupport.h"
#include "tests/app/AppTestSupport.h"

namespace quendra::app::test {
namespace {

namespace fs = std::filesystem;

// Three tests that go from single widgets to the whole window. The first two drive the parameter
// dialog and the cell map alone, with callbacks standing in for the type dialog, the message box
// and the file chooser. The last builds and damages an image, scans it twice through the device
// tree and then opens the resulting copy. Its steps depend on their order: each scan must log its
// completion and the program go idle before the tree is read.
TEST(ScanParaDlg, FieldsFlagsAndThePathCheck) {
    PartitionRecord p = FakePartition("Partition0", 0, "Ext4", 1048576, 64ull << 20);
    CScanParaDlg d(p);
    EXPECT_EQ(d.windowTitle(), "扫描参数");
    EXPECT_EQ(d.startEdit()->text(), "Scanning from 1.0 MB");
    EXPECT_EQ(d.sizeEdit()->text(), "Scanning size 64.0 MB");
    EXPECT_TRUE(d.startEdit()->isReadOnly());
    EXPECT_FALSE(d.saveCheck()->isChecked());
    EXPECT_FALSE(d.pathEdit()->isEnabled());
    EXPECT_FALSE(d.browseButton()->isEnabled());
    EXPECT_FALSE(d.typesButton()->isEnabled());

    d.carveCheck()->setChecked(true);
    EXPECT_TRUE(d.typesButton()->isEnabled());
    EXPECT_EQ(d.parameters().flags, kScanCarveByType);
    // The type dialog's Cancel keeps the selection, its OK takes it.
    d.chooseFileTypes = [](FileTypeSelection& s) { s.set(FileType::PNG); return false; };
    // The callback adds PNG to its argument before returning false, so this proves that an edit
    // already made is dropped on Cancel.
    d.typesButton()->click();
    EXPECT_FALSE(d.parameters().fileTypes.any());
    d.chooseFileTypes = [](FileTypeSelection& s) { s.set(FileType::PNG); return true; };
    d.typesButton()->click();
    EXPECT_TRUE(d.parameters().fileTypes.selected(FileType::PNG));
    // Without a replacement the button shows the type dialog itself.
    d.chooseFileTypes = nullptr;
    // The handler is set up before the click, because the click runs the type dialog modally and
    // the checks below need it already closed.
    OnModal<CFileTypeDlg>([](CFileTypeDlg* t) {
        // PNG is still selected from the step above; clearing first leaves GIF as the one type,
        // which the whole-selection comparison below requires.
        t->selectNoneButton()->click();
        t->tree()->setCurrentItem(t->tree()->topLevelItem(0)->child(2));  // GIF
        QTest::keyClick(t->tree(), Qt::Key_Space);
        t->exactEndsBox()->setChecked(true);
        t->okButton()->click();
    });
    d.typesButton()->click();
    FileTypeSelection gif;
    gif.set(FileType::GIF);
    gif.exactEnds = true;
    EXPECT_EQ(d.parameters().fileTypes, gif);

    QStringList messages;
    d.showMessage = [&](const QString& m) { messages << m; };
    d.saveCheck()->setChecked(true);
    EXPECT_TRUE(d.pathEdit()->isEnabled());
    EXPECT_TRUE(d.browseButton()->isEnabled());
    d.show();
    // Saving is checked but the path is empty, so the dialog must stay open. Result 0 equals
    // QDialog::Rejected as well, so only the visibility check tells a refusal from a closed
    // dialog.
    d.scanButton()->click();
    EXPECT_EQ(messages, QStringList{"Please select correct path"});
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.result(), 0);
    d.chooseSavePath = [] { return QStringLiteral("/tmp/x.qxscn"); };
    d.browseButton()->click();
    EXPECT_EQ(d.pathEdit()->text(), "/tmp/x.qxscn");
    // Unchecking empties the path.
    d.saveCheck()->setChecked(false);
    EXPECT_TRUE(d.pathEdit()->text().isEmpty());
    d.saveCheck()->setChecked(true);
    d.pathEdit()->setText("/tmp/y.qxscn");
    d.scanButton()->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.parameters().savePath, "/tmp/y.qxscn");
    // The carve box has stayed checked since the start, so both flags are expected together.
    EXPECT_EQ(d.parameters().flags, kScanCarveByType | kScanSaveScanInfo);
}

TEST(DeviceScanCtrl, CellsImagesAndScrolling) {
    CDeviceScanCtrl map;
    // Room for four rows of ten 16-pixel cells beside the scroll bar. The later checks use the
    // column count the widget reports instead of assuming ten.
    map.resize(16 * 10 + map.scrollBar()->sizeHint().width(), 16 * 4);
    map.show();
    const int cols = map.columns();
    ASSERT_GT(cols, 1);
    EXPECT_EQ(map.expectedCount(), 1000u);
    EXPECT_EQ(map.currentCell(), -1);
    map.addCell(0, 0);
    map.addCell(1, 1);
    map.addCell(2, 2);
    map.addCell(3, 3);
    EXPECT_EQ(map.imageOf(3), 4);  // the current cell
    // Cell 9 was never added and still gives image 0, the same as a cell added with state 0.
    EXPECT_EQ((std::vector<int>{map.imageOf(0), map.imageOf(1), map.imageOf(2), map.imageOf(9)}),
              (std::vector<int>{0, 1, 2, 0}));
    map.addCell(4, 0);
    // Adding cell 4 moves the current mark there, so cell 3 goes from image 4 back to its own
    // state, 3.
    EXPECT_EQ(map.imageOf(3), 3);
    // One line is one row: the first visible cell advances by a full row of columns, while the
    // scroll bar counts rows and moves by 1.
    map.lineDown();
    EXPECT_EQ(map.firstVisible(), uint32_t(cols));
    EXPECT_EQ(map.scrollBar()->value(), 1);
    map.lineUp();
    EXPECT_EQ(map.firstVisible(), 0u);
    EXPECT_EQ(map.scrollBar()->value(), 0);
    // Already at the top; the index is unsigned, so another step up must stop at 0 and not wrap.
    map.lineUp();
    EXPECT_EQ(map.firstVisible(), 0u);
    QString shown;
    map.showMessage = [&](const QString& m) { shown = m; };
    // The point is (35, 19): 35 / 16 gives column 2 and 19 / 16 gives row 1, so the index is cols
    // + 2, or 12 with ten columns.
    QTest::mouseDClick(&map, Qt::LeftButton, Qt::NoModifier, QPoint(16 * 2 + 3, 16 + 3));
    EXPECT_EQ(shown, QString::number(cols + 2));
    map.reset();
    EXPECT_TRUE(map.cells().empty());
    EXPECT_EQ(map.currentCell(), -1);
}

TEST(PartitionScanWindow, ScanFilesFillsTheMapAndTheCopyAnalysesByTheScan) {
    quendra::test::TempDir tmp;
    ASSERT_TRUE(quendra::test::RequireTool("mke2fs") && quendra::test::RequireTool("debugfs"));
    fs::create_directories(tmp / "src/docs");
    quendra::test::WriteFileBytes(tmp / "src/docs/report.txt", std::string(20000, 'r'));
    quendra::test::WriteFileBytes(tmp / "src/top.txt", "top\n");
    const fs::path image = tmp / "disk.img";
    ASSERT_TRUE(quendra::test::MustRun(
        {"mke2fs", "-q", "-F", "-t", "ext4", "-b", "4096", "-d", (tmp / "src").string(), image.string(), "16M"}));
    // Zero the root directory's inode: the walk loses every name below it.
    quendra::test::RunResult imap = quendra::test::Run({"debugfs", "-R", "imap <2>", image.string()});
    std::smatch m;
    // debugfs prints where inode 2, the root, is stored: a decimal block number and a hex offset
    // inside that block.
    ASSERT_TRUE(std::regex_search(imap.out, m, std::regex("block (\\d+), offset (0x[0-9a-f]+)"))) << imap.out;
    std::string bytes = quendra::test::ReadFileBytes(image);
    // Block times the 4096-byte block size chosen above, plus the offset. Block 37 with offset
    // 0x100 would give 151552 + 256 = 151808.
    std::fill_n(bytes.begin() + std::stoll(m[1]) * 4096 + std::stoll(m[2], nullptr, 16), 256, '\0');
    quendra::test::WriteFileBytes(image, bytes);

    auto frame = MakeFrame();
    ASSERT_TRUE(frame);
    CQuendraLeftTreeCtrl* devices = frame->deviceTree();
    devices->openImagePaths({QString::fromStdString(image.string())});
    ASSERT_EQ(devices->topLevelItemCount(), 1);
    QTreeWidgetItem* disk = devices->topLevelItem(0);
    ASSERT_EQ(disk->childCount(), 1);
    const QString name = disk->text(0);

    // On the device item the command does nothing.
    devices->selectItem(disk);
    bool asked = false;
    // The comma expression records the call and returns false, so even a wrongly opened dialog
    // would not start a scan.
    devices->runScanParaDlg = [&](CScanParaDlg&) { return asked = true, false; };
    devices->onCommand(ID_CTX_SCAN_FILES);
    EXPECT_FALSE(asked);

    CScanDlg* scan = frame->deviceWindow()->rightView()->scanDialog();
    ASSERT_NE(scan, nullptr);
    for (int round = 0; round < 2; ++round) {
        // Looked up afresh each round, since a finished scan changes the disk's children.
        devices->selectItem(devices->topLevelItem(0)->child(0));
        devices->runScanParaDlg = [](CScanParaDlg& d) {
            d.scanButton()->click();
            return d.result() == QDialog::Accepted;
        };
        const QString done = QStringLiteral("Mount: %1 completed").arg(name);
        devices->onCommand(ID_CTX_SCAN_FILES);
        // The log keeps the lines of earlier rounds, so the expected count is 1 and then 2.
        ASSERT_TRUE(WaitFor([&] { return CountText(frame->outputWnd(), done) == round + 1; }, 60000));
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(frame->deviceWindow()->rightView()->tabs()->currentWidget(), scan);
        EXPECT_EQ(CountText(frame->outputWnd(), QStringLiteral("Scan: %1 completed").arg(name)), round + 1);
        // The cell before the first chunk, then the span of the whole 16 MiB: inodes and directories.
        EXPECT_EQ(scan->cellCount(), 2u);
        // Both rounds expect the same two cells, so the second scan must not add to the first
        // one's map.
        EXPECT_EQ(scan->map()->cells(), (std::map<uint32_t, uint8_t>{{0, 0}, {1, 3}}));
        // A rescan replaces the earlier copy: one copy in the tree either way.
        EXPECT_EQ(Children(devices->topLevelItem(0)), (QStringList{"Partition0", "Partition1"}));
    }

    QTreeWidgetItem* copy = devices->topLevelItem(0)->child(1);
    EXPECT_EQ(copy->foreground(0).color(), QColor(0, 200, 0));
    OnModal<CExpandDlg>([](CExpandDlg* d) { d->okButton()->click(); });
    DoubleClick(devices, copy);
    const QString analysed = QStringLiteral("%1: Partition1 Analyse and Mount completed").arg(name);
    ASSERT_TRUE(WaitFor([&] { return CountText(frame->outputWnd(), analysed) == 1; }, 60000));
    ASSERT_TRUE(WaitIdle());
    CQuendraLeftTreeCtrl* tree = frame->activeTree();
    ASSERT_NE(tree, nullptr);
    QTreeWidgetItem* top = tree->topLevelItem(0);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->text(0), "Partition1");
    QTreeWidgetItem* root = nullptr;
    // Root is found by its name, so other entries beside it do not matter.
    for (int i = 0; i < top->childCount(); ++i)
        if (top->child(i)->text(0) == "Root") root = top->child(i);
    ASSERT_NE(root, nullptr);
    // The point of the test: docs is listed under Root although the root inode that led to it was
    // zeroed.
    EXPECT_TRUE(Children(root).contains("docs")) << Children(root).join(",").toStdString();
}

}  // namespace
}  // namespace quendra::app::test
