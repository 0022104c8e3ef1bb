/*
 * Runs one background worker at a time: a version check started by the constructor, then an update
 * started by onUpdate() or, when unattended, by the check's finished handler. The workers do not
 * touch widgets themselves but post results, status and progress to the dialog's thread. m_busy is
 * set when a worker is created and cleared by finishWorker(), and onUpdate() refuses to start
 * while it is set. Cancelling goes through reject(), which sets m_cancelFlag and waits for the
 * worker before the dialog closes.
 */
#include "update/CQuendraUpdateDlg.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>

#include "update/DownloadFile.h"
#include "update/PackageInstall.h"
#include "update/PackageSignature.h"
#include "update/ProcessControl.h"
#include "update/UpdateSettings.h"
#include "update/VersionFile.h"

namespace quendra::update {

namespace {

QLineEdit* Field(QWidget* parent) {
    auto* f = new QLineEdit(parent);
    f->setReadOnly(true);
    f->setMinimumWidth(260);
    return f;
}

void Log(ReportTarget* log, const QString& text, uint8_t level) {
    SendLog(log, kUpdateLogTitle, text.toStdString(), level);
}

}  // namespace

CQuendraUpdateDlg::CQuendraUpdateDlg(Options options, QWidget* parent)
    : QDialog(parent), m_options(std::move(options)) {
    setObjectName(QStringLiteral("CQuendraUpdateDlg"));
    setWindowTitle(QStringLiteral("Corvel数据恢复更新软件"));
    auto* grid = new QGridLayout;
    m_current = Field(this);
    m_latest = Field(this);
    m_status = Field(this);
    grid->addWidget(new QLabel(QStringLiteral("当前版本:"), this), 0, 0);
    grid->addWidget(m_current, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("最新版本:"), this), 1, 0);
    grid->addWidget(m_latest, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("更新状态:"), this), 2, 0);
    grid->addWidget(m_status, 2, 1);
    m_progress = new QProgressBar(this);
    // A range of 0 to 1 shows an empty bar; 0 to 0 would make Qt show a busy indicator.
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_update = new QPushButton(QStringLiteral("更新"), this);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    // Buttons in a QDialog are auto-default unless told otherwise; without these two calls, Enter
    // could press one of them.
    m_update->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_update);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(m_progress);
    layout->addLayout(buttons);

    // The window's own menu is the window manager's; the about item sits in the dialog's menu.
    setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    addAction(separator);
    auto* about = new QAction(QStringLiteral("&About QuendraUpdate..."), this);
    connect(about, &QAction::triggered, this, &CQuendraUpdateDlg::showAbout);
    addAction(about);

    connect(m_update, &QPushButton::clicked, this, &CQuendraUpdateDlg::onUpdate);
    connect(m_cancel, &QPushButton::clicked, this, &CQuendraUpdateDlg::reject);

    // Has to be settled before the version check starts, because the worker reads
    // m_options.productId.
    if (m_options.productId == 0) m_options.productId = ProductId();
    startVersionCheck();
}

CQuendraUpdateDlg::~CQuendraUpdateDlg() {
    // The worker uses members of this object, so it is told to stop and waited for before they go
    // away. Deleting a QThread that still runs would abort the program.
    m_cancelFlag.store(1);
    if (m_worker) {
        m_worker->wait();
        delete m_worker;
    }
}

void CQuendraUpdateDlg::showAbout() {
    QMessageBox box(QMessageBox::Information, QStringLiteral("About QuendraUpdate"),
                    QStringLiteral("QuendraUpdate\nQuendra系列更新"), QMessageBox::NoButton, this);
    // A button added with its own text keeps "OK", where a standard button would take its text
    // from the installed translation.
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.exec();
}

void CQuendraUpdateDlg::setStatus(const QString& text) {
    // Runs at once when called on the dialog's thread and is queued when called from the worker.
    // The text is captured by value because the caller's string may be gone by then.
    QMetaObject::invokeMethod(this, [this, text] { m_status->setText(text); }, Qt::AutoConnection);
}

void CQuendraUpdateDlg::startVersionCheck() {
    m_status->setText(QStringLiteral("正在获取最新版本信息..."));
    m_busy.store(1);
    m_worker = QThread::create([this] {
        UpdateVersions v;
        CheckForUpdate(m_options.productId, v, &m_cancelFlag, m_options.log);
        // v is copied because it ends with the worker's function. This call is posted before the
        // thread's finished signal, so m_versions is already filled in when the finished handler
        // below reads it.
        QMetaObject::invokeMethod(
            this,
            [this, v] {
                m_versions = v;
                // An installed version of 0 counts as an error, and both version fields stay
                // empty.
                if (v.installed != 0) {
                    m_current->setText(CaptionedVersion(v.installed));
                    m_latest->setText(CaptionedVersion(v.latest));
                    m_status->setText(QStringLiteral("等待更新..."));
                } else {
                    m_status->setText(QStringLiteral("程序出错，请从官网重新下载软件包"));
                }
            },
            Qt::QueuedConnection);
    });
    connect(m_worker, &QThread::finished, this, [this] {
        // Must come first: startUpdate() below stores a new thread in m_worker, and the old one
        // would be lost.
        finishWorker();
        if (!m_options.unattended || m_closing) return;
        if (m_versions.installed != 0 && m_versions.latest > m_versions.installed) {
            startUpdate();
        } else {
            // With 306 installed and 306 as latest there is nothing to do and the status is 0; a
            // latest version of 0 gives 1.
            m_exitCode = m_versions.latest == 0 ? 1 : 0;
            done(m_exitCode == 0 ? QDialog::Accepted : QDialog::Rejected);
        }
    });
    m_worker->start();
}

void CQuendraUpdateDlg::finishWorker() {
    if (m_worker) {
        // The finished signal is sent from the ending thread itself, which may still be winding
        // down, so wait() makes sure that it is over. deleteLater() leaves the object alive until
        // control is back in the event loop, since this runs while its signal is being handled.
        m_worker->wait();
        m_worker->deleteLater();
        m_worker = nullptr;
    }
    m_busy.store(0);
}

void CQuendraUpdateDlg::onUpdate() {
    if (busy()) {
        m_status->setText(QStringLiteral("等待当前任务结束"));
        return;
    }
    bool ok;
    // A set confirmCloseMain replaces the message box, so a test can answer without a modal
    // window.
    if (confirmCloseMain) {
        ok = confirmCloseMain();
    } else {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Quendra提示"), QStringLiteral("请先关闭主程序"),
                        QMessageBox::Ok | QMessageBox::Cancel, this);
        ok = box.exec() == QMessageBox::Ok;
    }
    if (ok) startUpdate();
}

void CQuendraUpdateDlg::startUpdate() {
    // Clears the flag so that the new run does not start out cancelled.
    m_cancelFlag.store(0);
    m_busy.store(1);
    // Shared by the worker, which writes it, and the finished handler, which reads it after the
    // thread's function has returned. A local bool would be gone as soon as startUpdate() returns.
    auto result = std::make_shared<bool>(false);
    m_worker = QThread::create([this, result] { *result = runUpdate(); });
    connect(m_worker, &QThread::finished, this, [this, result] {
        finishWorker();
        // Emitted even while the dialog is closing; only the steps after it are skipped then.
        emit updateFinished(*result);
        if (m_closing) return;
        if (*result) {
            m_exitCode = 0;
            done(QDialog::Accepted);
        } else if (m_options.unattended) {
            // Only an unattended run ends on failure. Otherwise the dialog stays open with the
            // failure in the status field, and the user can press the update button again.
            m_exitCode = 1;
            done(QDialog::Rejected);
        }
    });
    m_worker->start();
}

// Stops at the first step that fails, sets a status text for it and returns false. It runs on the
// worker, so it reaches the widgets only through setStatus() and queued calls.
bool CQuendraUpdateDlg::runUpdate() {
    ReportTarget* log = m_options.log;
    const QString folder = m_options.programFolder;
    const QString packageName = kProductCaption + QStringLiteral(".rar");
    const QString package = folder + u'/' + packageName;
    const QString signature = package + QStringLiteral(".sig");
    // Both files lie in the program folder itself. Removing one that was never downloaded does no
    // harm, so the same clean-up serves each failure up to the commit.
    auto discard = [&] {
        QFile::remove(package);
        QFile::remove(signature);
    };

    setStatus(QStringLiteral("正在下载程序包文件..."));
    DownloadProgress progress;
    progress.range = [this](uint32_t blocks) {
        QMetaObject::invokeMethod(this, [this, blocks] {
            // QProgressBar takes int, so larger counts are cut to INT32_MAX: 3000000000 blocks
            // become 2147483647 instead of a negative number.
            m_progress->setRange(0, static_cast<int>(std::min<uint32_t>(blocks, INT32_MAX)));
            m_progress->setValue(0);
        }, Qt::QueuedConnection);
    };
    progress.position = [this](uint32_t block) {
        QMetaObject::invokeMethod(this, [this, block] {
            m_progress->setValue(static_cast<int>(std::min<uint32_t>(block, INT32_MAX)));
        }, Qt::QueuedConnection);
    };
    QString server = UpdateServer();
    if (server.isEmpty()) Log(log, QStringLiteral("No update server is set"), 2);
    DownloadOptions packageLimits;
    packageLimits.maxBytes = kMaxPackageBytes;
    DownloadOptions signatureLimits;
    signatureLimits.maxBytes = 4096;
    // Evaluated left to right: without a server nothing is downloaded, and the signature is
    // fetched only once the package has arrived. The signature gets no progress callbacks, so the
    // bar keeps showing the package's progress.
    if (server.isEmpty() ||
        !DownloadFile(PackageUrl(server, packageName).toString(), package, &progress, &m_cancelFlag, log, packageLimits) ||
        !DownloadFile(PackageUrl(server, packageName + QStringLiteral(".sig")).toString(), signature, nullptr,
                      &m_cancelFlag, log, signatureLimits)) {
        discard();
        setStatus(QStringLiteral("下载程序包文件失败"));
        return false;
    }

    // Nothing is stopped or unpacked before the package is known to be the vendor's.
    setStatus(QStringLiteral("正在校验程序包签名..."));
    QString why;
    if (!VerifyPackageSignature(package, signature, PackagePublicKey(), why)) {
        Log(log, QStringLiteral("Package refused: %1").arg(why), 3);
        discard();
        setStatus(QStringLiteral("程序包签名校验失败"));
        return false;
    }

    setStatus(QStringLiteral("正在解压程序包文件..."));
    PackageInstaller installer(folder);
    if (!installer.unpack(package, &m_cancelFlag, why)) {
        Log(log, QStringLiteral("Package refused: %1").arg(why), 3);
        discard();
        setStatus(QStringLiteral("解压程序包文件失败"));
        return false;
    }
    const QString mainProgram = folder + u'/' + kProductCaption;
    // Comes after unpack() so that a failed download, signature check or unpacking leaves the main
    // program running, and before commit(), which puts the new files in its folder.
    StopProgram(mainProgram, m_options.graceMs, log);
    if (!installer.commit(why)) {
        Log(log, QStringLiteral("Installing the package failed: %1").arg(why), 3);
        discard();
        setStatus(QStringLiteral("解压程序包文件失败"));
        return false;
    }
    Log(log, QStringLiteral("Installed %1 files into %2").arg(installer.files().size()).arg(folder), 0);
    // Recorded only after the commit, so a refused package leaves the old number and the next
    // check offers the update again. A latest version of 0 means that none is known, and the
    // recorded number is kept.
    if (m_versions.latest != 0) SetInstalledVersion(m_versions.latest);

    setStatus(QStringLiteral("正在启动主执行程序..."));
    // Starts the same path that was stopped above, now holding the new file, with the program
    // folder as its working directory.
    if (!QProcess::startDetached(mainProgram, {}, folder)) {
        Log(log, QStringLiteral("Cannot start %1").arg(mainProgram), 3);
        setStatus(QStringLiteral("启动主执行程序失败"));
        return false;
    }
    setStatus(QStringLiteral("启动主执行程序成功"));
    discard();
    return true;
}

void CQuendraUpdateDlg::waitForWorker() {
    // The worker's status and progress reports keep arriving while we wait.
    while (m_worker && m_worker->isRunning()) {
        // May run the finished handler, which sets m_worker to null through finishWorker(); that
        // is why the pointer is tested again on the next line.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        // Waits in steps of up to 100 ms, so the loop neither spins nor stops handling events for
        // long.
        if (m_worker) m_worker->wait(100);
    }
    // Delivers what the worker posted just before it ended, including its finished signal.
    QCoreApplication::processEvents();
}

void CQuendraUpdateDlg::reject() {
    // waitForWorker() handles events, so a second click on cancel or on the window's close button
    // can arrive here during the wait; it is dropped.
    if (m_closing) return;
    // Set before the wait, so that a finished handler running during it starts no update and does
    // not end the dialog itself.
    m_closing = true;
    m_cancelFlag.store(1);
    waitForWorker();
    if (m_options.unattended) m_exitCode = 1;
    QDialog::reject();
}

void CQuendraUpdateDlg::closeEvent(QCloseEvent* event) {
    if (!m_closing) {
        // The event is refused because reject() closes the dialog itself, after the worker has
        // ended. Accepting it would hide the window while the worker still runs.
        event->ignore();
        reject();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace quendra::update
