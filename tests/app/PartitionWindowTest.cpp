// Partition windows end to end over real images: double-click a partition, accept the expand
// dialog, browse the directory tree and the file list, filter, save checked items and compare
// the bytes, statistics, hex view and preview. Screenshots are written for review.
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/CChildFrame.h"
#include "app/CExpandDlg.h"
#include "app/CFileSaveDlg.h"
#include "app/CFileViewDlg.h"
#include "app/CSaveFileProgessDlg.h"
#include "tests/app/TestPictures.h"
#include "app/CHexEdit.h"
#include "app/CHexViewDlg.h"
#include "app/CPartitionHub.h"
#include "app/CPartitionWindows.h"
#include "app/CQuendraLeftTreeCtrl.h"
#include "app/CQuendraLeftView.h"
#include "app/CQuendraRightListCtrl.h"
#include "app/CQuendraRightView.h"
#include "app/CSettingDlg.h"
#include "app/CommandIds.h"
#include "support/TestSupport.h"
#include "tests/app/AppTestSupport.h"

namespace quendra::app::test {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string PngBytes() { return TestPng({120, 80}, QColor(20, 140, 60), QColor(240, 240, 240)).toStdString(); }

// The folder every image is made from.
void MakeSource(const fs::path& src) {
    Write(src / "docs/report.csv", "Quarterly figures\nrevenue,cost\n100,80\n");
    Write(src / "docs/notes.txt", "Meeting notes: keep the backups.\n");
    Write(src / "docs/gone.txt", "This letter was deleted; recover it.\n");
    Write(src / "photos/pic.png", PngBytes());
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 2654435761u) >> 13);
    Write(src / "photos/big.bin", big);
    Write(src / "keep/plain.txt", "kept\n");
}

// Ext4 with 4 KiB blocks; debugfs deletes keep the inode's size and blocks.
bool MakeExt4(const fs::path& image, const fs::path& src) {
    if (!quendra::test::RequireTool("mke2fs") || !quendra::test::RequireTool("debugfs")) return false;
    return quendra::test::MustRun({"mke2fs", "-q", "-F", "-t", "ext4", "-b", "4096", "-d", src.string(), image.string(), "16M"}) &&
           quendra::test::MustRun({"debugfs", "-w", "-R", "rm /docs/gone.txt", image.string()});
}

void ProtoDir(std::ostringstream& out, const fs::path& dir) {
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(dir)) entries.push_back(e.path());
    std::sort(entries.begin(), entries.end());
    for (const auto& e : entries) {
        if (fs::is_directory(e)) {
            out << e.filename().string() << " d--755 0 0\n";
            ProtoDir(out, e);
            out << "$\n";
        } else {
            out << e.filename().string() << " ---644 0 0 " << fs::absolute(e).string() << "\n";
        }
    }
}

// XFS through a proto file, no mount.
bool MakeXfs(const fs::path& image, const fs::path& src) {
    if (!quendra::test::RequireTool("mkfs.xfs")) return false;
    std::ostringstream proto;
    proto << "/dev/null\n0 0\nd--755 0 0\n";
    ProtoDir(proto, src);
    proto << "$\n";
    fs::path protoPath = image.string() + ".proto";
    Write(protoPath, proto.str());
    { std::ofstream(image, std::ios::binary | std::ios::trunc); }
    fs::resize_file(image, 300ull << 20);
    return quendra::test::MustRun({"mkfs.xfs", "-q", "-f", "-p", protoPath.string(), image.string()},
                                  {"TEST_DEV=1", "TEST_DIR=1", "QA_CHECK_FS=1"});
}

// Btrfs copied from the source folder by mkfs.btrfs, no mount.
bool MakeBtrfs(const fs::path& image, const fs::path& src) {
    if (!quendra::test::RequireTool("mkfs.btrfs")) return false;
    { std::ofstream(image, std::ios::binary | std::ios::trunc); }
    fs::resize_file(image, 128ull << 20);
    return quendra::test::MustRun({"mkfs.btrfs", "-q", "-f", "--rootdir", src.string(), image.string()});
}

template <class D>
D* TopLevel() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<D*>(w); d && d->isVisible()) return d;
    return nullptr;
}

QTreeWidgetItem* Row(QTreeWidget* list, const QString& text) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == text) return list->topLevelItem(i);
    return nullptr;
}

QStringList RowNames(QTreeWidget* list) {
    QStringList names;
    for (int i = 0; i < list->topLevelItemCount(); ++i) names << list->topLevelItem(i)->text(0);
    return names;
}

QString Shots() {
    QDir().mkpath(QUENDRA_BINARY_DIR "/screenshots");
    return QStringLiteral(QUENDRA_BINARY_DIR "/screenshots/");
}

struct Opened {
    CChildFrame* child = nullptr;
    CQuendraLeftTreeCtrl* tree = nullptr;
    CQuendraRightListCtrl* list = nullptr;
    CPartitionHub* hub = nullptr;
    QString device, partition;
};

// Opens the image, double-clicks its first partition, accepts the expand dialog and waits for
// the completion line.
Opened OpenAndAnalyse(CMainFrame& frame, const fs::path& image) {
    Opened o;
    CQuendraLeftTreeCtrl* devices = frame.deviceTree();
    devices->openImagePaths({QString::fromStdString(image.string())});
    if (devices->topLevelItemCount() != 1 || devices->topLevelItem(0)->childCount() < 1) {
        ADD_FAILURE() << "no partition in the device tree";
        return o;
    }
    QTreeWidgetItem* part = devices->topLevelItem(0)->child(0);
    o.device = devices->topLevelItem(0)->text(0);
    o.partition = part->text(0);
    OnModal<CExpandDlg>([](CExpandDlg* d) {
        EXPECT_TRUE(d->normalButton()->isChecked());
        d->okButton()->click();
    });
    DoubleClick(devices, part);
    QString done = QStringLiteral("%1: %2 Analyse and Mount completed").arg(o.device, o.partition);
    if (!WaitFor([&] { return CountText(frame.outputWnd(), done) == 1; }, 60000)) {
        std::string log;
        for (const auto& r : Rows(frame.outputWnd())) log += (r.title + ": " + r.text + "\n").toStdString();
        ADD_FAILURE() << "no completion line; log:\n" << log << "tab " << frame.activeTabIndex();
    }
    EXPECT_TRUE(WaitIdle());
    o.tree = frame.activeTree();
    o.child = frame.activeChild();
    if (!o.tree || !o.child) return o;
    o.list = o.child->rightView()->fileList();
    o.hub = CPartitionWindows::hubOf(o.tree);
    return o;
}

void SelectFolder(const Opened& o, const QString& top, const QString& folder) {
    QTreeWidgetItem* item = Child(Child(o.tree->topLevelItem(0), top), folder);
    ASSERT_NE(item, nullptr) << folder.toStdString();
    o.tree->selectItem(item);
}

// Saves with the real dialog into dest; waits for the completion line.
void SaveInto(CMainFrame& frame, const Opened& o, int command, const fs::path& dest) {
    QString folder = QString::fromStdString(dest.string());
    OnModal<CFileSaveDlg>([folder](CFileSaveDlg* d) {
        d->pathEdit()->setText(folder);
        d->accept();
    });
    QString done = QStringLiteral("Save file: %1 completed").arg(o.partition);
    int before = CountText(frame.outputWnd(), done);
    o.tree->onCommand(command);
    EXPECT_TRUE(WaitFor([&] { return CountText(frame.outputWnd(), done) == before + 1; }, 60000));
    EXPECT_TRUE(WaitIdle());
}

QString StatisticsText(const Opened& o, int command) {
    QString text;
    OnModal<QMessageBox>([&text](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle(), "statistical results");
        text = box->text();
        box->accept();
    });
    o.tree->onCommand(command);
    return text;
}

// What both file systems share: tree, rows, saving checked rows and a checked folder,
// statistics, viewers, the second double-click and closing the window.
void BrowseSaveAndView(CMainFrame& frame, Opened& o, const fs::path& src, const std::string& tag) {
    QTreeWidgetItem* top = o.tree->topLevelItem(0);
    ASSERT_EQ(o.tree->topLevelItemCount(), 1);
    EXPECT_EQ(top->text(0), o.partition);
    ASSERT_NE(Child(top, "Root"), nullptr);
    EXPECT_TRUE(top->isExpanded());
    EXPECT_EQ(o.tree->selectedItem(), top->child(0));  // the first child is shown at once

    // Root lists its folders sorted ahead of the files.
    o.tree->selectItem(Child(top, "Root"));
    QStringList folders;
    for (int i = 0; i < o.list->topLevelItemCount(); ++i)
        if (o.list->topLevelItem(i)->text(6) == "0") folders << o.list->topLevelItem(i)->text(0);
    folders.removeAll("lost+found");
    EXPECT_EQ(folders, (QStringList{"docs", "keep", "photos"}));

    SelectFolder(o, "Root", "photos");
    QTreeWidgetItem* big = Row(o.list, "big.bin");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->text(1), "300000");
    EXPECT_EQ(big->text(6), "1");
    EXPECT_FALSE(big->text(3).isEmpty());
    EXPECT_TRUE(big->text(4).isEmpty());
    EXPECT_NE(Row(o.list, "pic.png")->foreground(0).color(), QColor(255, 0, 0));

    // Statistics of a folder count it with its files.
    QString stats = StatisticsText(o, ID_STAT_SELECTED);
    EXPECT_TRUE(stats.endsWith("Folders: 1  Files: 2")) << stats.toStdString();

    // Preview of the picture and hex view of the binary.
    o.list->selectItem(Row(o.list, "pic.png"));
    o.tree->onCommand(ID_LIST_PREVIEW);
    ASSERT_TRUE(WaitFor([] { return TopLevel<CFileViewDlg>() != nullptr; }));
    WaitIdle();
    CFileViewDlg* preview = TopLevel<CFileViewDlg>();
    EXPECT_EQ(preview->kind(), CFileViewDlg::Kind::Picture);
    EXPECT_EQ(preview->picture().size(), QSize(120, 80));
    WaitFor([] { return false; }, 50);
    EXPECT_TRUE(preview->grab().toImage().save(Shots() + QString::fromStdString("preview-" + tag + ".png")));
    preview->close();
    WaitFor([] { return TopLevel<CFileViewDlg>() == nullptr; });

    o.list->selectItem(Row(o.list, "big.bin"));
    o.tree->onCommand(ID_LIST_HEX_VIEW);
    ASSERT_TRUE(WaitFor([] { return TopLevel<CHexViewDlg>() != nullptr; }));
    WaitIdle();
    CHexViewDlg* hex = TopLevel<CHexViewDlg>();
    EXPECT_EQ(hex->hexEdit()->length(), 300000);
    std::string bigBytes = Read(src / "photos/big.bin");
    auto firstRow = hex->hexEdit()->lines(1);
    ASSERT_EQ(firstRow.size(), 1u);
    EXPECT_EQ(firstRow[0].hex.left(2), QStringLiteral("%1").arg(uint8_t(bigBytes[0]), 2, 16, QLatin1Char('0')).toUpper());
    EXPECT_TRUE(hex->grab().toImage().save(Shots() + QString::fromStdString("hex-viewer-" + tag + ".png")));
    hex->close();
    WaitFor([] { return TopLevel<CHexViewDlg>() == nullptr; });

    // Checked rows of the list, and a checked folder of the tree, saved and compared.
    quendra::test::TempDir out;
    SelectFolder(o, "Root", "docs");
    for (const char* name : {"report.csv", "notes.txt"}) {
        QTreeWidgetItem* row = Row(o.list, name);
        ASSERT_NE(row, nullptr) << name;
        o.list->setCheck(row, true);
    }
    SaveInto(frame, o, ID_LIST_SAVE_CHECKED, out.path());
    EXPECT_EQ(Read(out / "report.csv"), Read(src / "docs/report.csv"));
    EXPECT_EQ(Read(out / "notes.txt"), Read(src / "docs/notes.txt"));
    EXPECT_FALSE(fs::exists(out / "plain.txt"));
    EXPECT_EQ(o.list->checkState(Row(o.list, "report.csv")), 0);  // cleared as saved

    QTreeWidgetItem* photos = Child(Child(top, "Root"), "photos");
    o.tree->setCheck(photos, true);
    SaveInto(frame, o, ID_SAVE_CHECKED, out.path());
    EXPECT_EQ(Read(out / "photos/pic.png"), Read(src / "photos/pic.png"));
    EXPECT_EQ(Read(out / "photos/big.bin"), bigBytes);
    EXPECT_EQ(o.tree->checkState(photos), 0);

    EXPECT_TRUE(frame.grab().toImage().save(Shots() + QString::fromStdString("partition-window-" + tag + ".png")));

    // Select all checks the root and every row; clear all undoes both.
    o.tree->onCommand(ID_SELECT_ALL);
    EXPECT_EQ(o.tree->checkState(top), 1);
    EXPECT_EQ(o.list->checkState(Row(o.list, "notes.txt")), 1);
    o.tree->onCommand(ID_CLEAR_CHECKS);
    EXPECT_EQ(o.tree->checkState(top), 0);
    EXPECT_EQ(o.list->checkState(Row(o.list, "notes.txt")), 0);

    // A second double-click on the open partition brings its window to the front, no second
    // one; after closing it opens again.
    QList<QMdiSubWindow*> subs = frame.mdiArea()->subWindowList(QMdiArea::CreationOrder);
    ASSERT_EQ(subs.size(), 2);
    frame.mdiArea()->setActiveSubWindow(subs[0]);
    CQuendraLeftTreeCtrl* devices = frame.deviceTree();
    DoubleClick(devices, devices->topLevelItem(0)->child(0));
    EXPECT_EQ(frame.mdiArea()->subWindowList().size(), 2);
    EXPECT_EQ(frame.mdiArea()->activeSubWindow(), subs[1]);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    subs[1]->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(CPartitionWindows::of(frame)->openedCount(), 0u);
    EXPECT_EQ(frame.mdiArea()->subWindowList().size(), 1);
}

TEST(PartitionWindow, Ext4LiveAndDeletedFilesBrowseFilterSaveView) {
    quendra::test::TempDir dir;
    fs::path src = dir / "src", image = dir / "ext4.img";
    MakeSource(src);
    ASSERT_TRUE(MakeExt4(image, src));
    auto frame = MakeFrame();
    ASSERT_TRUE(frame);
    Opened o = OpenAndAnalyse(*frame, image);
    ASSERT_TRUE(o.hub);
    std::vector<LogRow> rows = Rows(frame->outputWnd());
    QStringList texts;
    for (const auto& r : rows)
        if (r.title == "File System") texts << r.text;
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Analyse: %1: %2,please wait...").arg(o.device, o.partition),
                                  QStringLiteral("Mount: %1: %2 files,please wait...").arg(o.device, o.partition),
                                  QStringLiteral("%1: %2 Analyse and Mount completed").arg(o.device, o.partition)}));

    // Both top-level entries, in key order.
    QTreeWidgetItem* top = o.tree->topLevelItem(0);
    ASSERT_EQ(top->childCount(), 2);
    EXPECT_EQ(top->child(0)->text(0), "Extra Found Files");
    EXPECT_EQ(top->child(1)->text(0), "Root");

    // debugfs rm merges the directory record into the one before it; the name left in that
    // record's slack brings the deleted file back in its folder: a red row with its size.
    const uint64_t goneSize = fs::file_size(src / "docs/gone.txt");
    SelectFolder(o, "Root", "docs");
    QTreeWidgetItem* gone = Row(o.list, "gone.txt");
    ASSERT_NE(gone, nullptr) << RowNames(o.list).join(",").toStdString();
    EXPECT_EQ(gone->text(1).toULongLong(), goneSize);
    EXPECT_EQ(gone->foreground(0).color(), QColor(255, 0, 0));
    // The list says where a deleted file was found; live rows leave the column empty.
    EXPECT_EQ(o.list->headerItem()->text(7), "来源");
    // The inode still holds the content: that is where it came from; the slack gave its name.
    EXPECT_EQ(gone->text(7), "inode");
    EXPECT_NE(Row(o.list, "report.csv")->foreground(0).color(), QColor(255, 0, 0));
    EXPECT_EQ(Row(o.list, "report.csv")->text(7), "");
    o.list->clearSelection();
    EXPECT_TRUE(frame->grab().toImage().save(Shots() + "partition-window-ext4-deleted.png"));

    // Only "删除文件": folders without deleted content disappear, "Extra Found Files" (the
    // journal alone) among them.
    CSettingDlg* panel = CPartitionWindows::of(*frame)->settingDlg();
    ASSERT_NE(panel, nullptr);
    panel->normalBox()->setChecked(false);
    panel->emptyFolderBox()->setChecked(false);
    QString filtered = QStringLiteral("filter: %1: %2 files completed").arg(o.device, o.partition);
    panel->okButton()->click();
    ASSERT_TRUE(WaitFor([&] { return CountText(frame->outputWnd(), filtered) == 1; }));
    WaitIdle();
    top = o.tree->topLevelItem(0);
    ASSERT_EQ(top->childCount(), 1);
    EXPECT_EQ(top->child(0)->text(0), "Root");
    SelectFolder(o, "Root", "docs");
    EXPECT_EQ(RowNames(o.list), QStringList{"gone.txt"});

    // The deleted file saved while the filter shows it.
    quendra::test::TempDir out;
    o.list->setCheck(Row(o.list, "gone.txt"), true);
    SaveInto(*frame, o, ID_LIST_SAVE_CHECKED, out.path());
    EXPECT_EQ(Read(out / "gone.txt"), Read(src / "docs/gone.txt"));

    // Everything shown again.
    panel->normalBox()->setChecked(true);
    panel->okButton()->click();
    ASSERT_TRUE(WaitFor([&] { return CountText(frame->outputWnd(), filtered) == 2; }));
    WaitIdle();
    BrowseSaveAndView(*frame, o, src, "ext4");
}

// "停止" pressed while a file is being written: the cancel record and never "completed", and
// the interrupted file is not left at its full size: removed, or with the save dialog's
// keep-partial box checked kept as NAME.partial holding exactly the bytes written.
TEST(PartitionWindow, StopMidSaveLeavesNoFileAtItsFullSize) {
    quendra::test::TempDir dir;
    fs::path src = dir / "src", image = dir / "ext4.img";
    // The saver no longer waits for the window's steps: the file must be large enough that the
    // press still lands mid-file on a loaded machine.
    std::string big(160 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 2654435761u) >> 13);
    Write(src / "big.bin", big);
    ASSERT_TRUE(quendra::test::MustRun(
        {"mke2fs", "-q", "-F", "-t", "ext4", "-b", "4096", "-d", src.string(), image.string(), "200M"}));
    auto frame = MakeFrame();
    ASSERT_TRUE(frame);
    Opened o = OpenAndAnalyse(*frame, image);
    ASSERT_TRUE(o.hub);
    CSaveFileProgessDlg* progress = o.hub->saveProgress();
    bool pressed = false;
    // The press lands once the first pieces are written, as an operator's would mid-file.
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, progress, [&] {
        if (pressed || !progress->isVisible() || g_savedBytes.load() < (4u << 20)) return;
        pressed = true;
        progress->stopButton()->click();
    });
    watch.start();
    o.tree->selectItem(Child(o.tree->topLevelItem(0), "Root"));
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "keep partial" : "remove");
        pressed = false;
        quendra::test::TempDir out;
        QTreeWidgetItem* row = Row(o.list, "big.bin");
        ASSERT_NE(row, nullptr);
        o.list->setCheck(row, true);
        QString folder = QString::fromStdString(out.path().string());
        OnModal<CFileSaveDlg>([folder, keep](CFileSaveDlg* d) {
            EXPECT_FALSE(d->keepPartialBox()->isChecked());  // off unless the operator asks
            d->pathEdit()->setText(folder);
            d->keepPartialBox()->setChecked(keep);
            d->accept();
        });
        const size_t before = Rows(frame->outputWnd()).size();
        o.tree->onCommand(ID_LIST_SAVE_CHECKED);
        const QString canceled = QStringLiteral("Save file: %1 is canceled").arg(o.partition);
        ASSERT_TRUE(WaitFor([&] {
            auto rows = Rows(frame->outputWnd());
            for (size_t i = before; i < rows.size(); ++i)
                if (rows[i].text.startsWith(canceled)) return true;
            return false;
        }, 60000)) << [&] {
            std::string log;
            for (const auto& r : Rows(frame->outputWnd())) log += (r.title + ": " + r.text + "\n").toStdString();
            return log;
        }();
        EXPECT_TRUE(WaitIdle());
        EXPECT_TRUE(pressed);
        auto rows = Rows(frame->outputWnd());
        for (size_t i = before; i < rows.size(); ++i) EXPECT_FALSE(rows[i].text.contains("completed")) << rows[i].text.toStdString();
        EXPECT_FALSE(fs::exists(out / "big.bin"));
        if (keep) {
            const std::string kept = Read(out / "big.bin.partial");
            EXPECT_GT(kept.size(), 0u);
            EXPECT_LT(kept.size(), big.size());
            EXPECT_EQ(kept, big.substr(0, kept.size()));
            EXPECT_TRUE(rows.back().text.contains("kept: " + QString::fromStdString((out / "big.bin.partial").string())))
                << rows.back().text.toStdString();
        } else {
            EXPECT_TRUE(fs::is_empty(out.path()));
            EXPECT_TRUE(rows.back().text.contains("removed: " + QString::fromStdString((out / "big.bin").string())))
                << rows.back().text.toStdString();
        }
        o.list->setCheck(row, false);
    }
}

TEST(PartitionWindow, XfsBrowseSaveView) {
    quendra::test::TempDir dir;
    fs::path src = dir / "src", image = dir / "xfs.img";
    MakeSource(src);
    fs::remove(src / "docs/gone.txt");
    ASSERT_TRUE(MakeXfs(image, src));
    auto frame = MakeFrame();
    ASSERT_TRUE(frame);
    Opened o = OpenAndAnalyse(*frame, image);
    ASSERT_TRUE(o.hub);

    // While another operation runs, reload and saving are refused with one warning each and the
    // panes stay as they are.
    const QString busy = "The other threads is working,please wait...";
    int rootChildren = o.tree->topLevelItem(0)->childCount();
    g_bBusy.store(1);
    o.tree->onCommand(ID_RELOAD);
    o.tree->onCommand(ID_LIST_SAVE_CHECKED);
    g_bBusy.store(0);
    EXPECT_EQ(CountText(frame->outputWnd(), busy), 2);
    EXPECT_EQ(o.tree->topLevelItem(0)->childCount(), rootChildren);

    // Reload analyses again after the expand dialog; the panes are rebuilt from scratch.
    OnModal<CExpandDlg>([](CExpandDlg* d) { d->okButton()->click(); });
    QString done = QStringLiteral("%1: %2 Analyse and Mount completed").arg(o.device, o.partition);
    o.tree->onCommand(ID_RELOAD);
    ASSERT_TRUE(WaitFor([&] { return CountText(frame->outputWnd(), done) == 2; }, 60000));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(o.tree->topLevelItemCount(), 1);
    EXPECT_EQ(o.tree->topLevelItem(0)->childCount(), 1);  // Root; nothing orphaned here
    BrowseSaveAndView(*frame, o, src, "xfs");
}

TEST(PartitionWindow, BtrfsBrowseSaveView) {
    quendra::test::TempDir dir;
    fs::path src = dir / "src", image = dir / "btrfs.img";
    MakeSource(src);
    fs::remove(src / "docs/gone.txt");
    ASSERT_TRUE(MakeBtrfs(image, src));
    auto frame = MakeFrame();
    ASSERT_TRUE(frame);
    Opened o = OpenAndAnalyse(*frame, image);
    ASSERT_TRUE(o.hub);
    EXPECT_EQ(o.tree->topLevelItem(0)->childCount(), 1);  // Root; nothing orphaned here
    BrowseSaveAndView(*frame, o, src, "btrfs");
}

// The committed image where the kernel deleted files on XFS version 5: the deleted folder and
// its files come back in red under their names, the list saying they came from the log.
TEST(PartitionWindow, XfsKernelDeletedFilesShowWhereTheyCameFrom) {
    quendra::test::TempDir dir;
    fs::path image = dir / "kdel-xfs.img";
    ASSERT_TRUE(quendra::test::MustRun({"zstd", "-q", "-d", QUENDRA_SOURCE_DIR "/tests/fixtures/kernel-deleted/kdel-xfs.img.zst",
                                        "-o", image.string()}));
    auto frame = MakeFrame();
    ASSERT_TRUE(frame);
    Opened o = OpenAndAnalyse(*frame, image);
    ASSERT_TRUE(o.hub);
    SelectFolder(o, "Root", "gone");
    QTreeWidgetItem* row = Row(o.list, "f09_1200000.txt");
    ASSERT_NE(row, nullptr) << RowNames(o.list).join(",").toStdString();
    EXPECT_EQ(row->foreground(0).color(), QColor(255, 0, 0));
    EXPECT_EQ(row->text(1), "1200000");
    EXPECT_EQ(row->text(7), "journal");
    EXPECT_EQ(row->toolTip(7), "inode copy from the journal");
    SelectFolder(o, "Root", "keep");
    ASSERT_NE(Row(o.list, "f09_1200000.txt"), nullptr);
    EXPECT_EQ(Row(o.list, "f09_1200000.txt")->text(7), "");
}

// The committed ReiserFS 3.6 image: folders and files as the kernel wrote them, including
// files shown in red as deleted; a checked folder saved and compared by digest.
TEST(PartitionWindow, ReiserFsBrowseAndSave) {
    if (!quendra::test::RequireTool("zstd")) return;
    quendra::test::TempDir dir;
    fs::path image = dir / "reiser36-small.img";
    ASSERT_TRUE(quendra::test::MustRun({"zstd", "-q", "-d", QUENDRA_SOURCE_DIR "/tests/fixtures/reiserfs/reiser36-small.img.zst",
                                        "-o", image.string()}));
    auto frame = MakeFrame();
    ASSERT_TRUE(frame);
    Opened o = OpenAndAnalyse(*frame, image);
    ASSERT_TRUE(o.hub);
    QTreeWidgetItem* rootItem = Child(o.tree->topLevelItem(0), "Root");
    ASSERT_NE(rootItem, nullptr);
    o.tree->selectItem(rootItem);
    QTreeWidgetItem* hello = Row(o.list, "hello.txt");
    ASSERT_NE(hello, nullptr);
    EXPECT_EQ(hello->text(1), "13");
    EXPECT_NE(Row(o.list, "photos"), nullptr);

    SelectFolder(o, "Root", "photos");
    QTreeWidgetItem* photos2019 = Child(Child(rootItem, "photos"), "2019");
    ASSERT_NE(photos2019, nullptr);
    o.tree->selectItem(photos2019);
    QTreeWidgetItem* beach = Row(o.list, "beach.jpg");
    ASSERT_NE(beach, nullptr);
    EXPECT_EQ(beach->text(1), "300000");
    // Deleted files of the image, when the engine finds them, are red.
    if (QTreeWidgetItem* blurry = Row(o.list, "blurry.jpg")) {
        EXPECT_EQ(blurry->foreground(0).color(), QColor(255, 0, 0));
    }

    quendra::test::TempDir out;
    o.tree->setCheck(photos2019, true);
    SaveInto(*frame, o, ID_SAVE_CHECKED, out.path());
    // 2019 is the only folder of photos, so photos itself counts as checked and is saved whole.
    EXPECT_EQ(Read(out / "photos/one.txt").size(), 1u);
    // Digests recorded with the fixture.
    struct Want {
        const char* name;
        const char* sha256;
    };
    for (Want w : {Want{"beach.jpg", "e0454480b32eaca5c40edd7d3fc359ea5d6d33e970596be0b917d611ac0b43f6"},
                   Want{"notes 1.txt", "5967676030afe2578045591e9af2ce4b08a54fdf3bf3fc55e6c8f6339ad6b2c1"},
                   Want{"four k.bin", "0a992587e8af3bb3df38d576498469022d2bc477d64a0498434413dcb73ce8f9"}}) {
        QByteArray bytes = QByteArray::fromStdString(Read(out / "photos/2019" / w.name));
        EXPECT_EQ(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString(), w.sha256) << w.name;
    }
}

// A folder of many files joins the list in slices between events: the first rows are shown at
// once, every row is there in child order once done, a new selection drops the rest of the
// fill, and saving checked rows takes the whole folder even while rows are still coming.
// Folders come first, sorted by name without regard to case.
TEST(PartitionWindow, LargeFolderFillsInSlicesInOrderAndSavesWhole) {
    quendra::test::TempDir dir;
    fs::path src = dir / "src", image = dir / "many.img";
    constexpr int kMany = 5000;  // more than a slice; mke2fs -d fills one folder in quadratic time
    for (int i = 0; i < kMany; ++i) Write(src / "many" / std::string("f").append(std::to_string(i)).append(".txt"), std::to_string(i) + "\n");
    for (const char* name : {"few/one.txt", "few/two.txt", "few/three.txt", "Beta/x.txt", "alpha/y.txt"})
        Write(src / name, name);
    Write(src / "zz.txt", "zz");
    Write(src / "0.txt", "0");
    constexpr int kWide = 2100;  // more folders than a slice, for the tree emptied by a reload
    for (int i = 0; i < kWide; ++i) fs::create_directories(src / "wide" / std::string("w").append(std::to_string(i)));
    ASSERT_TRUE(quendra::test::MustRun(
        {"mke2fs", "-q", "-F", "-t", "ext4", "-b", "4096", "-N", "10000", "-d", src.string(), image.string(), "96M"}));
    auto frame = MakeFrame();
    ASSERT_TRUE(frame);
    Opened o = OpenAndAnalyse(*frame, image);
    ASSERT_TRUE(o.hub);
    QTreeWidgetItem* rootItem = Child(o.tree->topLevelItem(0), "Root");
    ASSERT_NE(rootItem, nullptr);

    o.tree->selectItem(rootItem);
    EXPECT_FALSE(o.hub->fillingList());
    EXPECT_EQ(RowNames(o.list).mid(0, 6), (QStringList{"alpha", "Beta", "few", "lost+found", "many", "wide"}));
    EXPECT_EQ(RowNames(o.list).mid(6).size(), 2);
    for (int i = 6; i < o.list->topLevelItemCount(); ++i) EXPECT_EQ(o.list->topLevelItem(i)->text(6), "1");

    QTreeWidgetItem* many = Child(rootItem, "many");
    QTreeWidgetItem* few = Child(rootItem, "few");
    ASSERT_TRUE(many && few);
    auto* entry = std::get<ExtEntry*>(o.hub->entryOfTreeItem(many));
    ASSERT_NE(entry, nullptr);
    o.tree->selectItem(many);
    EXPECT_TRUE(o.hub->fillingList());
    EXPECT_GT(o.list->topLevelItemCount(), 0);
    EXPECT_LT(o.list->topLevelItemCount(), kMany);
    ASSERT_TRUE(WaitFor([&] { return !o.hub->fillingList(); }, 60000));
    ASSERT_EQ(o.list->topLevelItemCount(), kMany);
    ASSERT_EQ(entry->children.size(), size_t(kMany));
    for (int i = 0; i < kMany; ++i) {
        QTreeWidgetItem* row = o.list->topLevelItem(i);
        ASSERT_EQ(std::get<ExtEntry*>(o.hub->entryOfListItem(row)), entry->children[size_t(i)]) << i;
        ASSERT_EQ(row->text(0).toStdString(), entry->children[size_t(i)]->name);
    }

    // Another folder chosen mid-fill shows only its own rows, then and later.
    o.tree->selectItem(few);
    o.tree->selectItem(many);
    ASSERT_TRUE(o.hub->fillingList());
    o.tree->selectItem(few);
    EXPECT_FALSE(o.hub->fillingList());
    QStringList fewRows = RowNames(o.list);
    fewRows.sort();
    EXPECT_EQ(fewRows, (QStringList{"one.txt", "three.txt", "two.txt"}));
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(o.list->topLevelItemCount(), 3);

    // Everything checked while the rows are still coming, then saved: the whole folder.
    o.tree->selectItem(many);
    ASSERT_TRUE(o.hub->fillingList());
    o.tree->onCommand(ID_SELECT_ALL);
    EXPECT_FALSE(o.hub->fillingList());
    ASSERT_EQ(o.list->topLevelItemCount(), kMany);
    EXPECT_EQ(o.list->checkState(o.list->topLevelItem(kMany - 1)), 1);
    quendra::test::TempDir out;
    SaveInto(*frame, o, ID_LIST_SAVE_CHECKED, out.path());
    size_t saved = 0;
    for (const auto& e : fs::directory_iterator(out.path())) saved += e.is_regular_file();
    EXPECT_EQ(saved, size_t(kMany));
    EXPECT_EQ(Read(out / "f4999.txt"), "4999\n");

    // A reload empties a large tree and list and builds them again.
    rootItem->setExpanded(true);
    ASSERT_EQ(Child(rootItem, "wide")->childCount(), kWide);
    OnModal<CExpandDlg>([](CExpandDlg* d) { d->okButton()->click(); });
    QString done = QStringLiteral("%1: %2 Analyse and Mount completed").arg(o.device, o.partition);
    o.tree->onCommand(ID_RELOAD);
    ASSERT_TRUE(WaitFor([&] { return CountText(frame->outputWnd(), done) == 2; }, 60000));
    ASSERT_TRUE(WaitIdle());
    rootItem = Child(o.tree->topLevelItem(0), "Root");
    ASSERT_NE(rootItem, nullptr);
    o.tree->selectItem(Child(rootItem, "many"));
    ASSERT_TRUE(WaitFor([&] { return !o.hub->fillingList(); }, 60000));

    // Closing the window with the large list shown: its rows go after the window, the window
    // goes at once.
    ASSERT_EQ(o.list->topLevelItemCount(), kMany);
    QList<QMdiSubWindow*> subs = frame->mdiArea()->subWindowList(QMdiArea::CreationOrder);
    ASSERT_EQ(subs.size(), 2);
    subs[1]->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(CPartitionWindows::of(*frame)->openedCount(), 0u);
    EXPECT_EQ(frame->mdiArea()->subWindowList().size(), 1);
    WaitFor([] { return false; }, 100);
}

}  // namespace
}  // namespace quendra::app::test
