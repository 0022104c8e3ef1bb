// The main program's update dialog and start-up check, and the updater's dialog driving a whole
// update against a loopback HTTPS server into a scratch program folder.
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "UpdateTestSupport.h"
#include "app/CMainFrame.h"
#include "app/COutputWnd.h"
#include "app/TFColorListCtrl.h"
#include "update/CQuendraUpdateDlg.h"
#include "update/CUpdateDlg.h"
#include "update/UpdateCheckThread.h"
#include "update/UpdateSettings.h"
#include "update/VersionFile.h"

namespace quendra::update::test {
namespace {

namespace fs = std::filesystem;
using quendra::test::ReadFileBytes;
using quendra::test::TempDir;
using quendra::test::WriteFileBytes;

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

// Returns as soon as pred holds, and false once ms have passed. It turns the event loop between
// looks, because timers and queued signals reach the dialogs only that way; a plain sleep would
// wait for something that cannot happen.
bool WaitFor(const std::function<bool()>& pred, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A restarted main program: a script that notes that it ran.
// Bytes that do not compress, so the package is several 1 KiB blocks long.
std::string Noise(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 12345;
    // The fixed seed gives the same bytes in each run. The unsigned product wraps at 32 bits and
    // the top byte is taken: from 12345 the first state is 3554416254 and the first byte 211.
    for (char& c : s) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    return s;
}

std::string StubProgram(const fs::path& marker) { return "#!/bin/sh\necho started > '" + marker.string() + "'\n"; }

// Holds a server that announces kNew, a signing key whose public half is in the settings, and a
// scratch program folder with one file that the release package replaces and one that it does not
// contain. mainPid is a child to clean up, or -1 when there is none.
class UpdateDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings().clear();
        ASSERT_TRUE(server.start());
        ConfigureUpdates(server, key);
        server.put("update/ver/Quendra.ini", VersionFile(3, kNew));
        folder = tmp / "program";
        fs::create_directories(folder);
        WriteFileBytes(folder / "data.txt", "old data");
        WriteFileBytes(folder / "keep.txt", "untouched");
    }
    void TearDown() override {
        // Runs after a failed test too, so a fake program still alive does not outlast it.
        // ChildEnded also collects the exit status; a test that has already done so sets mainPid
        // to -1, since the number may belong to another process by then.
        if (mainPid > 0) {
            ::kill(mainPid, SIGKILL);
            ChildEnded(mainPid, 2000);
        }
    }
    // Publishes a package with its signed manifest.
    void publish(const std::string& package, uint32_t version = 0) {
        // 0 stands for kNew, because a non-static member cannot be a default argument.
        PublishRelease(server, key, version ? version : kNew, package);
    }
    std::string releasePackage() {
        return MakeArchive("zip", {{"QuendraLinux-3.06", "", ArchiveEntry::Kind::Dir},
                                   {"QuendraLinux-3.06/QuendraLinux", StubProgram(tmp / "restarted")},
                                   {"QuendraLinux-3.06/share/data.txt", "new data"},
                                   {"QuendraLinux-3.06/share/table.bin", Noise(20000)}});
    }
    // The dialog is returned once its opening version check is over, so callers see the settled
    // status text. Without a dpkg argument the database folder is one that does not exist, which
    // keeps the packages of the machine running the tests out of the result.
    std::unique_ptr<CQuendraUpdateDlg> openUpdater(bool confirm = true, const fs::path& dpkg = {}) {
        CQuendraUpdateDlg::Options o;
        o.programFolder = Q(folder);
        o.dpkgAdminDir = Q(dpkg.empty() ? tmp / "no-dpkg" : dpkg);
        o.graceMs = 2000;
        o.log = &log;
        auto dlg = std::make_unique<CQuendraUpdateDlg>(o);
        dlg->confirmCloseMain = [confirm] { return confirm; };
        dlg->show();
        EXPECT_TRUE(WaitFor([&] { return !dlg->busy(); }));
        return dlg;
    }
    // Runs "更新" and waits for the worker's end; the result of the update.
    bool runUpdate(CQuendraUpdateDlg& dlg) {
        bool finished = false, ok = false;
        // Connected before the click so that an early end is not missed. If the signal does not
        // come within 90 seconds, ok is still false and the wait itself is reported.
        QObject::connect(&dlg, &CQuendraUpdateDlg::updateFinished, [&](bool r) {
            finished = true;
            ok = r;
        });
        dlg.updateButton()->click();
        EXPECT_TRUE(WaitFor([&] { return finished; }, 90000));
        return ok;
    }

    const uint32_t kOld = BuiltVersion();
    const uint32_t kNew = BuiltVersion() + 1;
    HttpsServer server;
    SigningKey key;
    TempDir tmp;
    fs::path folder;
    quendra::test::LogRecorder log;
    pid_t mainPid = -1;
};

TEST_F(UpdateDialogTest, UpdaterInstallsASignedPackageAndRestartsTheMainProgram) {
    publish(releasePackage());
    // The copy of sleep sits under the same name as a file in the package, so the update has to
    // stop this process and replace its executable before the restart.
    mainPid = StartFakeProgram(folder / "QuendraLinux");
    auto dlg = openUpdater();
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Corvel数据恢复更新软件"));
    EXPECT_EQ(dlg->currentField()->text(), QStringLiteral("QuendraLinux ") + VersionText(kOld));
    EXPECT_EQ(dlg->latestField()->text(), QStringLiteral("QuendraLinux ") + VersionText(kNew));
    EXPECT_EQ(dlg->statusField()->text(), QStringLiteral("等待更新..."));

    ASSERT_TRUE(runUpdate(*dlg));
    EXPECT_EQ(dlg->statusField()->text(), QStringLiteral("启动主执行程序成功"));
    EXPECT_GT(dlg->progressBar()->maximum(), 0);
    EXPECT_TRUE(ChildEnded(mainPid, 3000));  // the old main program was stopped
    mainPid = -1;
    // The marker is written by the script from the package, which shows that the new program was
    // started and not the old one.
    EXPECT_TRUE(WaitFor([&] { return fs::exists(tmp / "restarted"); }, 5000));
    EXPECT_EQ(ReadFileBytes(folder / "data.txt"), "new data");
    EXPECT_EQ(ReadFileBytes(folder / "keep.txt"), "untouched");
    EXPECT_EQ(RecordedVersion(), kNew);
    // Every file the update used stayed inside the program folder and is gone again.
    for (const char* name : {"QuendraLinux.rar", "QuendraLinux.manifest", "QuendraLinux.manifest.sig"})
        EXPECT_FALSE(fs::exists(folder / name)) << name;
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
}

TEST_F(UpdateDialogTest, RefusedPackagesStopNothingAndChangeNothing) {
    // Inside the program folder the second name leads to tmp/program/X/../../escaped, which is
    // tmp/escaped; the loop looks for a file there after each case.
    std::string hostile = MakeArchive("zip", {{"X/data.txt", "new data"}, {"X/../../escaped", "x"}});
    std::string good = releasePackage();
    std::string older = MakeArchive("zip", {{"QuendraLinux-1.00/QuendraLinux", "old release"}});
    // A signed manifest with any content.
    auto serveManifest = [&](const std::string& manifest) {
        // The signature is valid for whatever text is given, so a refusal must come from reading
        // the manifest.
        server.put("download/QuendraLinux.manifest", manifest);
        server.put("download/QuendraLinux.manifest.sig", key.sign(manifest));
    };
    // Each serve puts up a complete release before it spoils anything, so the order of the cases
    // does not matter. The status tells where a bad package is caught: one byte more than the
    // signed size fails in the download, while the shorter old package arrives and fails the check
    // against the manifest.
    struct Case {
        const char* what;
        std::function<void()> serve;
        const char* status;
    } cases[] = {
        {"bad signature",
         [&] { publish(good); server.put("download/QuendraLinux.manifest.sig", key.sign("another manifest")); },
         "程序包签名校验失败"},
        {"signed by another key",
         [&] { publish(good); SigningKey other; server.put("download/QuendraLinux.manifest.sig",
                                                           other.sign(ReleaseManifest(3, kNew, "QuendraLinux.rar", good))); },
         "程序包签名校验失败"},
        {"no signature", [&] { publish(good); server.remove("download/QuendraLinux.manifest.sig"); }, "下载程序包文件失败"},
        {"no manifest", [&] { publish(good); server.remove("download/QuendraLinux.manifest"); }, "下载程序包文件失败"},
        {"no package", [&] { publish(good); server.remove("download/QuendraLinux.rar"); }, "下载程序包文件失败"},
        // Replays: an older signed release served as the new one.
        {"old package under the new manifest",
         [&] { publish(good); server.put("download/QuendraLinux.rar", older); }, "程序包签名校验失败"},
        {"package one byte longer", [&] { publish(good); server.put("download/QuendraLinux.rar", good + "x"); },
         "下载程序包文件失败"},
        {"the installed release again", [&] { publish(older, kOld); }, "程序包不是更新的版本"},
        {"a downgrade", [&] { publish(older, kOld - 1); }, "程序包不是更新的版本"},
        {"another product's release", [&] { PublishRelease(server, key, kNew, good, 4); }, "程序包不是更新的版本"},
        {"unsigned keys", [&] { publish(good); serveManifest("Product=3\nVersion=x\n"); }, "程序包签名校验失败"},
        {"signed but hostile", [&] { publish(hostile); }, "解压程序包文件失败"},
        {"signed but truncated", [&] { std::string cut = good.substr(0, good.size() / 2); publish(cut); }, "解压程序包文件失败"},
    };
    mainPid = StartFakeProgram(folder / "QuendraLinux");
    auto before = Snapshot(folder);
    for (const Case& c : cases) {
        // Served before the dialog opens. The version file still announces kNew in these cases, so
        // the old releases are refused because of their manifest and not because no update is on
        // offer.
        c.serve();
        auto dlg = openUpdater();
        EXPECT_FALSE(runUpdate(*dlg)) << c.what;
        EXPECT_EQ(dlg->statusField()->text(), QString::fromUtf8(c.status)) << c.what;
        EXPECT_TRUE(dlg->isVisible()) << c.what;  // the dialog stays for another try
        EXPECT_EQ(Snapshot(folder), before) << c.what;
        EXPECT_FALSE(ChildEnded(mainPid, 50)) << c.what << ": the main program was stopped";
        EXPECT_EQ(RecordedVersion(), 0u) << c.what;
        EXPECT_FALSE(fs::exists(tmp / "escaped"));
    }
}

// A folder whose programs dpkg knows: the update is announced, nothing in it is written, and
// the checked .deb goes to the package manager only when the operator agrees.
TEST_F(UpdateDialogTest, APackageManagersInstallationIsNeverWritten) {
    auto arch = quendra::test::Run({"dpkg", "--print-architecture"});
    ASSERT_EQ(arch.status, 0) << "dpkg is needed";
    std::string debArch = arch.out.substr(0, arch.out.find('\n'));
    fs::path dpkg = tmp / "dpkg";
    fs::create_directories(dpkg / "info");
    WriteFileBytes(dpkg / "info" / "other.list", "/usr/bin/other\n");
    // The file name carries the architecture: with amd64 it is quendra:amd64.list, and the dialog
    // must still report the package as quendra.
    WriteFileBytes(dpkg / "info" / ("quendra:" + debArch + ".list"),
                   "/.\n" + folder.string() + "\n" + (folder / "QuendraLinux").string() + "\n");
    std::string good = releasePackage();
    std::string deb = "!<arch>\nnot really a deb, only its bytes are checked";
    std::string debName = "quendra_9.99-1_" + debArch + ".deb";
    auto serve = [&](const std::string& debBytes) {
        // The manifest describes the genuine deb whatever bytes are put on the server, so a case
        // only has to vary debBytes to break the match.
        std::string manifest = ReleaseManifest(3, kNew, "QuendraLinux.rar", good,
                                               "Deb-" + debArch + "=" + ManifestEntry(debName, deb) + "\n");
        server.put("download/QuendraLinux.rar", good);
        server.put("download/" + debName, debBytes);
        server.put("download/QuendraLinux.manifest", manifest);
        server.put("download/QuendraLinux.manifest.sig", key.sign(manifest));
    };
    serve(deb);
    mainPid = StartFakeProgram(folder / "QuendraLinux");
    auto before = Snapshot(folder);

    // consent is the operator's answer, served the bytes handed out and installed the expected
    // outcome. An extra byte is caught in the download by the signed size; other bytes of equal
    // length pass that and fail the digest.
    struct Case {
        const char* what;
        bool consent;
        std::string served;
        bool installed;
        const char* status;
    } cases[] = {
        {"agreed", true, deb, true, "已通过软件包管理器安装，请重新启动主程序"},
        {"declined", false, deb, false, "未安装"},
        {"deb not as signed", true, deb + "x", false, "下载程序包文件失败"},
        {"deb replaced", true, std::string(deb.size(), 'x'), false, "程序包签名校验失败"},
    };
    for (const Case& c : cases) {
        serve(c.served);
        auto dlg = openUpdater(true, dpkg);
        EXPECT_EQ(dlg->installation().kind, Installation::Kind::Package) << c.what;
        EXPECT_EQ(dlg->installation().package, QStringLiteral("quendra")) << c.what;
        EXPECT_EQ(dlg->statusField()->text(), QStringLiteral("有新版本，请通过软件包管理器更新")) << c.what;
        bool asked = false;
        std::string handed;
        // Replaces the hook set by openUpdater: this kind of installation must get by without
        // closing the main program.
        dlg->confirmCloseMain = [] { ADD_FAILURE() << "asked to close the main program"; return true; };
        dlg->confirmInstallDeb = [&](const QString& name, uint32_t version) {
            asked = true;
            EXPECT_EQ(name.toStdString(), debName);
            EXPECT_EQ(version, kNew);
            return c.consent;
        };
        dlg->installDeb = [&](const QString& path, QString&) {
            handed = ReadFileBytes(path.toStdString());
            // Two levels up is the system's temporary folder, so the file lies in a folder of its
            // own there and not in the program folder. Its bytes are read inside the hook, while
            // the updater still needs the file.
            EXPECT_EQ(fs::path(path.toStdString()).parent_path().parent_path(), fs::temp_directory_path());
            return true;
        };
        EXPECT_EQ(runUpdate(*dlg), c.installed) << c.what;
        EXPECT_EQ(dlg->statusField()->text(), QString::fromUtf8(c.status)) << c.what;
        // The question comes after the checks: it is put in the first two cases and not in the two
        // where the bytes differ.
        EXPECT_EQ(asked, c.served == deb) << c.what;
        EXPECT_EQ(handed, c.installed ? deb : "") << c.what;
        EXPECT_EQ(Snapshot(folder), before) << c.what;
        EXPECT_FALSE(ChildEnded(mainPid, 50)) << c.what << ": the main program was stopped";
        EXPECT_EQ(RecordedVersion(), 0u) << c.what;
    }

    // Without a .deb on the server the operator is sent to the package manager.
    publish(good);
    // This manifest has no Deb line. The deb of the last round is still on the server, but no
    // signed entry names it, so installDeb must stay unused.
    auto dlg = openUpdater(true, dpkg);
    dlg->installDeb = [](const QString&, QString&) { ADD_FAILURE() << "installed"; return false; };
    EXPECT_FALSE(runUpdate(*dlg));
    EXPECT_EQ(dlg->statusField()->text(), QStringLiteral("请通过软件包管理器更新"));
    EXPECT_EQ(Snapshot(folder), before);
}

// Folders that are not the updater's own installation are not updated in place either.
TEST_F(UpdateDialogTest, ASharedOrForeignFolderIsNotUpdatedInPlace) {
    publish(releasePackage());
    auto before = Snapshot(folder);
    // Built by hand, because openUpdater does not set operatorUid. A uid that does not own the
    // folder is what makes the installation Shared.
    CQuendraUpdateDlg::Options o;
    o.programFolder = Q(folder);
    o.dpkgAdminDir = Q(tmp / "no-dpkg");
    o.operatorUid = 54321;  // someone else's folder
    o.log = &log;
    CQuendraUpdateDlg dlg(o);
    dlg.confirmCloseMain = [] { ADD_FAILURE() << "asked to close the main program"; return true; };
    dlg.show();
    ASSERT_TRUE(WaitFor([&] { return !dlg.busy(); }));
    EXPECT_EQ(dlg.installation().kind, Installation::Kind::Shared);
    EXPECT_EQ(dlg.statusField()->text(), QStringLiteral("有新版本，此文件夹不能就地更新"));
    dlg.updateButton()->click();
    // Looked at right after the click without waiting: the refusal must start no worker.
    EXPECT_FALSE(dlg.busy());
    EXPECT_EQ(dlg.statusField()->text(), QStringLiteral("此文件夹不能就地更新"));
    EXPECT_EQ(Snapshot(folder), before);
}

TEST_F(UpdateDialogTest, CancelDuringTheDownloadLeavesNoPackageAndCloses) {
    // A tar is stored uncompressed here, so 300 KiB of one letter stay 300 KiB. A zip would shrink
    // them, and the download could end before it is cancelled.
    std::string big = MakeArchive("tar", {{"X/big.bin", std::string(300 * 1024, 'b')}});
    publish(big);
    server.put("download/QuendraLinux.rar.slow", "");
    auto dlg = openUpdater();
    bool finished = false;
    QObject::connect(dlg.get(), &CQuendraUpdateDlg::updateFinished, [&](bool) { finished = true; });
    dlg->updateButton()->click();
    // Progress is the sign that the worker is writing the package; the existence check and the
    // second click depend on that.
    ASSERT_TRUE(WaitFor([&] { return dlg->progressBar()->value() >= 5; }));
    EXPECT_TRUE(fs::exists(folder / "QuendraLinux.rar"));
    // "更新" while the worker runs only asks to wait.
    dlg->updateButton()->click();
    EXPECT_EQ(dlg->statusField()->text(), QStringLiteral("等待当前任务结束"));
    dlg->cancelButton()->click();  // waits for the worker, then closes
    // No event loop is turned between the click and this line, so the click itself must have
    // waited and delivered the signal.
    EXPECT_TRUE(finished);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->statusField()->text(), QStringLiteral("下载程序包文件失败"));
    EXPECT_FALSE(fs::exists(folder / "QuendraLinux.rar"));
    EXPECT_FALSE(fs::exists(folder / "big.bin"));
}

TEST_F(UpdateDialogTest, TheConfirmationBoxAndTheAboutBox) {
    auto dlg = openUpdater(false);
    dlg->confirmCloseMain = nullptr;  // the real box
    QString boxTitle, boxText;
    // The modal box blocks the click below until it is closed, so the answer has to be scheduled
    // beforehand; it runs in the event loop of the box. The texts are copied out while the box is
    // open.
    QTimer::singleShot(100, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        boxTitle = box->windowTitle();
        boxText = box->text();
        box->button(QMessageBox::Cancel)->click();
    });
    dlg->updateButton()->click();
    EXPECT_EQ(boxTitle, QStringLiteral("Quendra提示"));
    EXPECT_EQ(boxText, QStringLiteral("请先关闭主程序"));
    EXPECT_FALSE(dlg->busy());  // cancelled: nothing started
    EXPECT_EQ(dlg->statusField()->text(), QStringLiteral("等待更新..."));

    QString aboutTitle, aboutText, button;
    QTimer::singleShot(100, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        aboutTitle = box->windowTitle();
        aboutText = box->text();
        button = box->buttons().value(0)->text();
        box->buttons().value(0)->click();
    });
    QList<QAction*> actions = dlg->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_TRUE(actions[0]->isSeparator());
    EXPECT_EQ(actions[1]->text(), QStringLiteral("&About QuendraUpdate..."));
    actions[1]->trigger();
    EXPECT_EQ(aboutTitle, QStringLiteral("About QuendraUpdate"));
    EXPECT_EQ(aboutText, QStringLiteral("QuendraUpdate\nQuendra系列更新"));
    EXPECT_EQ(button, QStringLiteral("OK"));
}

TEST_F(UpdateDialogTest, UpdateDialogSlidesInAndStartsTheUpdater) {
    UpdateVersions v{305, 306};
    CUpdateDlg dlg(v, Q(folder));
    EXPECT_TRUE(dlg.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(dlg.palette().color(QPalette::Window), QColor(200, 200, 200));
    EXPECT_EQ(dlg.currentField()->text(), QStringLiteral("QuendraLinux 3.05"));
    EXPECT_EQ(dlg.latestField()->text(), QStringLiteral("QuendraLinux 3.06"));
    EXPECT_EQ(dlg.statusField()->text(), QStringLiteral("等待更新..."));
    dlg.showSliding(200);
    QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The dialog starts at the lower edge: with an area whose bottom is 799 and a height of 100, y
    // must be at least 699.
    EXPECT_GE(dlg.pos().y(), area.bottom() - dlg.height());  // starts low
    QTest::qWait(400);
    EXPECT_EQ(dlg.frameGeometry().bottomRight(), area.bottomRight());

    // No updater in the folder: the dialog says so in red and stays.
    dlg.updateButton()->click();
    EXPECT_EQ(dlg.statusField()->text(), QStringLiteral("启动更新程序失败"));
    EXPECT_TRUE(dlg.isVisible());
    // Applies pending style settings now, so that the palette read next holds the final text
    // colour.
    dlg.statusField()->ensurePolished();
    EXPECT_EQ(dlg.statusField()->palette().color(QPalette::Text), QColor(Qt::red));

    WriteFileBytes(folder / "QuendraUpdate", StubProgram(tmp / "updater-ran"));
    // Without the execute permission the updater could not be started, and the dialog would stay
    // open as before.
    fs::permissions(folder / "QuendraUpdate", fs::perms::owner_all);
    dlg.updateButton()->click();
    // The dialog closes at once on a successful start, while the script runs by itself, so only
    // its marker needs waiting for.
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(WaitFor([&] { return fs::exists(tmp / "updater-ran"); }, 5000));
}

TEST_F(UpdateDialogTest, MainWindowAnnouncesANewerVersionAtStartUp) {
    // The last case still serves a newer version but leaves the address empty, so the missing
    // dialog is due to the setting alone.
    struct Case {
        uint32_t latest;
        bool server;
        bool dialog;
        std::string logged;
    } cases[] = {{kNew, true, true, "version " + VersionText(kNew).toStdString() + " is available"},
                 {kOld, true, false, "up to date"},
                 {kNew, false, false, "no update server is set"}};
    for (const Case& c : cases) {
        server.put("update/ver/Quendra.ini", VersionFile(3, c.latest));
        SetUpdateServer(c.server ? server.url() : QString());
        app::CMainFrame::Options options;
        options.showSplash = false;
        options.checkForUpdates = true;
        app::CMainFrame frame(options);
        ASSERT_TRUE(frame.create());
        frame.show();
        ASSERT_NE(frame.updateCheck(), nullptr);
        frame.updateCheck()->slideMs = 10;
        ASSERT_TRUE(WaitFor([&] { return frame.updateCheck()->done(); })) << c.latest;
        EXPECT_EQ(frame.updateCheck()->dialog() != nullptr, c.dialog) << c.latest;
        if (c.dialog) {
            EXPECT_EQ(frame.updateCheck()->dialog()->latestField()->text(), CaptionedVersion(kNew));
            EXPECT_EQ(frame.updateCheck()->dialog()->currentField()->text(), CaptionedVersion(kOld));
        }
        // What the check found is in the log pane; no box was shown.
        app::TFColorListCtrl* list = frame.outputWnd()->list();
        list->flush();
        // Other lines may be in the pane too, so one row whose third column contains the text is
        // enough.
        bool found = false;
        for (int r = 0; r < list->itemCount(); ++r)
            found = found || list->itemText(r, 2).toStdString().find(c.logged) != std::string::npos;
        EXPECT_TRUE(found) << c.logged;
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

}  // namespace
}  // namespace quendra::update::test
