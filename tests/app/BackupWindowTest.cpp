// The backup and free-space tools of the device window: their dialogs ("创建镜像" with the
// "设备状态" picker, "提取空闲空间") and the commands that run them from the device tree.
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/CCreateVmdkDlg.h"
#include "app/CDeviceStatusDlg.h"
#include "app/CFreeSpaceDlg.h"
#include "app/CQuendraLeftTreeCtrl.h"
#include "app/CommandIds.h"
#include "app/WriteRefusal.h"
#include "tests/app/AppTestSupport.h"

namespace quendra::app::test {
namespace {

using quendra::test::ReadFileBytes;
using quendra::test::TempDir;

TEST(FreeSpaceDlg, AsksForAPathAndGivesTheMode) {
    CFreeSpaceDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), "提取空闲空间");
    EXPECT_EQ(dlg.packedButton()->text(), "删除已使用空间");
    EXPECT_EQ(dlg.layoutButton()->text(), "保留原设备大小");
    EXPECT_TRUE(dlg.packedButton()->isChecked());
    QStringList shown;
    // Collects the messages in a list, so the test can compare their texts and no message box has
    // to be answered.
    dlg.showMessage = [&](const QString& t) { shown << t; };
    dlg.okButton()->click();
    EXPECT_EQ(shown, QStringList{"Please select correct path"});
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    // The hook takes the place of the file dialog; the browse button puts the path it returns into
    // the edit field.
    dlg.chooseSavePath = [] { return QStringLiteral("/tmp/free.vmdk"); };
    dlg.browseButton()->click();
    EXPECT_EQ(dlg.pathEdit()->text(), "/tmp/free.vmdk");
    // Packed is the initial choice, so the other button is checked to show that mode() follows the
    // buttons and is not just a default.
    dlg.layoutButton()->setChecked(true);
    dlg.okButton()->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.path(), "/tmp/free.vmdk");
    EXPECT_EQ(dlg.mode(), FreeSpaceMode::KeepLayout);
}

// One partitioned image in the device list: the picker's texts and the backup dialog's checks.
TEST(CreateVmdkDlg, PickerTextsAndTheChecksOfOk) {
    TempDir dir;
    const std::string image = (dir / "disk.img").string();
    ASSERT_TRUE(MakePartitionedExt4(image, "data"));
    DeviceRegistry devices;
    DeviceRecord disk;
    disk.kind = DeviceKind::ImageFile;
    disk.path = disk.displayName = image;
    disk.size = 20 << 20;
    disk.sectorSize = 512;
    // Filled in by hand to match the image: MakePartitionedExt4 starts the partition at sector
    // 2048 and gives it 30000 sectors, so 2048 * 512 = 1048576 and 30000 * 512 = 15360000 bytes.
    PartitionRecord p = FakePartition("Partition1", 0, "Ext4", 1048576, 15000 * 1024);
    disk.partitions.push_back(p);
    const DeviceId id = devices.add(disk);
    devices.assignIds();

    CDeviceStatusDlg picker(devices);
    EXPECT_EQ(picker.windowTitle(), "设备状态");
    QStringList shown;
    picker.showMessage = [&](const QString& t) { shown << t; };
    // No item has been selected yet, so OK has to report that instead of accepting.
    picker.okButton()->click();
    EXPECT_EQ(shown, QStringList{"Please select correct device"});
    QTreeWidgetItem* device = picker.tree()->topLevelItem(0);
    picker.tree()->setCurrentItem(device->child(0));
    picker.okButton()->click();
    ASSERT_EQ(picker.result(), QDialog::Accepted);
    // The text rounds to one decimal: 15360000 / 1048576 = 14.648, shown as 14.6 MB. The exact
    // byte values stay in picked().
    EXPECT_EQ(picker.picked().text, QString::fromStdString(image + " , Partition1 ,start position: 1.0 MB size: 14.6 MB"));
    EXPECT_EQ(picker.picked().start, 1048576u);
    EXPECT_EQ(picker.picked().path, image);
    CDeviceStatusDlg whole(devices);
    whole.tree()->setCurrentItem(whole.tree()->topLevelItem(0));
    whole.okButton()->click();
    // A top-level item stands for the whole device, so the range starts at 0 and covers all
    // 20971520 bytes.
    EXPECT_EQ(whole.picked().text, QString::fromStdString(image + " ,start position: 0.0 KB size: 20.0 MB"));
    EXPECT_EQ(whole.picked().size, 20u << 20);

    // Opened with the partition's range already given; the edit fields show it in plain bytes,
    // unlike the picker's MB texts.
    CCreateVmdkDlg dlg(devices, id, 1048576, 15000 * 1024);
    EXPECT_EQ(dlg.windowTitle(), "创建镜像");
    EXPECT_EQ(dlg.sourceEdit()->text(), QString::fromStdString(image));
    EXPECT_EQ(dlg.sourceStartEdit()->text(), "1048576");
    EXPECT_EQ(dlg.sizeEdit()->text(), "15360000");
    EXPECT_EQ(dlg.destinationStartEdit()->text(), "0");
    shown.clear();
    dlg.showMessage = [&](const QString& t) { shown << t; };
    dlg.okButton()->click();
    // The source is complete but no destination has been chosen. value() gives an empty string
    // when no message came, so a missing one fails the comparison instead of reading past the
    // list.
    EXPECT_EQ(shown.value(0), "path error");

    // Onto the partition of the same device, in place: the range must fit into it.
    dlg.pickDevice = [&] { return std::optional<PickedDevice>(picker.picked()); };
    // Takes over the pick accepted above, and the destination start follows it to the partition's
    // first byte, 1048576.
    dlg.destinationDiskButton()->click();
    EXPECT_EQ(dlg.destinationEdit()->text(), picker.picked().text);
    EXPECT_EQ(dlg.destinationStartEdit()->text(), "1048576");
    // 16777216 bytes are more than the partition's 15360000, yet from 1048576 they end at
    // 17825792, still inside the 20971520-byte image. The refusal therefore depends on the
    // partition's size and not on the end of the disk.
    dlg.sizeEdit()->setText(QString::number(16u << 20));
    dlg.okButton()->click();
    EXPECT_EQ(shown.value(1), "start position or size error");
    EXPECT_NE(dlg.result(), QDialog::Accepted);

    // A source file that cannot be opened clears the source.
    dlg.chooseSourceFile = [&] { return QString::fromStdString((dir / "missing.img").string()); };
    dlg.sourceFileButton()->click();
    EXPECT_EQ(shown.value(2), "The file does not exist or the file is occupied");
    EXPECT_TRUE(dlg.sourceEdit()->text().isEmpty());
    dlg.chooseSourceFile = [&] { return QString::fromStdString(image); };
    dlg.sourceFileButton()->click();
    // Choosing a source file replaces the size refused above with the length of the whole file.
    EXPECT_EQ(dlg.sizeEdit()->text(), QString::number(20u << 20));

    // Into a new file: accepted with the numbers typed.
    dlg.chooseDestinationFile = [&] { return QString::fromStdString((dir / "b.vmdk").string()); };
    dlg.destinationFileButton()->click();
    // The start left from the picked partition, 1048576, must not carry over to a new file.
    EXPECT_EQ(dlg.destinationStartEdit()->text(), "0");
    dlg.sourceStartEdit()->setText("4096");
    dlg.sizeEdit()->setText("8192");
    dlg.okButton()->click();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.sourceDevice(), 0u);
    EXPECT_EQ(dlg.request().sourceName, image);
    EXPECT_EQ(dlg.request().destinationName, (dir / "b.vmdk").string());
    EXPECT_EQ(dlg.request().newFile, 1);
    EXPECT_EQ(dlg.request().sourceStart, 4096u);
    EXPECT_EQ(dlg.request().size, 8192u);
}

// From the device tree: a backup of the partition into a new file and the partition's free
// space, each with its records; free space on a device item is refused.
TEST(BackupWindow, BackupAndFreeSpaceFromTheDeviceTree) {
    TempDir dir;
    const std::string image = (dir / "disk.img").string();
    ASSERT_TRUE(MakePartitionedExt4(image, "data"));
    auto frame = MakeFrame();
    ASSERT_TRUE(frame);
    CQuendraLeftTreeCtrl* tree = frame->deviceTree();
    // Opens the image through the tree itself, so the partition item comes from the partition
    // table in the image and not from a record made by hand.
    tree->openImagePaths({QString::fromStdString(image)});
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* dev = tree->topLevelItem(0);
    ASSERT_GE(dev->childCount(), 1);
    const QString device = dev->text(0), partition = dev->child(0)->text(0);

    tree->selectItem(dev);
    tree->onCommand(ID_FREE_SPACE);
    // CountText compares whole texts, so the space at the end of the record matters.
    EXPECT_EQ(CountText(frame->outputWnd(), "Please select correct partition "), 1);

    const std::string backup = (dir / "part.vmdk").string();
    // Stands in for running the dialog modally: it presses the buttons itself and returns whether
    // OK was accepted. The source fields stay as the command filled them, which the record and the
    // bytes checked below depend on.
    tree->runCreateVmdkDlg = [&](CCreateVmdkDlg& d) {
        d.chooseDestinationFile = [&] { return QString::fromStdString(backup); };
        d.destinationFileButton()->click();
        d.okButton()->click();
        return d.result() == QDialog::Accepted;
    };
    tree->selectItem(dev->child(0));
    tree->onCommand(ID_CTX_CREATE_BACKUP);
    // The copy runs on a worker, so the test processes events until the completion record appears,
    // then waits for idle and joins the worker before it reads the output file.
    ASSERT_TRUE(WaitFor([&] { return CountText(frame->outputWnd(), "Create backup completed") == 1; }, 30000));
    ASSERT_TRUE(WaitIdle());
    tree->joinWorker();
    EXPECT_EQ(CountText(frame->outputWnd(),
                        QString::fromStdString("Create backup: source:" + image +
                                               " start position: 1048576 size: 15360000,destination: " + backup +
                                               " start position: 0,please wait...")),
              1);
    // Despite its .vmdk name the output is a plain copy of the partition's bytes with no header.
    // Comparing inside EXPECT_TRUE keeps a failure from printing 15 MB of data.
    EXPECT_TRUE(ReadFileBytes(backup) == ReadFileBytes(image).substr(1048576, 15360000));

    const std::string free = (dir / "free.vmdk").string();
    // The mode is left at the dialog's initial choice, packed; the command-line run below names no
    // mode either, so the two defaults have to agree.
    tree->runFreeSpaceDlg = [&](CFreeSpaceDlg& d) {
        d.pathEdit()->setText(QString::fromStdString(free));
        d.okButton()->click();
        return d.result() == QDialog::Accepted;
    };
    // Looked up again from the tree instead of through dev, so the test does not rely on that item
    // having outlived the backup.
    tree->selectItem(tree->topLevelItem(0)->child(0));
    tree->onCommand(ID_FREE_SPACE);
    const QString done = QStringLiteral("Extract: %1: %2 free space completed").arg(device, partition);
    ASSERT_TRUE(WaitFor([&] { return CountText(frame->outputWnd(), done) == 1; }, 30000));
    ASSERT_TRUE(WaitIdle());
    tree->joinWorker();
    EXPECT_EQ(CountText(frame->outputWnd(), QStringLiteral("Extract: %1: %2 free space ,please wait...").arg(device, partition)), 1);
    // The same bytes as the command line extracts from the same partition.
    const std::string cli = (dir / "cli.vmdk").string();
    ASSERT_EQ(quendra::test::Run({quendra::test::QuendraCli(), "freespace", image, "-p", "0", "--out", cli}).status, 0);
    // Two empty files would also compare equal, so the output is first required to hold something.
    EXPECT_FALSE(ReadFileBytes(free).empty());
    EXPECT_TRUE(ReadFileBytes(free) == ReadFileBytes(cli));
}

// The free-space and backup dialogs pointed at the image being read: a message box says why,
// the same text is the error record, nothing is started and the image keeps its bytes.
TEST(BackupWindow, OutputsOntoTheOpenImageAreRefusedWithTheReason) {
    TempDir dir;
    const std::string image = (dir / "disk.img").string();
    ASSERT_TRUE(MakePartitionedExt4(image, "data"));
    const std::string before = ReadFileBytes(image);
    // The link has a different path from the image, so comparing path strings would not reveal
    // that both are the same file.
    std::filesystem::create_symlink(image, dir / "link.img");
    const std::string link = (dir / "link.img").string();
    auto frame = MakeFrame();
    ASSERT_TRUE(frame);
    CQuendraLeftTreeCtrl* tree = frame->deviceTree();
    tree->openImagePaths({QString::fromStdString(image)});
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QStringList boxes;
    g_showWriteRefusal = [&](const QString& title, const QString& text) { boxes << title + ": " + text; };
    // The hook is global and refers to the local list boxes. The destructor clears it even when an
    // ASSERT leaves the test early, and runs before boxes is destroyed, so no later call can reach
    // a dead list.
    struct Reset {
        ~Reset() { g_showWriteRefusal = nullptr; }
    } reset;

    tree->runFreeSpaceDlg = [&](CFreeSpaceDlg& d) {
        d.pathEdit()->setText(QString::fromStdString(link));
        d.okButton()->click();
        return d.result() == QDialog::Accepted;
    };
    tree->selectItem(tree->topLevelItem(0)->child(0));
    tree->onCommand(ID_FREE_SPACE);
    // The message names the output as it was typed, the link, and the source by the image's own
    // path.
    const QString freeText =
        QString::fromStdString("Extract free space: the output " + link + " is the source " + image + " itself");
    ASSERT_EQ(boxes, QStringList{"提取空闲空间: " + freeText});
    EXPECT_EQ(CountText(frame->outputWnd(), freeText), 1);

    tree->runCreateVmdkDlg = [&](CCreateVmdkDlg& d) {
        d.chooseDestinationFile = [&] { return QString::fromStdString(image); };
        d.destinationFileButton()->click();
        d.okButton()->click();
        return d.result() == QDialog::Accepted;
    };
    tree->selectItem(tree->topLevelItem(0)->child(0));
    tree->onCommand(ID_CTX_CREATE_BACKUP);
    // Has to be an ASSERT, because boxes[1] is read next and would be out of range if the second
    // refusal showed no box.
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[1], QString::fromStdString("创建镜像: Create backup: the destination " + image +
                                               " is the source itself; creating it anew would destroy the source"));
    // Had a job been started by mistake, it would be finished by now, so its records and any
    // damage to the image would show in the checks below.
    EXPECT_TRUE(WaitIdle());
    tree->joinWorker();
    int started = 0;
    // The start records of both tools contain "please wait", as the previous test shows, so a
    // count of 0 means that neither job began.
    for (const auto& r : Rows(frame->outputWnd())) started += r.text.contains("please wait");
    EXPECT_EQ(started, 0);
    EXPECT_TRUE(ReadFileBytes(image) == before);
}

// Pictures of the three dialogs for reviewers (not compared).
TEST(Screenshot, BackupAndFreeSpaceDialogs) {
    DeviceRegistry devices;
    DeviceRecord disk = FakeDisk("sda", 500107862016ull);
    disk.partitions.push_back(FakePartition("Partition1", 0, "Ext4", 1048576, 100ull << 30));
    // Starts exactly where the first partition ends: 1048576 + 107374182400 = 107375230976.
    disk.partitions.push_back(FakePartition("Partition2", 0, "Xfs", 107375230976ull, 200ull << 30));
    const DeviceId id = devices.add(disk);
    devices.assignIds();
    // Saving an image does not create missing folders, so the directory has to exist before the
    // first picture.
    QDir().mkpath(QUENDRA_BINARY_DIR "/screenshots");
    CDeviceStatusDlg picker(devices);
    picker.show();
    // Selects the partition before the grab, so the picture shows the picker with a choice made.
    picker.tree()->setCurrentItem(picker.tree()->topLevelItem(0)->child(0));
    EXPECT_TRUE(picker.grab().toImage().save(QUENDRA_BINARY_DIR "/screenshots/device-status.png"));
    CCreateVmdkDlg backup(devices, id, 1048576, 100ull << 30);
    backup.show();
    // The test checks that each picture could be written, not what it looks like.
    EXPECT_TRUE(backup.grab().toImage().save(QUENDRA_BINARY_DIR "/screenshots/create-backup.png"));
    CFreeSpaceDlg free;
    free.show();
    EXPECT_TRUE(free.grab().toImage().save(QUENDRA_BINARY_DIR "/screenshots/free-space.png"));
}

}  // namespace
}  // namespace quendra::app::test
