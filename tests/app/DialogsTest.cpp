// Defaults of the save, expand and filter-settings dialogs and the option bytes they produce;
// the save progress window's bar, remaining time and Stop.
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

#include "app/CExpandDlg.h"
#include "app/CFileSaveDlg.h"
#include "app/CMyProgressDlg.h"
#include "tests/app/AppTestSupport.h"
#include "app/CSaveFileProgessDlg.h"
#include "app/CSettingDlg.h"
#include "support/TestSupport.h"

namespace quendra::app::test {
namespace {

// Choices alone must not change the result: OK turns them into the option byte, and a dialog left
// any other way reports 0.
TEST(ExpandDlg, DefaultsAndOptionByte) {
    struct Case {
        bool repair, utf8, pressOk;
        uint8_t expected;
    };
    // Repair gives bit 0 and UTF-8 gives bit 1, so both together are 0x01 | 0x02 = 0x03. The last
    // case ticks both but never presses OK, and expects 0x00.
    for (const Case& c : {Case{false, false, true, 0x00}, Case{true, false, true, 0x01}, Case{false, true, true, 0x02},
                          Case{true, true, true, 0x03}, Case{true, true, false, 0x00}}) {
        // A new dialog for each case, so that the defaults can be checked again and no choice
        // carries over.
        CExpandDlg dlg;
        EXPECT_EQ(dlg.windowTitle(), "展开文件");
        EXPECT_TRUE(dlg.normalButton()->isChecked());
        EXPECT_TRUE(dlg.ansiButton()->isChecked());
        // Buttons are only switched on; the false side of a case is the default that was just
        // checked.
        if (c.repair) dlg.repairButton()->setChecked(true);
        if (c.utf8) dlg.utf8Button()->setChecked(true);
        if (c.pressOk) dlg.okButton()->click();
        else dlg.reject();  // closed without "确定": the byte stays 0
        EXPECT_EQ(dlg.options(), c.expected) << c.repair << c.utf8 << c.pressOk;
    }
}

// The source bits are inverted: a set bit means the source is off. That is why the defaults, with
// every source ticked, add nothing to the byte in the test above.
TEST(ExpandDlg, UntickedSourcesSetTheirBits) {
    const DeletedSource all[] = {DeletedSource::Inode, DeletedSource::Journal, DeletedSource::LeftoverExtents,
                                 DeletedSource::Slack};
    for (DeletedSource off : all) {
        CExpandDlg dlg;
        for (DeletedSource s : all) EXPECT_TRUE(dlg.sourceBox(s)->isChecked());
        dlg.sourceBox(off)->setChecked(false);
        // UTF-8 is chosen as well, to show that the source bit is combined with the name bit and
        // does not replace it.
        dlg.utf8Button()->setChecked(true);
        dlg.okButton()->click();
        EXPECT_EQ(dlg.options(), kUtf8Names | SourceOffBit(off));
        EXPECT_FALSE(SourceEnabled(dlg.options(), off));
    }
}

TEST(FileSaveDlg, DefaultsOptionsAndFolderRules) {
    quendra::test::TempDir dir;
    QString folder = QString::fromStdString(dir.path().string());
    {
        CFileSaveDlg dlg;
        EXPECT_EQ(dlg.windowTitle(), "保存文件");
        EXPECT_TRUE(dlg.renameButton()->isChecked());
        EXPECT_TRUE(dlg.keepDamagedButton()->isChecked());
        // OK with no destination keeps the dialog open.
        dlg.show();
        // Calls accept() directly, as the empty path has to be refused by accept() itself and not
        // by the state of a button.
        dlg.accept();
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        // The browser's choice loses its trailing slash; a cancelled browser empties the edit.
        dlg.pickFolder = [&] { return folder + "/"; };
        // browse() takes its folder from pickFolder, so replacing that function lets the test run
        // without a real folder window.
        dlg.browse();
        EXPECT_EQ(dlg.pathEdit()->text(), folder);
        dlg.pickFolder = [] { return QString(); };
        dlg.browse();
        EXPECT_TRUE(dlg.pathEdit()->text().isEmpty());
        dlg.pickFolder = [&] { return folder; };
        dlg.browse();
        dlg.accept();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.destination(), folder);
        // Renaming is the default for files of the same name and has no bit of its own; only the
        // default for damaged names shows up here.
        EXPECT_EQ(dlg.options(), kKeepDamagedNames);
    }
    struct Case {
        bool skipSame, repair;
        SaveOptions expected;
    };
    // The two choices are independent. Repair is expressed by the absence of kKeepDamagedNames, so
    // repair without skipping gives 0.
    for (const Case& c : {Case{false, false, kKeepDamagedNames}, Case{true, false, SaveOptions(kSkipSameName | kKeepDamagedNames)},
                          Case{false, true, 0}, Case{true, true, kSkipSameName}}) {
        CFileSaveDlg dlg;
        // The path has to be filled in before accept(), which refuses an empty one.
        dlg.pathEdit()->setText(folder);
        if (c.skipSame) dlg.skipSameButton()->setChecked(true);
        if (c.repair) dlg.repairButton()->setChecked(true);
        dlg.accept();
        EXPECT_EQ(dlg.options(), c.expected);
    }
}

// A typed folder that does not exist yet is made once the operator agrees; refused, the dialog
// stays open and nothing is made.
TEST(FileSaveDlg, MissingFolderIsCreatedOnConfirmation) {
    quendra::test::TempDir dir;
    const QString fresh = QString::fromStdString((dir / "new/deeper").string());
    for (auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        CFileSaveDlg dlg;
        dlg.show();
        dlg.pathEdit()->setText(fresh);
        QString asked;
        OnModal<QMessageBox>([&](QMessageBox* box) {
            asked = box->text();
            box->done(answer);
        });
        dlg.accept();
        EXPECT_EQ(asked, "The folder " + fresh + " does not exist. Create it?");
        EXPECT_EQ(QFileInfo(fresh).isDir(), answer == QMessageBox::Yes);
        EXPECT_EQ(dlg.result(), answer == QMessageBox::Yes ? QDialog::Accepted : QDialog::Rejected);
        if (answer == QMessageBox::Yes) {
            EXPECT_EQ(dlg.destination(), fresh);
        }
    }
}

// The bar is the whole save, the remaining time comes from the bytes done and the rate, read
// on a clock of the test's own: true from the first tenth of the job on.
TEST(SaveFileProgessDlg, WholeSaveBarAndRemainingTimeByTheBytes) {
    CSaveFileProgessDlg dlg;
    uint64_t now = 5000;
    dlg.clock = [&] { return now; };
    EXPECT_EQ(dlg.windowTitle(), "保存文件");
    EXPECT_EQ(dlg.stopButton()->text(), "停止");
    g_savedBytes.store(12345);
    dlg.showProgress();
    EXPECT_EQ(g_savedBytes.load(), 0u);
    EXPECT_EQ(dlg.remainingText(), "Calculating the remaining time,please wait...");
    now += 3000;  // opening the device and adding up the selection
    const uint64_t total = 20000ull << 20;
    dlg.setTotal(total);
    dlg.refreshCounters();
    EXPECT_EQ(dlg.remainingText(), "Calculating the remaining time,please wait...");
    const uint64_t perTick = 175ull << 20;  // 700 MiB/s, a refresh every 250 ms
    for (uint64_t done = perTick; done < total; done += perTick) {
        now += 250;
        g_savedBytes.store(done);
        dlg.refreshCounters();
        EXPECT_EQ(dlg.bar()->value(), int(double(done) * CSaveFileProgessDlg::kBarScale / double(total)));
        if (done < total / 10) continue;
        const QStringList hms = dlg.remainingText().section(u' ', 0, 0).split(u':');
        ASSERT_EQ(hms.size(), 3) << dlg.remainingText().toStdString();
        const double shown = hms[0].toInt() * 3600 + hms[1].toInt() * 60 + hms[2].toInt();
        const double truth = double(total - done) / double(700ull << 20);
        EXPECT_NEAR(shown, truth, std::max(0.5, truth * 0.2)) << dlg.remainingText().toStdString();
    }
    EXPECT_EQ(dlg.speedText(), "0.7 GB/s");
    g_savedBytes.store(total);
    now += 250;
    dlg.refreshCounters();
    EXPECT_EQ(dlg.bar()->value(), CSaveFileProgessDlg::kBarScale);
    EXPECT_EQ(dlg.remainingText(), "0000:00:00  remaining");
    g_bCancel.store(0);
    dlg.stopButton()->click();
    EXPECT_EQ(g_bCancel.load(), 1u);
    g_bCancel.store(0);
    dlg.closeRequest();
    EXPECT_FALSE(dlg.isVisible());
}

// A scan's window: the bytes covered of the total, the rate and the remaining time on a clock of
// the test's own, and the finds so far; jobs that send no detail show only the bar.
TEST(MyProgressDlg, ScanDetailWithRateRemainingTimeAndFinds) {
    CMyProgressDlg dlg;
    uint64_t now = 1000;
    dlg.clock = [&] { return now; };
    dlg.showProgress("Scan partition");
    dlg.refreshDetail();
    EXPECT_TRUE(dlg.detailText().isEmpty());
    const uint64_t total = 4096ull << 20;
    ScanProgress p{0, total, {}};
    dlg.postScanProgress(p);
    dlg.refreshDetail();
    EXPECT_EQ(dlg.detailText(), "已扫描 0.0 KB / 共 4.0 GB");
    EXPECT_EQ(dlg.foundText(), "已找到: 0");
    for (int i = 1; i <= 8; ++i) {  // 256 MiB/s
        now += 250;
        p.doneBytes = uint64_t(i) * (64ull << 20);
        if (i == 4) p.found = {{"Ext4", 1}};
        if (i == 6) p.found = {{"Ext4", 2}, {"Xfs", 1}};
        dlg.postScanProgress(p);
        dlg.refreshDetail();
    }
    // 512 MiB done, 3.5 GiB left at 256 MiB/s: 14 s.
    EXPECT_EQ(dlg.detailText().toStdString(), "已扫描 0.5 GB / 共 4.0 GB    0.2 GB/s    0000:00:14  remaining");
    EXPECT_EQ(dlg.foundText(), "已找到: Ext4 2, Xfs 1");
    dlg.closeRequest();
    dlg.showProgress("Create Backup");
    EXPECT_TRUE(dlg.detailText().isEmpty());
    g_bCancel.store(0);
}

TEST(SettingDlg, DefaultsEnablingAndProducedSettings) {
    CSettingDlg panel;
    EXPECT_TRUE(panel.deletedBox()->isChecked());
    EXPECT_TRUE(panel.normalBox()->isChecked());
    EXPECT_TRUE(panel.emptyFolderBox()->isChecked());
    EXPECT_FALSE(panel.sizeBox()->isChecked());
    EXPECT_FALSE(panel.dateBox()->isChecked());
    EXPECT_EQ(panel.searchCombo()->currentText(), "所有文件");
    // The edits start disabled because their boxes are unticked and the search is for all files;
    // ticking a box or choosing another mode enables them, as tested further down.
    EXPECT_FALSE(panel.searchEdit()->isEnabled());
    EXPECT_FALSE(panel.minimumEdit()->isEnabled());
    EXPECT_FALSE(panel.dateFrom()->isEnabled());

    FilterSettings previous;
    // One bit is cleared on purpose. The panel has no box for it, so it can only come back cleared
    // if buildSettings() carries it over from the previous settings.
    previous.flags = 0xFF & ~kFilterSkipSameName;
    FilterSettings all = panel.buildSettings(previous);
    EXPECT_EQ(all.flags, previous.flags);
    // An unticked size or date box gives the widest range, 0 to 2^64 - 1, and not an empty one.
    EXPECT_EQ(all.minimumSize, 0u);
    EXPECT_EQ(all.maximumSize, ~uint64_t{0});
    EXPECT_EQ(all.dateFrom, 0u);
    EXPECT_EQ(all.dateTo, ~uint64_t{0});
    EXPECT_EQ(all.searchMode, 0);

    // Only deleted files, 1 KB to 2 MB, extension search, a date range; the save bits stay.
    panel.normalBox()->setChecked(false);
    panel.emptyFolderBox()->setChecked(false);
    panel.sizeBox()->setChecked(true);
    EXPECT_TRUE(panel.minimumEdit()->isEnabled());
    panel.minimumEdit()->setText("1");
    // Unit index 1 multiplies by 1024 and index 2 by 1048576, so "1" becomes 1024 bytes and "2"
    // becomes 2097152.
    panel.minimumUnit()->setCurrentIndex(1);
    panel.maximumEdit()->setText("2");
    panel.maximumUnit()->setCurrentIndex(2);
    panel.searchCombo()->setCurrentIndex(1);
    EXPECT_TRUE(panel.searchEdit()->isEnabled());
    panel.searchEdit()->setText("JPG");
    panel.dateBox()->setChecked(true);
    // UTC on both ends keeps the expected seconds independent of the time zone of the machine.
    panel.dateFrom()->setDateTime(QDateTime::fromSecsSinceEpoch(1000000000, Qt::UTC));
    panel.dateTo()->setDateTime(QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    QSignalSpy spy(&panel, &CSettingDlg::applied);
    panel.okButton()->click();
    // Stops here if OK did not announce the settings exactly once, since the values read next
    // would then mean nothing.
    ASSERT_EQ(spy.count(), 1);
    FilterSettings s = panel.settings();
    // Of the three file boxes only the deleted one is still ticked, so exactly two bits leave
    // 0xFF.
    EXPECT_EQ(s.flags, uint8_t(0xFF & ~kFilterNormal & ~kFilterEmptyFolders));
    EXPECT_EQ(s.minimumSize, 1024u);
    EXPECT_EQ(s.maximumSize, 2u * 1048576u);
    EXPECT_EQ(s.dateFrom, 1000000000u);
    EXPECT_EQ(s.dateTo, 1700000000u);
    EXPECT_EQ(s.searchMode, 1);
    EXPECT_EQ(s.searchText, "JPG");
    // Changing the search mode empties the text; a size beyond 64 bits is the largest size.
    panel.searchCombo()->setCurrentIndex(2);
    EXPECT_TRUE(panel.searchEdit()->text().isEmpty());
    panel.maximumEdit()->setText("99999999999");
    panel.maximumUnit()->setCurrentIndex(4);
    // buildSettings() reads the controls as they stand, without OK. At 1024 per unit step, index 4
    // gives 99999999999 * 2^40, about 1.1e23, far above the limit of about 1.8e19.
    EXPECT_EQ(panel.buildSettings({}).maximumSize, ~uint64_t{0});
}

}  // namespace
}  // namespace quendra::app::test
