// "扫描分区" in the device window: a disk whose table was wiped gets its file system back as a
// found partition, which opens and analyses like a table partition.
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/CExpandDlg.h"
#include "app/CMyProgressDlg.h"
#include "app/CPartitionWindows.h"
#include "app/CQuendraLeftTreeCtrl.h"
#include "app/CommandIds.h"
#include "support/TestSupport.h"
#include "tests/app/AppTestSupport.h"

namespace quendra::app::test {
namespace {

// Accepts the expand dialog once it is shown.
void AcceptExpandDialog() {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer] {
        auto* d = qobject_cast<CExpandDlg*>(QApplication::activeModalWidget());
        if (!d) return;
        timer->stop();
        timer->deleteLater();
        d->okButton()->click();
    });
    timer->start();
}

// Each child with its third column.
QStringList ChildrenAndKinds(QTreeWidgetItem* device) {
    QStringList out;
    for (int i = 0; i < device->childCount(); ++i) out << device->child(i)->text(0) + " " + device->child(i)->text(2);
    return out;
}

TEST(QuickScanWindow, ScanPartitionsFindsTheFileSystemOfAWipedTableAndOpensIt) {
    quendra::test::TempDir dir;
    std::string image = (dir / "disk.img").string();
    ASSERT_TRUE(MakePartitionedExt4(image, "inner"));
    ASSERT_TRUE(quendra::test::MustRun({"dd", "if=/dev/zero", "of=" + image, "bs=512", "count=1", "conv=notrunc"}));
    auto frame = MakeFrame();
    ASSERT_TRUE(frame);
    CQuendraLeftTreeCtrl* tree = frame->deviceTree();
    tree->openImagePaths({QString::fromStdString(image)});
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    const QString name = tree->topLevelItem(0)->text(0);
    // Without a table the whole device is one unknown partition.
    ASSERT_EQ(ChildrenAndKinds(tree->topLevelItem(0)), QStringList{"Partition0 Unknown"});

    const QString start = QStringLiteral("Quick scan: %1,please wait...").arg(name);
    const QString found = QStringLiteral("扫描分区: 1.0 MB 14.6 MB");
    const QString done = QStringLiteral("Quick scan: %1 completed").arg(name);
    auto scanFrom = [&](QTreeWidgetItem* item) {
        tree->selectItem(item);
        tree->onCommand(ID_CTX_QUICK_SCAN);
        EXPECT_TRUE(WaitIdle());
        tree->joinWorker();
    };

    // From the device item, twice: the second scan replaces the first one's find.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        scanFrom(tree->topLevelItem(0));
        EXPECT_EQ(CountText(frame->outputWnd(), start), run);
        EXPECT_EQ(CountText(frame->outputWnd(), found), run);
        EXPECT_EQ(CountText(frame->outputWnd(), done), run);
        ASSERT_EQ(ChildrenAndKinds(tree->topLevelItem(0)), (QStringList{"Partition0 Unknown", "Partition1 Ext4"}));
        // The progress window ends on the whole device covered and the find counted.
        CMyProgressDlg* progress = tree->progressDialog();
        progress->refreshDetail();
        const QStringList covered = progress->detailText().section(u' ', 1).split(QStringLiteral(" / 共 "));
        ASSERT_EQ(covered.size(), 2) << progress->detailText().toStdString();
        EXPECT_EQ(covered[0], covered[1].section(u' ', 0, 1));
        EXPECT_EQ(progress->foundText(), "已找到: Ext4 1");
    }
    // From the find itself: only its range is searched, and it is found again.
    scanFrom(tree->topLevelItem(0)->child(1));
    EXPECT_EQ(CountText(frame->outputWnd(), found), 3);
    ASSERT_EQ(ChildrenAndKinds(tree->topLevelItem(0)), (QStringList{"Partition0 Unknown", "Partition1 Ext4"}));
    EXPECT_EQ(tree->topLevelItem(0)->child(1)->text(1), "inner");

    // The find opens and analyses like a partition of the table.
    AcceptExpandDialog();
    ASSERT_TRUE(CPartitionWindows::of(*frame)->openPartition(tree->topLevelItem(0)->child(1)));
    const QString mounted = QStringLiteral("%1: Partition1 Analyse and Mount completed").arg(name);
    EXPECT_TRUE(WaitFor([&] { return CountText(frame->outputWnd(), mounted) == 1; }, 60000));
    EXPECT_TRUE(WaitIdle());
    CQuendraLeftTreeCtrl* partition = frame->activeTree();
    ASSERT_NE(partition, nullptr);
    ASSERT_NE(partition, tree);
    ASSERT_GE(partition->topLevelItemCount(), 1);
    QTreeWidgetItem* top = partition->topLevelItem(0);
    EXPECT_EQ(top->text(0), "Partition1");
    QTreeWidgetItem* root = nullptr;
    for (int i = 0; i < top->childCount(); ++i)
        if (top->child(i)->text(0) == "Root") root = top->child(i);
    ASSERT_NE(root, nullptr);
    ASSERT_GE(root->childCount(), 1);
    EXPECT_EQ(root->child(0)->text(0), "lost+found");
}

// A window of a found partition goes with the find: "删除扫描信息" closes it and says so. Two
// devices with a partition of one name: the tabs and the tree say which device each is on.
TEST(QuickScanWindow, GoneFindsCloseTheirWindowsAndSameNamesSayTheirDevice) {
    quendra::test::TempDir dir;
    const std::string wiped = (dir / "wiped.img").string(), other = (dir / "other.img").string();
    ASSERT_TRUE(MakePartitionedExt4(wiped, "inner"));
    ASSERT_TRUE(quendra::test::MustRun({"dd", "if=/dev/zero", "of=" + wiped, "bs=512", "count=1", "conv=notrunc"}));
    ASSERT_TRUE(MakePartitionedExt4(other, "other"));
    ASSERT_TRUE(quendra::test::MustRun({"dd", "if=/dev/zero", "of=" + other, "bs=512", "count=1", "conv=notrunc"}));
    auto frame = MakeFrame();
    ASSERT_TRUE(frame);
    CQuendraLeftTreeCtrl* tree = frame->deviceTree();
    tree->openImagePaths({QString::fromStdString(wiped), QString::fromStdString(other)});
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    for (int device : {0, 1}) {
        tree->selectItem(tree->topLevelItem(device));
        tree->onCommand(ID_CTX_QUICK_SCAN);
        ASSERT_TRUE(WaitIdle());
        tree->joinWorker();
        ASSERT_EQ(tree->topLevelItem(device)->childCount(), 2);
        ASSERT_EQ(tree->topLevelItem(device)->child(1)->text(0), "Partition1");
    }
    QTreeWidgetItem* wipedItem = tree->topLevelItem(0);
    EXPECT_EQ(tree->topLevelItem(1)->child(1)->toolTip(0), "Partition1 — " + tree->topLevelItem(1)->text(0));

    auto open = [&](QTreeWidgetItem* item, const QString& device) {
        AcceptExpandDialog();
        frame->mdiArea()->setActiveSubWindow(frame->mdiArea()->subWindowList(QMdiArea::CreationOrder)[0]);
        EXPECT_TRUE(CPartitionWindows::of(*frame)->openPartition(item));
        const QString mounted = QStringLiteral("%1: Partition1 Analyse and Mount completed").arg(device);
        EXPECT_TRUE(WaitFor([&] { return CountText(frame->outputWnd(), mounted) == 1; }, 60000));
        EXPECT_TRUE(WaitIdle());
    };
    open(wipedItem->child(1), wipedItem->text(0));
    open(tree->topLevelItem(1)->child(1), tree->topLevelItem(1)->text(0));
    auto titles = [&] {
        QStringList out;
        for (QMdiSubWindow* sub : frame->mdiArea()->subWindowList(QMdiArea::CreationOrder)) out << sub->windowTitle();
        return out;
    };
    const QString wipedName = tree->topLevelItem(0)->text(0), otherName = tree->topLevelItem(1)->text(0);
    EXPECT_EQ(titles().mid(1), (QStringList{"Partition1 — " + wipedName, "Partition1 — " + otherName}));

    // The scan information goes, and with it the window of the find; the table's stays.
    frame->mdiArea()->setActiveSubWindow(frame->mdiArea()->subWindowList(QMdiArea::CreationOrder)[0]);
    tree->selectItem(tree->topLevelItem(0));
    tree->onCommand(ID_CTX_DELETE_SCAN_INFO);
    EXPECT_TRUE(WaitFor([&] { return titles().size() == 2; }, 5000)) << titles().join(", ").toStdString();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(titles().mid(1), QStringList{"Partition1"});  // no other device has one now
    EXPECT_EQ(CountText(frame->outputWnd(),
                        "Partition1 — " + wipedName + " closed: the partition is no longer in the device list"),
              1);
    EXPECT_EQ(CPartitionWindows::of(*frame)->openedCount(), 1u);
}

}  // namespace
}  // namespace quendra::app::test
