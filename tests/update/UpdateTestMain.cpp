// Runs the update suites inside one QApplication (offscreen), with settings in a scratch folder.
#include <QApplication>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "update/UpdateSettings.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    static quendra::test::TempDir settingsDir;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(settingsDir.path().string()));
    // After the path: taking over settings from the old place only ever looks in the scratch folder.
    quendra::update::SetSettingsKey();
    return RUN_ALL_TESTS();
}
