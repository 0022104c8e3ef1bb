// QuendraLinux: the main window. Arguments are files opened after enumeration: images, scan
// information (.qxscn) and RAID configurations (.qxd).
#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/CQuendraLinuxApp.h"
#include "app/DiskEnumeration.h"
#include "core/Report.h"

int main(int argc, char** argv) {
    // Before the window system is asked for: help works without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("Usage: QuendraLinux [FILE...]\n"
                        "Opens the window with this machine's disks and the given files: image files are\n"
                        "opened as devices, a scan information file (.qxscn) is opened on the device it\n"
                        "was made from, a RAID configuration (.qxd) is loaded into the RAID form.\n"
                        "Reading disks needs administrator rights: QuendraLinux-pkexec FILE... starts\n"
                        "the window through pkexec with the file names made absolute.\n"
                        "  --version   the version of QuendraLinux\n");
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("QuendraLinux %s\n", QUENDRA_VERSION);
            return 0;
        }
    }
    QApplication app(argc, argv);
    // The desktop entry's id: window managers match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.quendra.QuendraLinux"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("io.quendra.QuendraLinux")));
    quendra::app::CQuendraLinuxApp::setSettingsKey();
    quendra::app::CQuendraLinuxApp::installTranslations();
    QStringList files = QCoreApplication::arguments().mid(1);
    quendra::app::CQuendraLinuxApp theApp;
    quendra::app::CMainFrame::Options options;
    options.enumerate = quendra::app::EnumerateMachineDisks;
    options.checkForUpdates = true;
    if (!theApp.initInstance(files, std::move(options))) return 1;
    // QUENDRA_SCREENSHOT=FILE.png: picture of the window a moment after start-up, then quit
    // (for looking at the window on a machine without a screen).
    QString shot = qEnvironmentVariable("QUENDRA_SCREENSHOT");
    if (!shot.isEmpty())
        QTimer::singleShot(1500, &app, [&theApp, shot] {
            theApp.mainFrame()->grab().save(shot);
            QApplication::quit();
        });
    int rc = app.exec();
    // A worker still running is not waited for: it ends with the process, before any window
    // it reports to is destroyed.
    if (quendra::g_bBusy.load() != 0) {
        std::fflush(nullptr);
        std::_Exit(rc);
    }
    return rc;
}
