// "保存扫描信息" and "打开扫描信息" on a device item: the file dialog, the worker with its records,
// the scan results gone before a load and the device's items rebuilt after it.
#include <QFileDialog>

#include <gtest/gtest.h>

#include "app/CQuendraLeftTreeCtrl.h"
#include "app/CommandIds.h"
#include "app/ScanInfoDialogs.h"
#include "support/TestSupport.h"
#include "tests/app/AppTestSupport.h"

namespace quendra::app::test {
namespace {

// Saves, deletes and reloads the scan results of a device through the tree's commands, with a
// callback in place of the file dialog. The sample disk has one partition that outlives the
// deletion, three that do not, and entries in two scan containers, so a round trip covers both
// partitions and scan data. The records are compared with a copy taken at the start. Commands hand
// their work to a worker, so the tests wait for idle, and after a load also join it, before they
// read the records.
DeviceRecord ScannedDisk() {
    DeviceRecord a = FakeDisk("sda", 8ull << 30);
    a.partitions.push_back(FakePartition("Partition1", 0, "Ext4", 1048576, 1ull << 30));
    a.partitions.push_back(FakePartition("Partition2", 1, "Ext4", 1048576, 1ull << 30));
    a.partitions.push_back(FakePartition("Partition3", 8, "Xfs", 2ull << 30, 1ull << 30));
    a.partitions.push_back(FakePartition("Partition4", 16, "FILETYPE", 0, 8ull << 30));
    a.scan.extInodeRuns[1049600] = 64;
    a.scan.carvingHits[4096] = {3, 100};
    return a;
}

TEST(ScanInfoWindow, SavedResultsComeBackAfterTheyWereDeleted) {
    quendra::test::TempDir dir;
    const QString file = QString::fromStdString((dir / "sda.qxscn").string());
    auto frame = MakeFrame({ScannedDisk(), FakeDisk("sdb", 1ull << 30)});
    ASSERT_TRUE(frame);
    CQuendraLeftTreeCtrl* tree = frame->deviceTree();
    int asked = 0;
    // The kind is ignored, so saving and loading use the same file; the counter shows that one
    // save asks for one path.
    tree->pickScanInfoPath = [&](ScanInfoDialogKind) {
        ++asked;
        return file;
    };
    // A copy and not a reference, since the commands below change the frame's own record.
    const DeviceRecord before = frame->devices()[0];
    const QStringList shown = Children(tree->topLevelItem(0));

    tree->selectItem(tree->topLevelItem(0));
    tree->onCommand(ID_CTX_SAVE_SCAN_INFO);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(CountText(frame->outputWnd(), "Save scan information: ATA QUENDRA sda0,please wait..."), 1);
    EXPECT_EQ(CountText(frame->outputWnd(), "Save scan information: ATA QUENDRA sda0 completed"), 1);
    ASSERT_TRUE(QFileInfo::exists(file));

    tree->selectItem(tree->topLevelItem(0));
    tree->onCommand(ID_CTX_DELETE_SCAN_INFO);
    // Partition1 is the one built with 0 as its second argument and it stays; those with 1, 8 and
    // 16 go. Partition2 goes although its offset and size equal those of Partition1.
    EXPECT_EQ(Children(tree->topLevelItem(0)), QStringList{"Partition1"});

    // Loaded twice from the main menu: the second load starts from empty containers again.
    for (int round = 0; round < 2; ++round) {
        tree->selectItem(tree->topLevelItem(0));
        tree->onCommand(ID_OPEN_SCAN_INFO);
        ASSERT_TRUE(WaitIdle());
        tree->joinWorker();
        EXPECT_EQ(frame->devices()[0].scan, before.scan);
        // All four must return, including the two with the same range, so a load that merged
        // partitions by position would fail here. One that appended to the old list would fail in
        // the second round.
        EXPECT_EQ(frame->devices()[0].partitions, before.partitions);
        EXPECT_EQ(Children(tree->topLevelItem(0)), shown);
    }
    EXPECT_EQ(CountText(frame->outputWnd(), "Open scan information: ATA QUENDRA sda0 completed"), 2);

    // The other disk is left alone; a cancelled dialog does nothing.
    EXPECT_TRUE(frame->devices()[1].partitions.empty());
    // An empty path stands for a cancelled dialog.
    tree->pickScanInfoPath = [](ScanInfoDialogKind) { return QString(); };
    // An unchanged row count means that not even a start message was logged. With the partitions
    // also intact, the path must be asked for before the old results are cleared.
    size_t rows = Rows(frame->outputWnd()).size();
    tree->selectItem(tree->topLevelItem(0));
    tree->onCommand(ID_CTX_OPEN_SCAN_INFO);
    EXPECT_TRUE(WaitIdle());
    EXPECT_EQ(Rows(frame->outputWnd()).size(), rows);
    EXPECT_EQ(frame->devices()[0].partitions, before.partitions);
}

TEST(ScanInfoWindow, AFileThatIsNotOneIsReported) {
    quendra::test::TempDir dir;
    quendra::test::WriteFileBytes(dir / "notes.txt", "not a scan");
    auto frame = MakeFrame({ScannedDisk()});
    CQuendraLeftTreeCtrl* tree = frame->deviceTree();
    tree->pickScanInfoPath = [&](ScanInfoDialogKind) { return QString::fromStdString((dir / "notes.txt").string()); };
    tree->selectItem(tree->topLevelItem(0));
    tree->onCommand(ID_CTX_OPEN_SCAN_INFO);
    ASSERT_TRUE(WaitIdle());
    tree->joinWorker();
    auto rows = Rows(frame->outputWnd());
    bool reported = false;
    // Both the title and the text must match in the same row; once one is found, the result stays
    // true for the remaining rows.
    for (const auto& r : rows) reported = reported || (r.title == "error" && r.text.contains("not a scan-information file"));
    EXPECT_TRUE(reported);
    // Cleared before the load, as the command says; nothing came back.
    EXPECT_EQ(Children(tree->topLevelItem(0)), QStringList{"Partition1"});
}

TEST(ScanInfoWindow, DialogsUseTheScanInformationExtensionAndFilter) {
    // The text holds pairs of description and pattern divided by bars. Only the descriptions are
    // kept, and "*.*" becomes "*", because in Qt the former would leave out names without a dot.
    EXPECT_EQ(NameFiltersFrom("qxscn files(*.qxscn)|*.qxscn|All files(*.*)|*.*||"),
              (QStringList{"qxscn files(*.qxscn)", "All files(*)"}));
    QFileDialog save, open;
    ConfigureScanInfoDialog(save, ScanInfoDialogKind::Save);
    ConfigureScanInfoDialog(open, ScanInfoDialogKind::Open);
    EXPECT_EQ(save.defaultSuffix(), "qxscn");
    EXPECT_EQ(open.defaultSuffix(), "qxscn");
    EXPECT_EQ(save.acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(open.fileMode(), QFileDialog::ExistingFile);
    // The option is a negative one: false means that the dialog still asks before it overwrites a
    // file.
    EXPECT_FALSE(save.testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_EQ(open.nameFilters(), save.nameFilters());
}

}  // namespace
}  // namespace quendra::app::test
