// Start-up of the whole window over a fake machine: enumeration on the splash thread through
// the engine's discovery, the device tree and properties it leads to, and the log rows.
#include <gtest/gtest.h>

#include "app/CChildFrame.h"
#include "app/CQuendraLeftTreeCtrl.h"
#include "app/CQuendraLinuxApp.h"
#include "app/CQuendraRightView.h"
#include "devices/Discovery.h"
#include "platform/DiskProvider.h"
#include "support/TestSupport.h"
#include "tests/app/AppTestSupport.h"

namespace quendra::app::test {
namespace {

// Drive 0 carries a labelled Ext4, drive 2 is blank, and drive 7 fails when its descriptor is
// read. The first two become tree items, while drive 7 leaves just a red log row, so the tree
// holds two items for three fake disks.
TEST(StartUp, AFakeMachineShowsItsDisksPartitionsAndProperties) {
    quendra::test::TempDir dir;
    FakeDiskProvider provider;
    auto& d0 = provider.disks[0];
    d0.path = (dir / "disk0").string();
    ASSERT_TRUE(MakePartitionedExt4(d0.path, "data"));
    d0.size = 20ull << 20;
    // The vendor is padded to eight characters, and the padding must vanish from the item name.
    // "ATAQDISKS01.00" is ATA, QDISK, serial S0, revision 1.0 and the drive number 0 run together.
    // Drive 2 gives ATA, EMPTY, S2, 2.0 and 2 in the same way.
    d0.descriptor = {"ATA     ", "QDISK", "1.0", "S0", false};
    auto& d2 = provider.disks[2];  // drive 1 is absent: numbers keep their gaps
    d2.path = (dir / "disk2").string();
    quendra::test::WriteFileBytes(d2.path, std::string(4096, '\0'));
    d2.size = 4096;
    d2.descriptor = {"ATA     ", "EMPTY", "2.0", "S2", false};
    auto& d7 = provider.disks[7];
    d7.path = (dir / "disk7").string();
    quendra::test::WriteFileBytes(d7.path, std::string(4096, '\0'));
    d7.descriptorError = EIO;

    CMainFrame::Options options;
    options.splashTickMs = 5;
    // The lambda holds the provider by reference, so the provider has to outlive the enumeration.
    // It is declared before the frame and is therefore destroyed after it.
    options.enumerate = [&provider](DeviceList& list, ReportTarget* log) { EnumerateDisks(list, provider, log); };
    CMainFrame frame(options);
    ASSERT_TRUE(frame.create());
    frame.show();

    CQuendraLeftTreeCtrl* tree = frame.deviceTree();
    // A fatal check, because the lines below dereference items 0 and 1.
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    QTreeWidgetItem* disk0 = tree->topLevelItem(0);
    EXPECT_EQ(disk0->text(0), "ATAQDISKS01.00");
    EXPECT_EQ(disk0->text(1), "S0");
    EXPECT_EQ(disk0->text(4), "20.0 MB");
    EXPECT_EQ(tree->topLevelItem(1)->text(0), "ATAEMPTYS22.02");
    ASSERT_GE(disk0->childCount(), 1);
    EXPECT_EQ(disk0->child(0)->text(1), "data");
    EXPECT_EQ(disk0->child(0)->text(2), "Ext4");

    tree->selectItem(disk0);
    CQuendraCtrlCtrl* props = frame.deviceWindow()->rightView()->propertyList();
    ASSERT_EQ(props->topLevelItemCount(), 7);
    EXPECT_EQ(props->topLevelItem(0)->text(1), "硬盘");
    // 20 MiB is 20971520 bytes, which makes 40960 sectors of 512 bytes.
    EXPECT_EQ(props->topLevelItem(6)->text(1), "20.0 MB (40960 sectors)");

    // The start-up row first, then what enumeration reported about drive 7.
    auto rows = Rows(frame.outputWnd());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].title, "Devices");
    EXPECT_EQ(rows[1].colour, qRgb(255, 0, 0));
    EXPECT_TRUE(rows[1].text.contains(QString::fromStdString(d7.path)));
}

// The same path is passed twice. The first opens as an item behind the enumerated disk and the
// second is refused with one log row, hence two items in the tree and not three.
TEST(StartUp, ImagesNamedOnTheCommandLineOpenAfterTheDisks) {
    quendra::test::TempDir dir;
    quendra::test::WriteFileBytes(dir / "a.img", std::string(8192, '\0'));
    QString a = QString::fromStdString((dir / "a.img").string());
    CMainFrame::Options options;
    options.showSplash = false;
    options.enumerate = [](DeviceList& list, ReportTarget*) { list.push_back(FakeDisk("sda", 1ull << 30)); };
    CQuendraLinuxApp app;
    ASSERT_TRUE(app.initInstance({a, a}, options));
    CQuendraLeftTreeCtrl* tree = app.mainFrame()->deviceTree();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "ATA QUENDRA sda0");
    EXPECT_EQ(tree->topLevelItem(1)->text(0), a);
    EXPECT_EQ(CountText(app.mainFrame()->outputWnd(), "This file is already opened"), 1);
    EXPECT_TRUE(app.mainFrame()->isVisible());
}

}  // namespace
}  // namespace quendra::app::test
