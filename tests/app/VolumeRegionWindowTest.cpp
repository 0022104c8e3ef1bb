// The logical-volume, region and device hex view dialogs in the window, offscreen: a volume of
// two images holding one Ext4, a region on a disk whose table is gone, the raw bytes of a partition.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>

#include "app/CCreateRegionDlg.h"
#include "app/CDeviceViewDlg.h"
#include "app/CExpandDlg.h"
#include "app/CHexEdit.h"
#include "app/CLgDlg.h"
#include "app/CQuendraCtrlCtrl.h"
#include "app/CQuendraLeftTreeCtrl.h"
#include "app/CommandIds.h"
#include "support/TestSupport.h"
#include "tests/app/AppTestSupport.h"

namespace quendra::app::test {
namespace {

namespace fs = std::filesystem;
using quendra::test::ReadFileBytes;
using quendra::test::WriteFileBytes;

// An Ext4 of a few files (1 KiB blocks, 8 MiB).
std::string MakeExt4(const quendra::test::TempDir& dir) {
    // Builds the file tree on disk first, since mke2fs fills the new file system from a directory
    // with -d and so needs no mount. The 5000-byte file spans five blocks of 1 KiB. The finished
    // image is returned as a string, so that the callers can cut it up or embed it.
    fs::create_directories(dir / "tree/docs");
    WriteFileBytes(dir / "tree/docs/a.txt", std::string(5000, 'a'));
    WriteFileBytes(dir / "tree/hello.txt", "hello\n");
    EXPECT_TRUE(quendra::test::MustRun({"mke2fs", "-q", "-F", "-t", "ext4", "-b", "1024", "-d", (dir / "tree").string(),
                                        (dir / "fs.img").string(), "8192k"}));
    return ReadFileBytes(dir / "fs.img");
}

// Saves what the widget draws now, so a caller sets the state it wants to see first. A failed save
// counts as a test failure.
void Shot(QWidget& w, const char* name) {
    QDir().mkpath(QUENDRA_BINARY_DIR "/screenshots");
    EXPECT_TRUE(w.grab().toImage().save(QStringLiteral(QUENDRA_BINARY_DIR "/screenshots/") + name));
}

// Looks among the direct children by the text of column 0. A null parent gives null, so the result
// of one lookup can be passed straight into the next.
QTreeWidgetItem* Child(QTreeWidgetItem* parent, const QString& text) {
    for (int i = 0; parent && i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == text) return parent->child(i);
    return nullptr;
}

// Double-clicks a partition item, accepts the expand dialog and waits for the analysis; true
// when "Root" of the new partition window holds the folder and the file of MakeExt4.
bool AnalysedInItsWindow(CMainFrame& frame, QTreeWidgetItem* item) {
    CQuendraLeftTreeCtrl* devices = frame.deviceTree();
    // The log row that marks the end is built from the device name and the partition name, so it
    // has to be composed before the item can change.
    const QString done = QStringLiteral("%1: %2 Analyse and Mount completed").arg(item->parent()->text(0), item->text(0));
    // The expand dialog is modal and runs its own event loop inside the double-click, so the code
    // after the double-click cannot press its button. The timer is started beforehand and ticks
    // within that loop.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer] {
        auto* d = qobject_cast<CExpandDlg*>(QApplication::activeModalWidget());
        // Ticks before the dialog is up do nothing. Once it is found, the timer is stopped and
        // scheduled for deletion before OK is clicked, so it fires no second click.
        if (!d) return;
        timer->stop();
        timer->deleteLater();
        d->okButton()->click();
    });
    timer->start();
    // The rectangle is in viewport coordinates, so the events have to go to the viewport and not
    // to the tree itself.
    QPoint at = devices->visualItemRect(item).center();
    QWidget* vp = devices->viewport();
    QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, at);
    // Press, double-click and release are sent one after the other, as a real mouse would deliver
    // them after the first click. An item view takes a double-click as one just when the same item
    // was pressed before.
    QMouseEvent press(QEvent::MouseButtonPress, at, vp->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &press);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, vp->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &dbl);
    QMouseEvent release(QEvent::MouseButtonRelease, at, vp->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &release);
    // Waits up to 60 seconds for exactly one completion row, then for the remaining work to
    // settle. A timeout is returned as false, so the caller's expectation fails instead of the run
    // hanging.
    if (!WaitFor([&] { return CountText(frame.outputWnd(), done) == 1; }, 60000) || !WaitIdle()) return false;
    CQuendraLeftTreeCtrl* tree = frame.activeTree();
    // The analysis must have opened a window with a tree of its own. If the device tree is still
    // the active one, no partition window came up.
    if (!tree || tree == devices || tree->topLevelItemCount() == 0) return false;
    QTreeWidgetItem* root = Child(tree->topLevelItem(0), QStringLiteral("Root"));
    return Child(root, QStringLiteral("docs")) != nullptr;
}

// The counterpart of Child for top-level items, with an exact match on column 0 and null when
// nothing fits.
QTreeWidgetItem* ItemNamed(QTreeWidget* tree, const QString& text) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == text) return tree->topLevelItem(i);
    return nullptr;
}

TEST(LogicalVolumeWindow, TwoImagesBecomeOneVolumeThatListsItsExt4AndIsDeleted) {
    quendra::test::TempDir dir;
    const std::string ext = MakeExt4(dir);
    // The cut is at 3146240 bytes, half a block past a 1 KiB boundary. One file system block is
    // thus split between the two images, and reading it needs both pieces.
    const size_t cut = 3 * 1048576 + 512;
    const std::string a = (dir / "a.img").string(), b = (dir / "b.img").string();
    // Foreign bytes in front of the first part and behind the second make the piece offsets
    // matter. Piece 1 starts at 4096, and piece 2 must stop 1024 bytes before its image ends.
    WriteFileBytes(a, std::string(4096, 'x') + ext.substr(0, cut));
    WriteFileBytes(b, ext.substr(cut) + std::string(1024, 'y'));
    auto frame = MakeFrame();
    CQuendraLeftTreeCtrl* tree = frame->deviceTree();
    tree->openImagePaths({QString::fromStdString(a), QString::fromStdString(b)});
    ASSERT_EQ(frame->devices().size(), 2u);

    // Lives outside the callback because the dialog is run twice: the first run ends with the
    // refused row, the second creates the volume.
    bool removedRow = false;
    frame->runLgDlg = [&](CLgDlg& dlg) -> bool {
        EXPECT_EQ(dlg.windowTitle(), "逻辑管理");
        EXPECT_EQ(dlg.startEdit()->text(), "0");
        EXPECT_EQ(dlg.sizeEdit()->text(), "0");
        CQuendraCtrlCtrl* devices = dlg.deviceList();
        // The callback returns bool, and a fatal gtest assertion needs a function returning void.
        // A plain return guards the item accesses below instead.
        if (devices->topLevelItemCount() != 2) return false;
        EXPECT_EQ(devices->topLevelItem(1)->text(2), QString::fromStdString(b));
        EXPECT_EQ(devices->topLevelItem(1)->text(3), "0");
        EXPECT_EQ(dlg.pieceList()->headerItem()->text(2), "size");
        // Creating without a single piece is refused with a log row.
        dlg.createButton()->click();
        EXPECT_EQ(Rows(frame->outputWnd()).back().text, "No paramer");
        EXPECT_EQ(Rows(frame->outputWnd()).back().title, "Logic Volume");
        devices->selectItem(devices->topLevelItem(0));
        // Image a has 3150336 bytes, so 99999999 exceeds it. Each rejected size has to leave the
        // piece list empty, which is checked after the loop.
        for (const char* size : {"", "1M", "0", "99999999"}) {  // empty, not a number, nothing, beyond the image
            dlg.sizeEdit()->setText(QString::fromUtf8(size));
            dlg.addButton()->click();
            EXPECT_EQ(Rows(frame->outputWnd()).back().text, "Paramer error") << size;
        }
        EXPECT_EQ(dlg.pieceList()->topLevelItemCount(), 0);
        dlg.startEdit()->setText("4096");
        dlg.sizeEdit()->setText(QString::number(cut));
        dlg.addButton()->click();
        devices->selectItem(devices->topLevelItem(1));
        dlg.startEdit()->setText("0");
        // 8388608 - 3146240 = 5242368 bytes remain for the second piece. In this order the two
        // pieces reproduce the Ext4 byte for byte.
        dlg.sizeEdit()->setText(QString::number(ext.size() - cut));
        dlg.addButton()->click();
        EXPECT_EQ(dlg.pieceList()->topLevelItemCount(), 2);
        EXPECT_EQ(dlg.pieceList()->topLevelItem(1)->text(0), QString::fromStdString(b));
        EXPECT_EQ(dlg.pieceList()->topLevelItem(0)->text(1), "4096");
        if (!removedRow) {
            // A row whose device left the list is refused, and the dialog stays.
            removedRow = true;
            DeviceId id = frame->devices().idAt(1);
            // The device is taken out of the list behind the dialog's back while its row is still
            // there. Rows are numbered from 1 in the message, so image b is piece 2.
            frame->devices().remove(id);
            dlg.createButton()->click();
            EXPECT_EQ(Rows(frame->outputWnd()).back().text, "Piece 2: its device is no longer in the device list");
            EXPECT_EQ(dlg.created(), 0u);
            return false;
        }
        Shot(dlg, "logical-volume-dialog.png");
        dlg.createButton()->click();
        // Accepted here means that the click on the create button closed the dialog by itself; a
        // refusal leaves the result unset.
        return dlg.result() == QDialog::Accepted;
    };
    frame->onCommand(ID_LOGICAL_VOLUME);
    // Image b was removed in the first run, so just a is left. It has to be opened again before
    // the second run, which expects two devices.
    ASSERT_EQ(frame->devices().size(), 1u);
    tree->openImagePaths({QString::fromStdString(b)});
    frame->onCommand(ID_LOGICAL_VOLUME);
    // The two images stay in the list and the volume is added behind them, at index 2.
    ASSERT_EQ(frame->devices().size(), 3u);
    const DeviceRecord& volume = frame->devices()[2];
    EXPECT_EQ(volume.displayName, "Logic Volume2");  // the device count when it was made
    EXPECT_EQ(volume.kind, DeviceKind::LogicalVolume);
    // The volume is as long as its pieces together: 3146240 + 5242368 = 8388608 bytes.
    EXPECT_EQ(volume.size, ext.size());
    QTreeWidgetItem* item = ItemNamed(tree, "Logic Volume2");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->text(1), "2");
    ASSERT_EQ(item->childCount(), 1);
    EXPECT_EQ(item->child(0)->text(2), "Ext4");
    // The analysis has to read across the seam, since neither image alone holds the whole file
    // system.
    EXPECT_TRUE(AnalysedInItsWindow(*frame, item->child(0)));

    // A member stays while the volume reads it; the volume itself is deleted like an image.
    tree->selectItem(ItemNamed(tree, QString::fromStdString(a)));
    tree->onCommand(ID_CTX_DELETE_ITEM);
    EXPECT_EQ(frame->devices().size(), 3u);
    EXPECT_EQ(Rows(frame->outputWnd()).back().text,
              QString::fromStdString(a + " is a piece of Logic Volume2: delete the volume first"));
    tree->selectItem(ItemNamed(tree, "Logic Volume2"));
    auto menu = tree->buildDeviceMenu();
    // The actions are searched by their command id, so the position of the entry in the menu does
    // not matter.
    for (QAction* action : menu->actions()) {
        if (action->data().toInt() == ID_CTX_DELETE_ITEM) { EXPECT_TRUE(action->isEnabled()); }
    }
    tree->onCommand(ID_CTX_DELETE_ITEM);
    EXPECT_EQ(frame->devices().size(), 2u);
    EXPECT_FALSE(ItemNamed(tree, "Logic Volume2"));
    // The same deletion that was refused before now succeeds, because the volume that used the
    // image is gone. Image b is the one device left.
    tree->selectItem(ItemNamed(tree, QString::fromStdString(a)));
    tree->onCommand(ID_CTX_DELETE_ITEM);
    EXPECT_EQ(frame->devices().size(), 1u);
}

// The device has 10485760 bytes or 20480 sectors. A region that reaches exactly the device end is
// refused, so the longest one from byte 0 is one byte shorter than the device.
TEST(CreateRegionDlg, UnitsLimitsAndTheMessage) {
    const uint64_t size = 10 << 20;
    // The units are indexes into the combo box: 0 is bytes, 1 KB, 2 MB, 4 TB and 5 sectors. Start
    // 2 and length 2 in sectors give 1024 and 1024 bytes. 16777216 TB is 2^24 * 2^40 = 2^64, which
    // would become 0 in 64 bits and look like a valid start. The byte values of refused cases are
    // not compared.
    struct Case {
        QString start;
        int startUnit;
        QString length;
        int lengthUnit;
        bool accepted;
        uint64_t startBytes, sizeBytes;
    } cases[] = {
        {"0", 0, QString::number(size), 0, false, 0, 0},      // ends at the device end
        {"0", 0, QString::number(size - 1), 0, true, 0, size - 1},
        {"2", 5, "2", 5, true, 1024, 1024},                    // sectors of 512 bytes
        {"1", 2, "3", 1, true, 1 << 20, 3 << 10},              // MB and KB
        {"1", 4, "1", 0, false, 0, 0},                         // 1 TB is beyond the device
        {"16777216", 4, "1", 0, false, 0, 0},                  // 2^64 bytes: refused, not wrapped to 0
        {"1M", 0, "1", 0, false, 0, 0},                        // not a number
        {"0", 0, "0", 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.start + " " + c.length).toStdString());
        // A new dialog for each case, so that no text, unit or result is carried over from the one
        // before.
        CCreateRegionDlg dlg(size, 512);
        EXPECT_EQ(dlg.windowTitle(), "创建区域");
        EXPECT_EQ(dlg.sizeLabel()->text(), "size: 10.0 MB(20480 sectors)");
        EXPECT_EQ(dlg.startUnit()->currentText(), "Bytes");
        EXPECT_EQ(dlg.sizeUnit()->count(), 6);
        EXPECT_EQ(dlg.sizeUnit()->itemText(5), "Sectors");
        QString message;
        // The message goes into a string, which stays empty when nothing is reported.
        dlg.showMessage = [&](const QString& text) { message = text; };
        dlg.startEdit()->setText(c.start);
        dlg.startUnit()->setCurrentIndex(c.startUnit);
        dlg.sizeEdit()->setText(c.length);
        dlg.sizeUnit()->setCurrentIndex(c.lengthUnit);
        dlg.show();
        // One row has a length of 1024 bytes, the one given in sectors, so a single picture is
        // saved.
        if (c.sizeBytes == 1024) Shot(dlg, "create-region-dialog.png");
        dlg.okButton()->click();
        EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted);
        // The dialog was shown before the click, so its visibility tells the outcomes apart: it
        // closes on success and stays open for correction after an error.
        EXPECT_EQ(dlg.isVisible(), !c.accepted);
        EXPECT_EQ(message, c.accepted ? QString() : QStringLiteral("parameter error!"));
        if (c.accepted) {
            EXPECT_EQ(dlg.start(), c.startBytes);
            EXPECT_EQ(dlg.size(), c.sizeBytes);
        }
    }
}

// A disk image whose first sector was wiped, with an Ext4 at 1 MiB.
std::string MakeWipedDisk(const quendra::test::TempDir& dir, std::string& disk) {
    // Layout of the 16 MiB image: 1 MiB of zeros, 8 MiB of Ext4, then 7 MiB of zeros. With no
    // partition table, the file system can be reached by a region that starts at 1 MiB. The path
    // is handed back through the parameter and the content as the return value, for comparison
    // with what a view shows.
    const std::string ext = MakeExt4(dir);
    disk = (dir / "wiped.img").string();
    std::string bytes(1048576, '\0');
    bytes += ext;
    bytes.resize(16 << 20, '\0');
    WriteFileBytes(disk, bytes);
    return bytes;
}

TEST(RegionWindow, ARegionJoinsTheDeviceTreeAndIsDeleted) {
    quendra::test::TempDir dir;
    std::string disk;
    MakeWipedDisk(dir, disk);
    auto frame = MakeFrame();
    CQuendraLeftTreeCtrl* tree = frame->deviceTree();
    tree->openImagePaths({QString::fromStdString(disk)});
    QTreeWidgetItem* device = tree->topLevelItem(0);
    // The device may already have children after opening, so the later counts and the number in
    // the region's name are taken relative to this one.
    const int before = device->childCount();
    tree->selectItem(device);
    tree->runRegionDlg = [](CCreateRegionDlg& dlg) {
        EXPECT_EQ(dlg.sizeLabel()->text(), "size: 16.0 MB(32768 sectors)");
        dlg.startEdit()->setText("2048");
        // 2048 sectors of 512 bytes are 1048576 bytes, exactly where the Ext4 begins.
        dlg.startUnit()->setCurrentIndex(5);
        dlg.sizeEdit()->setText("10");
        dlg.sizeUnit()->setCurrentIndex(2);
        // The dialog is accepted without being shown, and its result tells whether the values
        // passed its check.
        dlg.accept();
        return dlg.result() == QDialog::Accepted;
    };
    frame->onCommand(ID_CREATE_REGION);
    ASSERT_EQ(device->childCount(), before + 1);
    QTreeWidgetItem* region = device->child(before);
    const QString name = QStringLiteral("Region%1 On %2").arg(before + 1).arg(QString::fromStdString(disk));
    EXPECT_EQ(region->text(0), name);
    EXPECT_EQ(region->text(1), "Region");
    EXPECT_EQ(region->text(2), "Ext4");
    EXPECT_EQ(region->text(3), "1.0 MB");
    // The region was entered with 10 MB, but the item shows 8.0 MB, the length of the Ext4 found
    // at its start.
    EXPECT_EQ(region->text(4), "8.0 MB");
    // The tree item and the record in the device list must agree, since the region has to come
    // back from the record when the tree is rebuilt.
    const PartitionRecord& record = frame->devices()[0].partitions.back();
    EXPECT_EQ(record.name, name.toStdString());
    EXPECT_EQ(record.start, 1048576u);
    EXPECT_TRUE(AnalysedInItsWindow(*frame, region));
    // It survives a rebuild, is offered for deletion and is deleted.
    tree->rebuildDeviceTree();
    // The pointers from before the rebuild must not be used any more, so the device and the region
    // are both looked up again, the region by its name.
    device = tree->topLevelItem(0);
    region = nullptr;
    for (int i = 0; i < device->childCount(); ++i)
        if (device->child(i)->text(0) == name) region = device->child(i);
    ASSERT_TRUE(region);
    tree->selectItem(region);
    auto menu = tree->buildDeviceMenu();
    for (QAction* action : menu->actions()) {
        if (action->data().toInt() == ID_CTX_DELETE_ITEM) { EXPECT_TRUE(action->isEnabled()); }
    }
    tree->onCommand(ID_CTX_DELETE_ITEM);
    // Both sides are checked, the tree and the partition list. The device item is fetched anew,
    // because deleting may have rebuilt the tree.
    EXPECT_EQ(tree->topLevelItem(0)->childCount(), before);
    EXPECT_EQ(frame->devices()[0].partitions.size(), size_t(before));
}

TEST(DeviceViewWindow, ShowsThePartitionFromItsStartAndTheSectorsAsked) {
    quendra::test::TempDir dir;
    std::string disk;
    const std::string bytes = MakeWipedDisk(dir, disk);
    auto frame = MakeFrame();
    CQuendraLeftTreeCtrl* tree = frame->deviceTree();
    tree->openImagePaths({QString::fromStdString(disk)});
    tree->selectItem(tree->topLevelItem(0));
    tree->runRegionDlg = [](CCreateRegionDlg& dlg) {
        // The units are left at their default, bytes, so the values are 1 MiB for the start and 8
        // MiB for the length.
        dlg.startEdit()->setText("1048576");
        dlg.sizeEdit()->setText("8388608");
        dlg.accept();
        return true;
    };
    frame->onCommand(ID_CREATE_REGION);
    QTreeWidgetItem* device = tree->topLevelItem(0);
    // The new region is the last child of its device, and selecting it makes it the target of the
    // hex view command.
    tree->selectItem(device->child(device->childCount() - 1));
    // Counts the runs of the callback. Without it, a command that opened no dialog would skip the
    // expectations inside and still pass.
    int shown = 0;
    tree->runDeviceViewDlg = [&](CDeviceViewDlg& dlg) {
        ++shown;
        dlg.resize(1000, 640);
        dlg.show();
        EXPECT_EQ(dlg.windowTitle(), "设备HEX查看");
        EXPECT_EQ(dlg.sectorEdit()->text(), "0");
        EXPECT_EQ(dlg.position(), 1048576u);  // the partition's start
        // A fatal assertion is possible here because this callback returns void. It leaves just
        // the callback, not the whole test.
        ASSERT_EQ(dlg.bytesShown(), 2u << 20);
        EXPECT_EQ(dlg.hexEdit()->length(), 2 << 20);
        // The hex control stays right of the parameter group.
        EXPECT_GE(dlg.hexEdit()->geometry().left(), 200);
        EXPECT_EQ(dlg.hexEdit()->geometry().top(), 10);
        // Sectors count from the start of the partition, not of the device: sector 2 is 1048576 +
        // 2 * 512 = 1049600.
        dlg.sectorEdit()->setText("2");
        dlg.okButton()->click();
        Shot(dlg, "device-hex-view.png");
        EXPECT_EQ(dlg.position(), 1048576u + 1024);
        auto lines = dlg.hexEdit()->lines(2);
        ASSERT_FALSE(lines.empty());
        // The Ext superblock: its first bytes are the inode count, little endian.
        const std::string at = bytes.substr(1048576 + 1024, 16);
        // The expected text is built from the bytes that were written to the image, independently
        // of the hex control's own formatting.
        QString expected;
        for (unsigned char ch : at) expected += QStringLiteral("%1 ").arg(ch, 2, 16, QLatin1Char('0')).toUpper();
        // 23 characters are eight bytes: eight pairs of digits and the seven spaces between them.
        // Simplifying removes the padding at the end of the row.
        EXPECT_TRUE(lines[0].hex.simplified().startsWith(expected.simplified().left(23), Qt::CaseInsensitive))
            << lines[0].hex.toStdString() << " / " << expected.toStdString();
        // Beyond the device: the read is logged and nothing of the last read stays on screen.
        dlg.sectorEdit()->setText("40000");
        // 40000 * 512 = 20480000 bytes is already past the end of the 16 MiB image, even before
        // the partition start is added. The logged position includes that start.
        dlg.okButton()->click();
        EXPECT_EQ(dlg.bytesShown(), 0u);
        EXPECT_EQ(dlg.hexEdit()->length(), 0);
        EXPECT_EQ(Rows(frame->outputWnd()).back().text,
                  QStringLiteral("读取设备失败: %1,%2").arg(QString::fromStdString(disk)).arg(1048576ull + 40000ull * 512));
        dlg.close();
    };
    frame->onCommand(ID_CTX_HEX_VIEW);
    EXPECT_EQ(shown, 1);
    // Nothing selected: no view, no message; a device item shows the device from byte 0.
    tree->selectItem(nullptr);
    // The row count is taken after the selection is cleared, so that a row written by the command
    // itself would show.
    size_t rows = Rows(frame->outputWnd()).size();
    frame->onCommand(ID_CTX_HEX_VIEW);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(Rows(frame->outputWnd()).size(), rows);
    tree->selectItem(tree->topLevelItem(0));
    // Replaces the first callback, whose expectations hold for the region. This one loads the
    // sector directly and does not show the dialog.
    tree->runDeviceViewDlg = [&](CDeviceViewDlg& dlg) {
        ++shown;
        EXPECT_EQ(dlg.position(), 0u);
        dlg.sectorEdit()->setText("2048");
        dlg.loadSector();
        // For a device the base is 0, so sector 2048 lands at 2048 * 512 = 1048576, the same byte
        // where the region's view began.
        EXPECT_EQ(dlg.position(), 1048576u);
    };
    frame->onCommand(ID_CTX_HEX_VIEW);
    EXPECT_EQ(shown, 2);
}

}  // namespace
}  // namespace quendra::app::test
