/*
 * Checks the device tree and the property list beside it against device records the tests supply,
 * or against images written to a temporary folder. A frame is built from the records, an item is
 * selected, and that selection decides which properties are listed, what a command acts on and
 * which context menu entries are enabled. The records in frame->devices(), the tree items and the
 * log have to agree after a command, so the tests look at more than one of them. The log grows
 * through a test, so its size is taken before a command and only the rows after it are judged.
 */
#include <QMessageBox>
#include <QDir>
#include <QFileInfo>
#include <QAction>
#include <QMenu>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <set>

#include "app/CChildFrame.h"
#include "app/CQuendraLeftTreeCtrl.h"
#include "app/CQuendraRightView.h"
#include "app/CommandIds.h"
#include "app/QuendraIcons.h"
#include "support/TestSupport.h"
#include "tests/app/AppTestSupport.h"

namespace quendra::app::test {
namespace {

using Props = std::vector<std::pair<QString, QString>>;

// Copies the property list as name and value pairs in display order, so that one comparison covers
// names, values, order and missing rows. The list follows the selection, so select the item first
// and then call this.
Props Properties(CMainFrame& frame) {
    Props rows;
    CQuendraCtrlCtrl* list = frame.deviceWindow()->rightView()->propertyList();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        rows.emplace_back(list->topLevelItem(i)->text(0), list->topLevelItem(i)->text(1));
    return rows;
}

// The second argument of FakePartition is the origin, which decides whether and where the tree
// shows the partition. The first disk has six in an order unlike the displayed one, so sorting is
// put to the test; the second disk has none. Other tests rely on these counts and on the resulting
// child positions, so adding a partition here shifts their indexes.
DeviceList TwoDisks() {
    DeviceRecord a = FakeDisk("sda", 500107862016ull);
    a.partitions.push_back(FakePartition("Partition2", 0, "Ext4", 2097152, 1ull << 30));
    a.partitions.push_back(FakePartition("Partition1", 0, "Xfs", 1048576, 1ull << 20));
    a.partitions.push_back(FakePartition("Found8", 8));
    a.partitions.push_back(FakePartition("Copy1", 1));
    a.partitions.push_back(FakePartition("Odd5", 5));  // an origin the tree does not show
    a.partitions.push_back(FakePartition("FileType", 16, "FILETYPE"));
    DeviceRecord b = FakeDisk("sdb", 8ull << 30);
    return {a, b};
}

// Follows one start-up from the records to the screen: first the tree's columns, order and
// colours, then the properties with nothing selected, with a disk selected and with a partition
// selected.
TEST(DeviceWindow, StartUpShowsTheEnumeratedDisksTheirPartitionsAndProperties) {
    auto frame = MakeFrame(TwoDisks());
    ASSERT_TRUE(frame);
    CQuendraLeftTreeCtrl* tree = frame->deviceTree();
    QStringList headers;
    for (int i = 0; i < tree->columnCount(); ++i) headers << tree->headerItem()->text(i);
    EXPECT_EQ(headers, (QStringList{"设备/硬盘", "标签", "文件系统", "开始", "大小"}));
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    QTreeWidgetItem* sda = tree->topLevelItem(0);
    EXPECT_EQ(sda->text(0), "ATA QUENDRA sda0");
    EXPECT_EQ(sda->text(1), "SN-sda");
    EXPECT_EQ(sda->text(2), "/dev/sda");
    EXPECT_EQ(sda->text(3), "0");
    // Sizes are shown in units of 1024: 500107862016 / 1024^3 is 465.76, shown as 465.8 GB.
    EXPECT_EQ(sda->text(4), "465.8 GB");
    EXPECT_EQ(sda->foreground(0).color(), QColor(0, 0, 60));
    EXPECT_EQ(tree->itemImage(sda), kImageDevice);
    EXPECT_TRUE(sda->isExpanded());
    // Table partitions and scanned copies sorted, scan results appended, other origins left out.
    EXPECT_EQ(Children(sda), (QStringList{"Copy1", "Partition1", "Partition2", "Found8", "FileType"}));
    // Partition1 was recorded after Partition2 but sorts before it; the scanned copy Copy1 takes
    // position 0.
    QTreeWidgetItem* p1 = sda->child(1);
    EXPECT_EQ(p1->text(1), "lbl-Partition1");
    EXPECT_EQ(p1->text(2), "Xfs");
    // Start and size are both 1048576 bytes, so the two columns read alike.
    EXPECT_EQ(p1->text(3), "1.0 MB");
    EXPECT_EQ(p1->text(4), "1.0 MB");
    EXPECT_EQ(p1->foreground(0).color(), QColor(Qt::black));
    // Green marks what a scan brought, here a copy of origin 1 and a result of origin 8, while the
    // table partition above is black.
    EXPECT_EQ(sda->child(0)->foreground(0).color(), QColor(0, 200, 0));
    EXPECT_EQ(sda->child(3)->foreground(0).color(), QColor(0, 200, 0));
    // A partition without an icon reports the image index -1.
    EXPECT_EQ(tree->itemImage(p1), -1);

    // The test has selected nothing so far, and the list describes the computer itself.
    EXPECT_EQ(Properties(*frame), (Props{{"设备类型", "本地计算机"}, {"操作系统", "Linux系统"}}));
    QTabWidget* tabs = frame->deviceWindow()->rightView()->tabs();
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), "属性");
    EXPECT_EQ(tabs->tabText(1), "扫描");

    tree->selectItem(sda);
    // The partition count is 6 although the tree shows five children, because it counts the
    // records and Odd5 is among them. The sector count is 500107862016 / 512 = 976773168.
    EXPECT_EQ(Properties(*frame), (Props{{"设备类型", "硬盘"},
                                         {"物理设备", "/dev/sda"},
                                         {"设备名称", "ATA QUENDRA sda0"},
                                         {"设备序列号", "SN-sda"},
                                         {"扇区大小", "512 Bytes"},
                                         {"分区数目", "6"},
                                         {"设备大小", "465.8 GB (976773168 sectors)"}}));
    // Record 0 is Partition2, which sits at child 2 in the sorted tree. It is changed after the
    // frame was built, so the list shows these values only if it reads the record when the item is
    // selected.
    PartitionRecord& rec = frame->devices()[0].partitions[0];
    rec.devicePath = "/dev/sda";
    rec.metadataPosition = 1049600;
    rec.metadataSize = 256;
    rec.metadataCount = 65536;
    rec.clusterBase = 1048576;
    tree->selectItem(sda->child(2));
    // The size of 1 GiB gives 1073741824 / 512 = 2097152 sectors, and the start of 2097152 bytes
    // gives 4096 sectors.
    EXPECT_EQ(Properties(*frame), (Props{{"设备类型", "分区"},
                                         {"物理设备", "/dev/sda"},
                                         {"设备名称", "Partition2"},
                                         {"设备卷标", "lbl-Partition2"},
                                         {"文件系统类型", "Ext4"},
                                         {"块大小", "4096 Bytes"},
                                         {"元数据位置", "1049600 Bytes"},
                                         {"元数据大小", "256 Bytes"},
                                         {"元数据数目", "65536"},
                                         {"号簇位置", "1048576 Bytes"},
                                         {"分区大小", "1.0 GB (2097152 sectors)"},
                                         {"分区位置", "2.0 MB (4096 sectors)"},
                                         {"扇区大小", "512 Bytes"}}));
}

// Takes the open command through four cases on one frame: a new file, a mixed choice, another
// spelling of an opened path and a cancelled dialog. The device counts build up from case to case.
TEST(DeviceWindow, OpeningImagesThroughTheCommand) {
    quendra::test::TempDir dir;
    quendra::test::WriteFileBytes(dir / "a.img", std::string(1 << 20, '\0'));
    quendra::test::WriteFileBytes(dir / "b.dsk", std::string(4096, '\0'));
    QString a = QString::fromStdString((dir / "a.img").string());
    QString b = QString::fromStdString((dir / "b.dsk").string());
    QString missing = QString::fromStdString((dir / "missing.vmdk").string());
    auto frame = MakeFrame({FakeDisk("sda", 1ull << 30)});
    CQuendraLeftTreeCtrl* tree = frame->deviceTree();
    QStringList chosen{a};
    // The list is captured by reference, so assigning to it later changes what the next command
    // gets as the user's choice.
    tree->pickImages = [&] { return chosen; };
    frame->toolbarAction(ID_OPEN_IMAGE)->trigger();  // the toolbar button reaches the hub
    ASSERT_EQ(frame->devices().size(), 2u);
    EXPECT_EQ(frame->devices()[1].displayName, a.toStdString());
    // The serial reads vmdk for a plain .img file too, so it does not follow the file's extension;
    // the tree shows it in the label column.
    EXPECT_EQ(frame->devices()[1].serial, "vmdk");
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(1)->text(1), "vmdk");
    EXPECT_EQ(tree->topLevelItem(1)->text(4), "1.0 MB");

    // The same file again, a new one and one that cannot be opened, in one choice.
    chosen = {a, b, missing};
    // Three files are chosen but two rows are expected: the repeated file gives a warning, the
    // missing one an error, and the new one opens without a message.
    size_t before = Rows(frame->outputWnd()).size();
    frame->onCommand(ID_OPEN_IMAGE);
    auto rows = Rows(frame->outputWnd());
    ASSERT_EQ(rows.size(), before + 2);
    EXPECT_EQ(rows[before].title, "warning");
    EXPECT_EQ(rows[before].text, "This file is already opened");
    EXPECT_EQ(rows[before + 1].title, "error");
    EXPECT_EQ(rows[before + 1].text, "Open: " + missing + " failed");
    EXPECT_EQ(rows[before + 1].colour, qRgb(255, 0, 0));
    // The disk, a.img and b.dsk make three. The duplicate came first in the choice, so it did not
    // stop the files after it from being handled.
    ASSERT_EQ(frame->devices().size(), 3u);
    EXPECT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_EQ(tree->topLevelItem(2)->text(0), b);

    // A relative spelling of an opened file is the same file.
    QString cwd = QDir::currentPath();
    // The bare name a.img reaches the opened file only from its own folder. The working directory
    // belongs to the whole process, so it is put back before the checks.
    QDir::setCurrent(QString::fromStdString(dir.path().string()));
    tree->openImagePaths({"a.img"});
    QDir::setCurrent(cwd);
    EXPECT_EQ(frame->devices().size(), 3u);
    // One warning is from the mixed choice and one from the relative name.
    EXPECT_EQ(CountText(frame->outputWnd(), "This file is already opened"), 2);

    // Cancelled dialog: nothing happens.
    chosen = {};
    // The count is taken afresh, because the steps above have added rows since the last one.
    before = Rows(frame->outputWnd()).size();
    frame->onCommand(ID_OPEN_IMAGE);
    EXPECT_EQ(Rows(frame->outputWnd()).size(), before);
    EXPECT_EQ(tree->topLevelItemCount(), 3);
}

// Uses a real partition table and file system, so the label, type and position shown come from
// reading the image and not from a made-up record.
TEST(DeviceWindow, AnOpenedExt4ImageShowsItsPartition) {
    quendra::test::TempDir dir;
    std::string image = (dir / "disk.img").string();
    ASSERT_TRUE(MakePartitionedExt4(image, "inner"));
    auto frame = MakeFrame();
    CQuendraLeftTreeCtrl* tree = frame->deviceTree();
    tree->pickImages = [&] { return QStringList{QString::fromStdString(image)}; };
    frame->onCommand(ID_OPEN_IMAGE);
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* device = tree->topLevelItem(0);
    ASSERT_EQ(device->childCount(), 1);
    QTreeWidgetItem* part = device->child(0);
    EXPECT_EQ(part->text(1), "inner");
    EXPECT_EQ(part->text(2), "Ext4");
    EXPECT_EQ(part->text(3), "1.0 MB");
    EXPECT_EQ(part->text(4), "14.6 MB");
    tree->selectItem(part);
    Props props = Properties(*frame);
    // The length is asserted before the rows are picked by index, so a shorter list stops the test
    // instead of being read past its end. The 13 rows match those of a partition in the start-up
    // test.
    ASSERT_EQ(props.size(), 13u);
    EXPECT_EQ(props[0], (std::pair<QString, QString>{"设备类型", "分区"}));
    EXPECT_EQ(props[4], (std::pair<QString, QString>{"文件系统类型", "Ext4"}));
    // The partition starts at 1 MiB, which is 1048576 / 512 = 2048 sectors.
    EXPECT_EQ(props[11], (std::pair<QString, QString>{"分区位置", "1.0 MB (2048 sectors)"}));
    tree->selectItem(device);
    props = Properties(*frame);
    // A device has a shorter list with its own positions: row 0 is the kind, row 5 the number of
    // partitions and row 6 the size. Here 40960 sectors * 512 is 20 MiB.
    EXPECT_EQ(props[0].second, "镜像文件");
    EXPECT_EQ(props[5].second, "1");
    EXPECT_EQ(props[6].second, "20.0 MB (40960 sectors)");
}

// The same command removes a whole device when an image is selected and a single partition when a
// region is selected. Both the records and the tree are checked each time, along with the disk
// that must stay as it was.
TEST(DeviceWindow, DeleteItemRemovesAnImageAndARegion) {
    quendra::test::TempDir dir;
    quendra::test::WriteFileBytes(dir / "x.img", std::string(65536, '\0'));
    QString x = QString::fromStdString((dir / "x.img").string());
    DeviceList disks = TwoDisks();
    disks[1].partitions.push_back(FakePartition("Region1 On ATA QUENDRA sdb0", 16, "Ext4"));
    // The label is what makes the partition a region; the context menu test shows that a
    // region-like name alone does not enable the delete entry.
    disks[1].partitions.back().label = "Region";
    auto frame = MakeFrame(disks);
    CQuendraLeftTreeCtrl* tree = frame->deviceTree();
    // The image is appended after the two disks, so it has index 2 in the tree and in the records.
    tree->openImagePaths({x});
    ASSERT_EQ(frame->devices().size(), 3u);
    tree->selectItem(tree->topLevelItem(2));
    // With an entry in its scan maps the image is no longer empty of results, and it still has to
    // go without a message.
    frame->devices()[2].scan.extDirBlocks[4096] = 1;
    size_t before = Rows(frame->outputWnd()).size();
    tree->onCommand(ID_CTX_DELETE_ITEM);
    EXPECT_EQ(Rows(frame->outputWnd()).size(), before);  // no message
    ASSERT_EQ(frame->devices().size(), 2u);
    EXPECT_EQ(tree->topLevelItemCount(), 2);
    for (const auto& d : frame->devices()) EXPECT_NE(d.displayName, x.toStdString());

    // The item is taken after the image was removed and is used again below: deleting a region
    // takes away the child and leaves its device item in place.
    QTreeWidgetItem* sdb = tree->topLevelItem(1);
    ASSERT_EQ(sdb->childCount(), 1);
    tree->selectItem(sdb->child(0));
    tree->onCommand(ID_CTX_DELETE_ITEM);
    EXPECT_EQ(sdb->childCount(), 0);
    EXPECT_TRUE(frame->devices()[1].partitions.empty());
    EXPECT_EQ(frame->devices()[0].partitions.size(), 6u);
}

// Items carry registry ids: two devices of one name and partitions of one name are told apart.
TEST(DeviceWindow, ItemsOfSameNamedDevicesResolveAndDeleteTheirOwnRecords) {
    // The second disk becomes a full copy of the first, with the same display name, serial and
    // partition names. Only the path and one extra region set them apart, so a lookup by name
    // would land on the first disk.
    DeviceList disks = TwoDisks();
    disks[1] = disks[0];
    disks[1].partitions.push_back(FakePartition("Region1 On ATA QUENDRA sda0", 0, "Ext4"));
    disks[1].partitions.back().label = "Region";
    disks[1].path = "/dev/sdb";
    auto frame = MakeFrame(disks);
    CQuendraLeftTreeCtrl* tree = frame->deviceTree();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    QTreeWidgetItem* second = tree->topLevelItem(1);
    tree->selectItem(second->child(0));
    ASSERT_TRUE(tree->resolveSelection());
    // Addresses are compared, because the names of the two records are equal and would prove
    // nothing.
    EXPECT_EQ(tree->currentDevice(), &frame->devices()[1]);
    EXPECT_EQ(tree->currentPartition()->name, second->child(0)->text(0).toStdString());
    QTreeWidgetItem* region = nullptr;
    // The region is looked up by name, as its position depends on how the tree sorts the entries.
    for (int i = 0; i < second->childCount(); ++i)
        if (second->child(i)->text(0).startsWith("Region")) region = second->child(i);
    ASSERT_TRUE(region);
    tree->selectItem(region);
    tree->onCommand(ID_CTX_DELETE_ITEM);
    // The second disk had seven partitions and is down to six, while the first keeps its own six.
    EXPECT_EQ(frame->devices()[0].partitions.size(), 6u);
    EXPECT_EQ(frame->devices()[1].partitions.size(), 6u);
    // The device item of the second disk removes the second disk only.
    tree->selectItem(tree->topLevelItem(1));
    tree->onCommand(ID_CTX_DELETE_ITEM);
    ASSERT_EQ(frame->devices().size(), 1u);
    // The two records now differ in their path alone, so it is the field that tells which disk was
    // left.
    EXPECT_EQ(frame->devices()[0].path, "/dev/sda");
}

// First gives the command the wrong kind of item, which must change nothing, and then the device
// itself.
TEST(DeviceWindow, DeleteScanInformationClearsTheDevicesScanMaps) {
    DeviceList disks = TwoDisks();
    // Two different maps are filled, so clearing just one of them would leave the scan data not
    // empty.
    disks[0].scan.extInodeRuns[8192] = 16;
    disks[0].scan.carvingHits[4096] = {3, 100};
    auto frame = MakeFrame(disks);
    CQuendraLeftTreeCtrl* tree = frame->deviceTree();
    // A partition is selected on purpose: the command works on devices, so it logs a warning and
    // leaves the maps alone.
    tree->selectItem(tree->topLevelItem(0)->child(0));
    tree->onCommand(ID_CTX_DELETE_SCAN_INFO);
    EXPECT_EQ(Rows(frame->outputWnd()).back().text, "Please select correct device");
    EXPECT_FALSE(frame->devices()[0].scan.empty());
    tree->selectItem(tree->topLevelItem(0));
    tree->onCommand(ID_CTX_DELETE_SCAN_INFO);
    EXPECT_TRUE(frame->devices()[0].scan.empty());
    // What the scans found goes with them; the partition table's entries stay.
    EXPECT_EQ(frame->devices()[0].partitions.size(), 2u);
    // The device keeps its place in the tree; only its children are reduced.
    EXPECT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(Children(tree->topLevelItem(0)), (QStringList{"Partition1", "Partition2"}));
}

// Runs commands on selections they cannot use and expects either one exact warning or silence. The
// table holds tree items from this frame, so the cases depend on the child order that TwoDisks
// produces.
TEST(DeviceWindow, WrongSelectionsAreNamedInTheLog) {
    auto frame = MakeFrame(TwoDisks());
    CQuendraLeftTreeCtrl* tree = frame->deviceTree();
    QTreeWidgetItem* sda = tree->topLevelItem(0);
    QTreeWidgetItem* ext = sda->child(2);       // Partition2, Ext4
    QTreeWidgetItem* filetype = sda->child(4);  // FILETYPE
    // A null selection stands for nothing selected. The texts are compared whole, so the space at
    // the end of the partition message belongs to it.
    struct Case {
        const char* name;
        QTreeWidgetItem* select;
        int command;
        QString expected;  // empty: no line at all
    } cases[] = {
        {"free space on a device", sda, ID_FREE_SPACE, "Please select correct partition "},
        {"free space with nothing selected", nullptr, ID_FREE_SPACE, "Please select correct partition "},
        {"save scan information on a partition", ext, ID_SAVE_SCAN_INFO, "Please select correct device"},
        {"open scan information with nothing selected", nullptr, ID_OPEN_SCAN_INFO, "Please select correct device"},
        {"scan files on a carving partition", filetype, ID_SCAN_FILES, "The file system is not correct"},
        {"scan files on a device", sda, ID_SCAN_FILES,
         "扫描文件 scans one partition: select a partition under the device; a device whose partitions are lost "
         "gets them back with 扫描分区 first"},
        {"scan files with nothing selected", nullptr, ID_SCAN_FILES, ""},
        {"create region on a partition", ext, ID_CREATE_REGION, "Please select correct device"},
        {"create region with nothing selected", nullptr, ID_CREATE_REGION, ""},
        {"quick scan with nothing selected", nullptr, ID_SCAN_PARTITIONS, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tree->selectItem(c.select);
        size_t before = Rows(frame->outputWnd()).size();
        // A partition of no known file system offers the quick scan of its range; declined here.
        QString offered;
        // Just one row selects this item, and its command opens a box. The handler must be in
        // place before the command runs, since the box waits for an answer inside it.
        if (c.select == filetype)
            OnModal<QMessageBox>([&offered](QMessageBox* box) {
                offered = box->text();
                // Declining keeps the offered scan from starting, so the log gains the one warning
                // and no scan records.
                box->reject();
            });
        frame->onCommand(c.command);
        if (c.select == filetype) {
            EXPECT_TRUE(offered.startsWith("The file system is not correct: " + filetype->text(0) + " holds no")) << offered.toStdString();
            EXPECT_TRUE(offered.endsWith("扫描分区?")) << offered.toStdString();
        }
        auto rows = Rows(frame->outputWnd());
        if (c.expected.isEmpty()) {
            EXPECT_EQ(rows.size(), before);
        } else {
            // Stopping here on a wrong count avoids judging an older row, which would otherwise be
            // the last one.
            ASSERT_EQ(rows.size(), before + 1);
            EXPECT_EQ(rows.back().title, "warning");
            EXPECT_EQ(rows.back().text, c.expected);
        }
    }
}

// Builds the menu for seven kinds of item and compares the full set of disabled entries, so an
// entry wrongly disabled fails as surely as one wrongly enabled.
TEST(DeviceWindow, ContextMenuEnablingRules) {
    quendra::test::TempDir dir;
    quendra::test::WriteFileBytes(dir / "x.img", std::string(65536, '\0'));
    DeviceList disks = TwoDisks();
    // Both partitions are named like regions but only the first gets the label. That difference
    // alone decides whether deleting is allowed in the last two cases. Their origin of 16 also
    // makes this disk count as having scan results.
    disks[1].partitions.push_back(FakePartition("Region1 On ATA QUENDRA sdb0", 16));
    disks[1].partitions.back().label = "Region";
    disks[1].partitions.push_back(FakePartition("Region2 On ATA QUENDRA sdb0", 16));
    // The virtual RAID is listed third, so the image opened afterwards becomes item 3.
    DeviceRecord raid = FakeDisk("md", 1ull << 30);
    raid.kind = DeviceKind::VirtualRaid;
    raid.displayName = "Virtual Raid 0";
    raid.serial = "";
    disks.push_back(raid);
    auto frame = MakeFrame(disks);
    CQuendraLeftTreeCtrl* tree = frame->deviceTree();
    tree->openImagePaths({QString::fromStdString((dir / "x.img").string())});
    QTreeWidgetItem* sda = tree->topLevelItem(0);
    QTreeWidgetItem* sdb = tree->topLevelItem(1);
    // Disabled ids for each kind of item.
    struct Case {
        const char* name;
        QTreeWidgetItem* item;
        std::set<int> disabled;
    } cases[] = {
        {"disk with scan results", sda, {ID_CTX_DELETE_ITEM, ID_CTX_SCAN_FILES}},
        {"disk without scan results... but with regions (origin 16)", sdb, {ID_CTX_DELETE_ITEM, ID_CTX_SCAN_FILES}},
        {"virtual raid", tree->topLevelItem(2), {ID_CTX_ADD_TO_RAID, ID_CTX_DELETE_SCAN_INFO, ID_CTX_SAVE_SCAN_INFO,
                                                 ID_CTX_SCAN_FILES}},
        {"image without scan results", tree->topLevelItem(3), {ID_CTX_DELETE_SCAN_INFO, ID_CTX_SAVE_SCAN_INFO,
                                                               ID_CTX_SCAN_FILES}},
        {"partition", sda->child(1), {ID_CTX_ADD_TO_RAID, ID_CTX_DELETE_ITEM, ID_CTX_CREATE_REGION,
                                      ID_CTX_DELETE_SCAN_INFO, ID_CTX_REFRESH, ID_CTX_SAVE_SCAN_INFO,
                                      ID_CTX_OPEN_SCAN_INFO}},
        {"region", sdb->child(0), {ID_CTX_ADD_TO_RAID, ID_CTX_CREATE_REGION, ID_CTX_DELETE_SCAN_INFO, ID_CTX_REFRESH,
                                   ID_CTX_SAVE_SCAN_INFO, ID_CTX_OPEN_SCAN_INFO}},
        {"region-named partition without the Region label", sdb->child(1),
         {ID_CTX_ADD_TO_RAID, ID_CTX_DELETE_ITEM, ID_CTX_CREATE_REGION, ID_CTX_DELETE_SCAN_INFO, ID_CTX_REFRESH,
          ID_CTX_SAVE_SCAN_INFO, ID_CTX_OPEN_SCAN_INFO}},
    };
    // The ids are written as numbers in menu order, with -1 for a separator. Moving an entry or
    // renumbering a command constant therefore fails here, while the sets above use the constants.
    const std::vector<int> order = {32803, 32886, -1, 32887, 32888, 32804, -1, 32790, 32791, -1,
                                    32776, 32778, -1, 32826, -1, 32834, 32891};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The selection has to come before the menu is built, because the enabled state is worked
        // out for the selected item.
        tree->selectItem(c.item);
        auto menu = tree->buildDeviceMenu();
        std::vector<int> ids;
        std::set<int> disabled;
        for (QAction* a : menu->actions()) {
            // Separators are recorded too, so the grouping is checked along with the order; they
            // are kept out of the disabled set below.
            ids.push_back(a->isSeparator() ? -1 : a->data().toInt());
            if (!a->isSeparator() && !a->isEnabled()) disabled.insert(a->data().toInt());
        }
        // The same order is expected for all the items: an entry that does not apply is greyed
        // out, not removed.
        EXPECT_EQ(ids, order);
        EXPECT_EQ(disabled, c.disabled);
    }
}

}  // namespace
}  // namespace quendra::app::test
