/*
 * Brings the application up: it sets the settings names, creates and shows the main frame, then
 * sorts the command-line files by suffix. Images go to the device tree first, RAID configurations
 * to the RAID form next, and scan information last, because opening it starts from the devices
 * already in the tree. Only a frame that cannot be created makes start-up fail; file problems do
 * not change the result.
 */
#include "app/CQuendraLinuxApp.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

#include "app/CPropertiesWnd.h"
#include "app/CQuendraLeftTreeCtrl.h"
#include "app/CRaidFormDlg.h"
#include "update/UpdateSettings.h"

namespace quendra::app {

// The updater reads the same file; the application name is also the window class the desktop
// entry's StartupWMClass names.
void CQuendraLinuxApp::setSettingsKey() { update::SetSettingsKey(); }

bool CQuendraLinuxApp::installTranslations() {
    auto* translator = new QTranslator(QCoreApplication::instance());
    // The translator belongs to the application, so a failed load deletes it here instead of
    // leaving it until exit.
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

bool CQuendraLinuxApp::initInstance(const QStringList& files, CMainFrame::Options options) {
    setSettingsKey();
    m_frame = std::make_unique<CMainFrame>(std::move(options));
    if (!m_frame->create()) return false;
    m_frame->show();
    QStringList images, scanInfos, raidConfigs;
    for (const QString& file : files) {
        // Only the text after the last dot counts, in lower case: "a.b.QXD" gives "qxd".
        QString suffix = QFileInfo(file).suffix().toLower();
        if (suffix == QLatin1String("qxscn")) scanInfos << file;
        else if (suffix == QLatin1String("qxd")) raidConfigs << file;
        else images << file;
    }
    CQuendraLeftTreeCtrl* tree = m_frame->deviceTree();
    if (!tree) return true;
    if (!images.isEmpty()) tree->openImagePaths(images);
    for (const QString& file : raidConfigs)
        if (CRaidFormDlg* form = m_frame->propertiesWnd()->raidFormDlg()) form->loadFrom(file);
    // One worker at a time: the first scan information file is opened, later ones are named.
    for (qsizetype i = 0; i < scanInfos.size(); ++i) {
        if (i == 0) tree->openScanInfoFile(scanInfos[i]);
        else
            m_frame->log(2, QStringLiteral("warning"),
                         QStringLiteral("Open scan information: %1 not opened, one file at a time").arg(scanInfos[i]));
    }
    return true;
}

}  // namespace quendra::app
