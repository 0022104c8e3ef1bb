// Writes pictures of the main window for reviewers to look at (not compared pixel by pixel).
#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include "app/CQuendraLeftTreeCtrl.h"
#include "app/CMyProgressDlg.h"
#include "app/CSplashDlg.h"
#include "tests/app/AppTestSupport.h"

namespace quendra::app::test {
namespace {

// Fills the windows with made-up disks, log rows and progress, grabs each as an image and saves it
// as a PNG below the build directory. A test fails when a picture can't be written, whatever it
// shows.
TEST(Screenshot, MainWindowWithDisksAndLog) {
    DeviceRecord disk = FakeDisk("sda", 500107862016ull);
    disk.partitions.push_back(FakePartition("Partition1", 0, "Ext4", 1048576, 100ull << 30));
    // Each partition starts where the one before ends: 1048576 plus 100 GiB is 107375230976, and
    // 200 GiB more gives 322123595776.
    disk.partitions.push_back(FakePartition("Partition2", 0, "Xfs", 107375230976ull, 200ull << 30));
    disk.partitions.push_back(FakePartition("Partition3", 8, "ReiserFs", 322123595776ull, 50ull << 30));
    auto frame = MakeFrame({disk, FakeDisk("sdb", 2000398934016ull)});
    ASSERT_TRUE(frame);
    // One row for each first argument from 0 to 3, so the picture shows all four kinds.
    frame->log(0, "Devices", "Enumeration of devices completed");
    frame->log(1, "Quick Scan", "Found partition: Ext4 at 1048576");
    frame->log(2, "warning", "The other threads is working,please wait...");
    frame->log(3, "error", "读取设备失败: /dev/sdb,4096");
    frame->deviceTree()->selectItem(frame->deviceTree()->topLevelItem(0));
    // The condition is never true, so this is a plain pause before the grab.
    WaitFor([] { return false; }, 150);
    QImage image = frame->grab().toImage();
    ASSERT_FALSE(image.isNull());
    // Saving an image does not create folders, so the path is made first.
    QDir().mkpath(QUENDRA_BINARY_DIR "/screenshots");
    EXPECT_TRUE(image.save(QUENDRA_BINARY_DIR "/screenshots/main-window.png"));
    frame->openPartitionWindow("Partition1");
    WaitFor([] { return false; }, 150);
    EXPECT_TRUE(frame->grab().toImage().save(QUENDRA_BINARY_DIR "/screenshots/partition-window.png"));
}

TEST(Screenshot, SplashAndProgressWindow) {
    QDir().mkpath(QUENDRA_BINARY_DIR "/screenshots");
    CSplashDlg splash({}, 1000);
    EXPECT_TRUE(splash.grab().toImage().save(QUENDRA_BINARY_DIR "/screenshots/splash.png"));
    CMyProgressDlg progress;
    progress.showProgress("Scan File Type");
    progress.setProgressRange(100);
    progress.setProgressPos(42);
    WaitFor([] { return false; }, 100);
    EXPECT_TRUE(progress.grab().toImage().save(QUENDRA_BINARY_DIR "/screenshots/progress.png"));
    // The flag is global and outlives the window, so it is set to 0 for the tests that follow.
    g_bCancel.store(0);
}

}  // namespace
}  // namespace quendra::app::test
