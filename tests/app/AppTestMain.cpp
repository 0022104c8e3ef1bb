// Runs the window tests inside one QApplication (offscreen platform from the test environment).
#include <QApplication>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "app/CQuendraLinuxApp.h"
#include "support/TestSupport.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Test discovery runs the binary without the test environment; windows never need a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Settings of the tests never touch the operator's own.
    QStandardPaths::setTestModeEnabled(true);
    static quendra::test::TempDir settingsDir;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(settingsDir.path().string()));
    // After the path: taking over settings from the old place only ever looks in the scratch folder.
    quendra::app::CQuendraLinuxApp::setSettingsKey();
    quendra::app::CQuendraLinuxApp::installTranslations();
    return RUN_ALL_TESTS();
}
