// QuendraUpdate: downloads, checks and installs a newer release into its own folder, then
// starts the new QuendraLinux. The main program starts it without arguments.
#include <QApplication>

#include <cstdio>
#include <cstring>

#include "update/CQuendraUpdateApp.h"

int main(int argc, char** argv) {
    // Arguments are handled left to right before QApplication exists, so --help and --version work
    // without a display. The first deciding one wins: "--unattended --help" prints the usage,
    // while an unknown argument ahead of --help ends with status 2.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("Usage: QuendraUpdate [--unattended]\n"
                        "Shows the installed and the latest version and installs the latest on request.\n"
                        "Programs installed by the package manager are updated through it (apt), never\n"
                        "in place.\n"
                        "  --unattended  install a newer version without asking, then end\n"
                        "                (exit status 0: updated or up to date, 1: failed or not\n"
                        "                updated; a package manager's installation is not touched)\n"
                        "  --version     the version of QuendraUpdate\n");
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("QuendraUpdate %s\n", QUENDRA_VERSION);
            return 0;
        }
        // Qt's own options such as -platform are refused here too, since QApplication has not yet
        // taken them out of argv.
        if (std::strcmp(argv[i], "--unattended") != 0) {
            std::fprintf(stderr, "QuendraUpdate: unknown argument %s (see --help)\n", argv[i]);
            return 2;
        }
    }
    QApplication app(argc, argv);
    // mid(1) drops the program name. The temporary CQuendraUpdateApp is destroyed once run has
    // returned, while app still exists.
    return quendra::update::CQuendraUpdateApp().run(QCoreApplication::arguments().mid(1));
}
