#pragma once
// The updater's dialog: the installed and the latest version, a status line, a progress bar,
// "更新" and "取消". "更新" downloads the signed release manifest and the package it names,
// checks both, unpacks the package into a private folder, stops the running main program, moves
// the files into the program folder, records the new version and starts the main program again.
// An installation the package manager owns is never written: the .deb the manifest offers is
// checked and handed to apt, after the operator agreed.
#include <QDialog>

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>

#include "update/DownloadFile.h"
#include "update/Installation.h"
#include "update/Manifest.h"
#include "update/UpdateCheck.h"

class QTemporaryDir;

class QLineEdit;
class QProgressBar;
class QPushButton;
class QThread;

namespace quendra::update {

class CQuendraUpdateDlg final : public QDialog {
    Q_OBJECT
public:
    struct Options {
        QString programFolder;   // the folder of the updater's own executable
        uint32_t productId = 0;  // 0: the one the main program recorded
        bool unattended = false; // update without asking when a newer version exists, then end
        int graceMs = 5000;      // how long the main program may take to end before it is killed
        ReportTarget* log = nullptr;
        QString dpkgAdminDir;    // empty: DpkgAdminDir()
        uid_t operatorUid = static_cast<uid_t>(-1);  // -1: OperatorUid()
    };
    explicit CQuendraUpdateDlg(Options options, QWidget* parent = nullptr);
    ~CQuendraUpdateDlg() override;

    QLineEdit* currentField() const { return m_current; }
    QLineEdit* latestField() const { return m_latest; }
    QLineEdit* statusField() const { return m_status; }
    QProgressBar* progressBar() const { return m_progress; }
    QPushButton* updateButton() const { return m_update; }
    QPushButton* cancelButton() const { return m_cancel; }
    bool busy() const { return m_busy.load() != 0; }
    const UpdateVersions& versions() const { return m_versions; }
    // 0 after a successful update (or nothing to do unattended), 1 after a failure.
    int exitCode() const { return m_exitCode; }
    // Answers "请先关闭主程序" (tests); the message box asks when unset.
    std::function<bool()> confirmCloseMain;
    // Answers whether the checked .deb of this version goes to the package manager (tests); the
    // message box asks when unset.
    std::function<bool(const QString& debName, uint32_t version)> confirmInstallDeb;
    // Installs a checked .deb (tests); apt install (through pkexec for a normal user) when unset.
    std::function<bool(const QString& debPath, QString& why)> installDeb;
    const Installation& installation() const { return m_installation; }
    // The about box of the dialog's menu.
    void showAbout();

    void onUpdate();

signals:
    void updateFinished(bool ok);

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void startVersionCheck();
    void startUpdate();
    bool runUpdate();  // on the worker
    void startDebUpdate();
    bool fetchDeb();   // on the worker
    void offerDeb();
    // Downloads and verifies the manifest into folder; the signed release it names must be this
    // product's and newer than the installed version.
    bool fetchManifest(const QString& folder, Manifest& manifest);
    // Downloads the file the manifest names to path and checks its size and digest.
    bool download(const QString& path, const ManifestFile& file, const DownloadProgress* progress);
    void setStatus(const QString& text);  // from any thread
    void finishWorker();
    void waitForWorker();

    Options m_options;
    Installation m_installation;
    UpdateVersions m_versions;
    std::unique_ptr<QTemporaryDir> m_scratch;  // the .deb's download folder
    QString m_debPath;
    Manifest m_manifest;
    QLineEdit* m_current = nullptr;
    QLineEdit* m_latest = nullptr;
    QLineEdit* m_status = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_update = nullptr;
    QPushButton* m_cancel = nullptr;
    QThread* m_worker = nullptr;
    std::atomic<uint32_t> m_busy{0};
    std::atomic<uint32_t> m_cancelFlag{0};
    int m_exitCode = 0;
    bool m_closing = false;
};

}  // namespace quendra::update
