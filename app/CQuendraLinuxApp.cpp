#include "app/CQuendraLinuxApp.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "app/CQuendraLeftTreeCtrl.h"

namespace quendra::app {

void CQuendraLinuxApp::setSettingsKey() {
    QCoreApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));
    QCoreApplication::setApplicationName(QStringLiteral("QuendraLinux"));
}

bool CQuendraLinuxApp::installTranslations() {
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

bool CQuendraLinuxApp::initInstance(const QStringList& images, CMainFrame::Options options) {
    setSettingsKey();
    m_frame = std::make_unique<CMainFrame>(std::move(options));
    if (!m_frame->create()) return false;
    m_frame->show();
    if (!images.isEmpty())
        if (CQuendraLeftTreeCtrl* tree = m_frame->deviceTree()) tree->openImagePaths(images);
    return true;
}

}  // namespace quendra::app
