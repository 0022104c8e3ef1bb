/*
 * Sets up what the updater's dialog needs, runs it modally and turns its outcome into the
 * process's exit status, while log records go to stderr.
 */
#include "update/CQuendraUpdateApp.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdio>
#include <mutex>

#include "update/CQuendraUpdateDlg.h"
#include "update/UpdateSettings.h"

namespace quendra::update {

namespace {

// The updater has no log pane: its records go to stderr as the command line prints them.
class StderrTarget final : public ReportTarget {
public:
    void logRecord(const LogRecord& r) override {
        static const char* const kLevels[] = {"info", "found", "warning", "error"};
        std::lock_guard lock(m_mutex);
        // Levels 0 to 3 pick a name from the table, so 3 prints "error"; a higher level falls back
        // to "info" instead of reading past the end.
        std::fprintf(stderr, "%s %s: %s\n", r.level < 4 ? kLevels[r.level] : "info", r.title.c_str(), r.text.c_str());
        std::fflush(stderr);
    }
    void progressRange(uint32_t) override {}
    void progressPos(uint32_t) override {}

private:
    std::mutex m_mutex;
};

}  // namespace

int CQuendraUpdateApp::run(const QStringList& arguments) {
    // Comes before the dialog, whose constructor may already read the product id and starts the
    // version check.
    SetSettingsKey();
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;

    // Declared before the dialog so that it is destroyed after it: the dialog's worker logs
    // through this pointer until the dialog's destructor has waited for it.
    StderrTarget log;
    CQuendraUpdateDlg::Options options;
    options.programFolder = QFileInfo(QCoreApplication::applicationFilePath()).absolutePath();
    options.unattended = arguments.contains(QStringLiteral("--unattended"));
    options.log = &log;
    CQuendraUpdateDlg dialog(std::move(options));
    dialog.exec();
    return dialog.exitCode();
}

}  // namespace quendra::update
