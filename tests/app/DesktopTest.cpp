// The window as a new user meets it: the log keeps its newest record in view and can be
// enlarged, a save that goes wrong ends with a summary box, the save progress shows the file,
// the bytes and the speed, and files opened from the desktop (.qxscn, .qxd) open in it.
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/CExpandDlg.h"
#include "app/CFileSaveDlg.h"
#include "app/CPartitionHub.h"
#include "app/CPartitionWindows.h"
#include "app/CPropertiesWnd.h"
#include "app/CQuendraLeftTreeCtrl.h"
#include "app/CQuendraLinuxApp.h"
#include "app/CQuendraRightListCtrl.h"
#include "app/CQuendraRightView.h"
#include "app/CChildFrame.h"
#include "app/CRaidFormDlg.h"
#include "app/CSaveFileProgessDlg.h"
#include "app/CommandIds.h"
#include "app/DiskEnumeration.h"
#include "support/TestSupport.h"
#include "tests/app/AppTestSupport.h"

namespace quendra::app::test {
namespace {

namespace fs = std::filesystem;

QMessageBox* SummaryBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->objectName() == "summaryBox")
            return box;
    return nullptr;
}

bool RowVisible(TFColorListCtrl* list, int row) {
    QRect rect = list->visualRect(list->model()->index(row, 0));
    return rect.isValid() && list->viewport()->rect().contains(rect);
}

TEST(Desktop, LogFollowsEachNewRecordAndCanBeEnlarged) {
    auto frame = MakeFrame();
    ASSERT_TRUE(frame);
    COutputWnd* out = frame->outputWnd();
    TFColorListCtrl* list = out->list();
    for (int i = 0; i < 60; ++i) frame->log(0, "Devices", QStringLiteral("record %1").arg(i));
    ASSERT_TRUE(WaitFor([&] { return RowVisible(list, 60); }, 3000))
        << list->model()->rowCount() << " rows; row 60 at " << list->visualRect(list->model()->index(60, 0)).y() << " h "
        << list->visualRect(list->model()->index(60, 0)).height() << " viewport " << list->viewport()->height()
        << " scroll " << list->verticalScrollBar()->value() << "/" << list->verticalScrollBar()->maximum()
        << " pane " << out->height() << " visible " << out->isVisible();
    EXPECT_FALSE(RowVisible(list, 1));
    // One more record later still comes into view by itself.
    frame->log(3, "error", "the last one");
    EXPECT_TRUE(WaitFor([&] { return RowVisible(list, 61); }, 3000));

    const int usual = out->height();
    QToolButton* enlarge = out->enlargeButton();
    ASSERT_NE(enlarge, nullptr);
    EXPECT_EQ(enlarge->text(), "放大");
    enlarge->click();
    ASSERT_TRUE(WaitFor([&] { return out->height() > frame->height() / 2; }, 3000))
        << out->height() << " props min " << frame->propertiesWnd()->minimumSizeHint().height() << " central min "
        << frame->centralWidget()->minimumSizeHint().height() << " central " << frame->centralWidget()->height()
        << " frame " << frame->height();
    EXPECT_TRUE(out->enlarged());
    EXPECT_EQ(enlarge->text(), "还原");
    EXPECT_TRUE(WaitFor([&] { return RowVisible(list, 61); }, 3000));
    enlarge->click();
    EXPECT_TRUE(WaitFor([&] { return std::abs(out->height() - usual) < 30; }, 3000)) << out->height() << " " << usual;
    EXPECT_EQ(out->windowTitle(), "输出");
}

// An Ext4 image with two files in docs, analysed in a partition window.
struct Analysed {
    std::unique_ptr<CMainFrame> frame;
    CQuendraLeftTreeCtrl* tree = nullptr;
    CQuendraRightListCtrl* list = nullptr;
    QString partition;
};

Analysed AnalyseExt4(const fs::path& dir) {
    Analysed a;
    fs::create_directories(dir / "src/docs");
    std::ofstream(dir / "src/docs/a.txt") << std::string(300000, 'a');
    std::ofstream(dir / "src/docs/b.txt") << "bbb\n";
    fs::path image = dir / "e.img";
    if (!quendra::test::RequireTool("mke2fs") ||
        !quendra::test::MustRun({"mke2fs", "-q", "-F", "-t", "ext4", "-d", (dir / "src").string(), image.string(), "8M"}))
        return a;
    a.frame = MakeFrame();
    CQuendraLeftTreeCtrl* devices = a.frame->deviceTree();
    devices->openImagePaths({QString::fromStdString(image.string())});
    if (devices->topLevelItemCount() != 1 || devices->topLevelItem(0)->childCount() != 1) return a;
    QTreeWidgetItem* part = devices->topLevelItem(0)->child(0);
    a.partition = part->text(0);
    devices->selectItem(part);
    OnModal<CExpandDlg>([](CExpandDlg* d) { d->okButton()->click(); });
    if (!CPartitionWindows::attach(*a.frame)->openPartition(part)) return a;
    QString done = QStringLiteral("%1: %2 Analyse and Mount completed").arg(devices->topLevelItem(0)->text(0), a.partition);
    if (!WaitFor([&] { return CountText(a.frame->outputWnd(), done) == 1; }, 60000)) return a;
    WaitIdle();
    a.tree = a.frame->activeTree();
    a.list = a.frame->activeChild()->rightView()->fileList();
    // docs, with its two files in the list.
    QTreeWidgetItem* top = a.tree->topLevelItem(0);
    for (int i = 0; top && i < top->childCount(); ++i)
        if (top->child(i)->text(0) == "Root")
            for (int j = 0; j < top->child(i)->childCount(); ++j)
                if (top->child(i)->child(j)->text(0) == "docs") a.tree->selectItem(top->child(i)->child(j));
    return a;
}

void CheckFiles(CQuendraRightListCtrl* list) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0).endsWith(".txt")) list->setCheck(list->topLevelItem(i), true);
}

// removeAfterChoice: the folder disappears once chosen, so every file fails to be created.
void Save(const Analysed& a, const fs::path& dest, bool skipSame, bool removeAfterChoice = false) {
    QString folder = QString::fromStdString(dest.string());
    OnModal<CFileSaveDlg>([folder, skipSame, removeAfterChoice, dest](CFileSaveDlg* d) {
        d->pathEdit()->setText(folder);
        if (skipSame) d->skipSameButton()->setChecked(true);
        d->accept();
        if (removeAfterChoice) fs::remove_all(dest);
    });
    a.tree->onCommand(ID_LIST_SAVE_CHECKED);
    EXPECT_TRUE(WaitIdle());
    a.tree->joinWorker();
    QCoreApplication::processEvents();
}

TEST(Desktop, SaveShowsItsFileBytesAndSpeedAndSumsUpFailures) {
    quendra::test::TempDir dir;
    Analysed a = AnalyseExt4(dir.path());
    ASSERT_TRUE(a.tree && a.list);
    ASSERT_GE(a.list->topLevelItemCount(), 2);

    // A whole save: no box; the window shows the last file and the bytes of the whole save.
    CheckFiles(a.list);
    fs::create_directories(dir / "out");
    Save(a, dir / "out", false);
    EXPECT_EQ(SummaryBox(), nullptr);
    EXPECT_EQ(fs::file_size(dir / "out/a.txt"), 300000u);
    CSaveFileProgessDlg* progress = CPartitionWindows::hubOf(a.tree)->saveProgress();
    EXPECT_TRUE(progress->currentFileText().startsWith(QString::fromStdString((dir / "out").string()) + "/"))
        << progress->currentFileText().toStdString();
    EXPECT_TRUE(progress->bytesText().startsWith("已保存 ")) << progress->bytesText().toStdString();
    // Every byte of both files, small ones included (the remaining time counts full pieces only).
    EXPECT_EQ(progress->bytesText(), "已保存 0.3 MB / 共 0.3 MB");
    // A picture of the window as the save left it, for review.
    progress->show();
    QDir().mkpath(QUENDRA_BINARY_DIR "/screenshots");
    EXPECT_TRUE(progress->grab().save(QUENDRA_BINARY_DIR "/screenshots/save-progress.png"));
    progress->hide();

    // Skipping what exists is what the operator asked for: no box either.
    CheckFiles(a.list);
    Save(a, dir / "out", true);
    EXPECT_EQ(SummaryBox(), nullptr);

    // The folder gone: nothing can be created, and the box says how many failed.
    fs::create_directories(dir / "vanishing");
    CheckFiles(a.list);
    Save(a, dir / "vanishing", false, true);
    ASSERT_TRUE(WaitFor([] { return SummaryBox() != nullptr; }, 3000));
    QMessageBox* box = SummaryBox();
    EXPECT_EQ(box->windowTitle(), "保存文件");
    EXPECT_TRUE(box->text().contains("已保存 0 个文件，失败 2 个，跳过 0 个")) << box->text().toStdString();
    EXPECT_TRUE(box->text().contains("错误 ")) << box->text().toStdString();
    EXPECT_FALSE(box->isModal());
    box->close();
}

TEST(Desktop, SummaryTexts) {
    SaveOutcome outcome;
    outcome.saved = 5;
    outcome.skipped = 1;
    EXPECT_EQ(SaveSummary({true, false, 0}, outcome), "");
    EXPECT_EQ(ScanSummary({true, false, 0}), "");
    QString stopped = SaveSummary({true, true, 0}, outcome);
    EXPECT_TRUE(stopped.startsWith("保存已停止。")) << stopped.toStdString();
    EXPECT_TRUE(stopped.contains("已保存 5 个文件，失败 0 个，跳过 1 个")) << stopped.toStdString();
    outcome.incomplete.push_back({"/o/x", "/o/x.partial", 10, false});
    EXPECT_TRUE(SaveSummary({true, true, 0}, outcome).contains("未保存完整的文件 1 个（保留为 .partial 的 1 个）"));
    EXPECT_TRUE(ScanSummary({true, true, 0}).startsWith("扫描已停止"));
    EXPECT_TRUE(ScanSummary({false, false, 2}).contains("错误 2 个"));
}

TEST(Desktop, DisksWithoutRightsAreNamedWithHowToGetThem) {
    EXPECT_EQ(DiskRightsWarning({}, false), "");
    QString text = DiskRightsWarning({"/dev/sda", "/dev/nvme0n1"}, false);
    EXPECT_TRUE(text.contains("/dev/sda, /dev/nvme0n1")) << text.toStdString();
    EXPECT_TRUE(text.contains("pkexec QuendraLinux")) << text.toStdString();
    // Root lacks no rights: telling it to get them would send the operator the wrong way.
    QString asRoot = DiskRightsWarning({"/dev/sda"}, true);
    EXPECT_TRUE(asRoot.contains("even to root")) << asRoot.toStdString();
    EXPECT_FALSE(asRoot.contains("pkexec"));
}

// Files given at start, as the desktop passes them: a RAID configuration fills the RAID form,
// scan information opens on the image its partitions name, an unknown device is explained.
TEST(Desktop, QxdAndQxscnNamedAtStartOpenInTheWindow) {
    quendra::test::TempDir dir;
    const std::string qxd = (dir / "array.qxd").string();
    ASSERT_TRUE(quendra::test::MustRun({quendra::test::QuendraCli(), "raid-grid", "--raid-type", "5", "--rotation", "la",
                                        "--block", "128K", "--offset", "4096", "--members", "3", "--save", qxd}));
    const std::string image = (dir / "p.img").string(), qxscn = (dir / "p.qxscn").string();
    ASSERT_TRUE(MakePartitionedExt4(image, "scanned"));
    ASSERT_TRUE(quendra::test::MustRun({quendra::test::QuendraCli(), "scan", image, "-p", "0", "--save-scan", qxscn}));

    CMainFrame::Options options;
    options.showSplash = false;
    options.enumerate = [](DeviceList& list, ReportTarget*) { list.push_back(FakeDisk("sda", 1ull << 30)); };
    CQuendraLinuxApp app;
    ASSERT_TRUE(app.initInstance({QString::fromStdString(qxd), QString::fromStdString(qxscn)}, options));
    CMainFrame* frame = app.mainFrame();
    RaidParameters p = frame->propertiesWnd()->raidFormDlg()->parameterPanel()->parameters();
    EXPECT_EQ(p.offsetText, "4096");

    ASSERT_TRUE(WaitFor([&] { return CountText(frame->outputWnd(), QStringLiteral("Open scan information: %1 completed").arg(QString::fromStdString(image))) == 1; }, 30000));
    ASSERT_TRUE(WaitIdle());
    frame->deviceTree()->joinWorker();
    QCoreApplication::processEvents();
    CQuendraLeftTreeCtrl* tree = frame->deviceTree();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(1)->text(0), QString::fromStdString(image));
    // The table's partition and the scanned copy the file brought.
    EXPECT_EQ(tree->topLevelItem(1)->childCount(), 2);

    // Scan information of a device that is neither open nor there any more.
    const std::string other = (dir / "q.img").string(), otherScan = (dir / "q.qxscn").string();
    ASSERT_TRUE(MakePartitionedExt4(other, "other"));
    ASSERT_TRUE(quendra::test::MustRun({quendra::test::QuendraCli(), "scan", other, "-p", "0", "--save-scan", otherScan}));
    fs::remove(other);
    tree->openScanInfoFile(QString::fromStdString(otherScan));
    EXPECT_TRUE(WaitIdle());
    bool explained = false;
    for (const LogRow& r : Rows(frame->outputWnd()))
        explained |= r.title == "warning" && r.text.contains(QString::fromStdString(other) + " is not open") &&
                     r.text.contains("打开扫描信息");
    EXPECT_TRUE(explained);
    EXPECT_EQ(tree->topLevelItemCount(), 2);
}

// Window managers match the window to its menu entry by its class, the application name, and
// under Wayland by the desktop file name.
TEST(Desktop, TheDesktopEntryNamesTheWindowsClass) {
    std::ifstream in(std::string(QUENDRA_SOURCE_DIR) + "/packaging/io.quendra.QuendraLinux.desktop.in");
    std::string line, wmClass;
    while (std::getline(in, line))
        if (line.rfind("StartupWMClass=", 0) == 0) wmClass = line.substr(15);
    EXPECT_EQ(QString::fromStdString(wmClass), QCoreApplication::applicationName());
    EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("QuendraLinux"));  // ~/.config/QuendraLinux/
}

}  // namespace
}  // namespace quendra::app::test
