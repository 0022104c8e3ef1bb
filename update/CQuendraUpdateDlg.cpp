/*
 * Takes an installation from the version check to a new running program, with a user at the dialog
 * or unattended. The constructor classifies the program folder and starts the version check; after
 * that a folder of our own goes through runUpdate, while a package manager's goes through fetchDeb
 * and offerDeb. The slow work runs in one worker thread at a time, held in m_worker and marked by
 * m_busy, and m_cancelFlag asks it to stop. Workers reach the widgets only through calls queued to
 * the dialog's thread, and each finished handler calls finishWorker before it starts the next
 * step.
 */
#include "update/CQuendraUpdateDlg.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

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

// The levels used below: 0 for progress, 2 for something the operator should know, 3 for a refused
// package or a failed step.
void Log(ReportTarget* log, const QString& text, uint8_t level) {
    SendLog(log, kUpdateLogTitle, text.toStdString(), level);
}

const QString kManifestName = QStringLiteral("QuendraLinux.manifest");

// The size is checked before reading, so an oversized file is never loaded; a file of exactly
// limit bytes passes. The comparison afterwards catches a short read, in which case out may hold a
// part of the file.
bool ReadSmallFile(const QString& path, qint64 limit, QByteArray& out) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > limit) return false;
    out = f.readAll();
    return out.size() == f.size();
}

// Empty when dpkg cannot be started, takes longer than 10 seconds or fails; fetchDeb then reports
// that there is no package. The output ends in a newline, so "amd64\n" has to be trimmed to match
// a key of the manifest.
QString DebianArchitecture() {
    QProcess p;
    p.start(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
    if (!p.waitForFinished(10000) || p.exitCode() != 0) return {};
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
}

// apt as root; a normal user is asked for the rights by pkexec.
bool InstallWithApt(const QString& debPath, ReportTarget* log, QString& why) {
    QString program = QStringLiteral("apt");
    QStringList args = {QStringLiteral("install"), QStringLiteral("--yes"), debPath};
    if (::geteuid() != 0) {
        // The arguments of apt become those of pkexec, giving "pkexec /usr/bin/apt install --yes
        // DEB". The path of the .deb contains slashes, which makes apt take it for a file and not
        // for a package name.
        args.prepend(QStringLiteral("/usr/bin/apt"));
        program = QStringLiteral("pkexec");
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    // Nobody can type an answer here: a question reads end of file instead of waiting forever.
    p.setStandardInputFile(QProcess::nullDevice());
    Log(log, QStringLiteral("Running %1 %2").arg(program, args.join(u' ')), 0);
    p.start(program, args);
    if (!p.waitForStarted()) {
        why = QStringLiteral("cannot start %1").arg(program);
        return false;
    }
    // No time limit, since the password prompt and the installation may both take long. The cancel
    // flag is not looked at here, so closing the dialog waits until apt has ended.
    p.waitForFinished(-1);
    for (const QByteArray& line : p.readAll().split('\n'))
        if (!line.trimmed().isEmpty()) Log(log, QString::fromLocal8Bit(line.trimmed()), 0);
    // The exit code means nothing after a crash, so the exit status is checked first. A dismissed
    // password prompt also ends here, because pkexec then exits with 126.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        why = QStringLiteral("%1 failed (exit status %2)").arg(program).arg(p.exitCode());
        return false;
    }
    return true;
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
    // A range of 0 to 1 shows an empty bar; 0 to 0 would show Qt's moving busy indicator.
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_update = new QPushButton(QStringLiteral("更新"), this);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    // Buttons in a dialog are auto-default unless told otherwise; without these two lines Enter
    // could start an update or cancel one.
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

    // 0, an empty string and -1 mean that the caller left the option open; other values are kept
    // as given.
    if (m_options.productId == 0) m_options.productId = ProductId();
    if (m_options.dpkgAdminDir.isEmpty()) m_options.dpkgAdminDir = DpkgAdminDir();
    if (m_options.operatorUid == static_cast<uid_t>(-1)) m_options.operatorUid = OperatorUid();
    // Decided once, before the version check starts, because its handlers and onUpdate choose
    // their way by m_installation.kind.
    m_installation = ClassifyInstallation(m_options.programFolder,
                                          {kProductCaption, QStringLiteral("QuendraUpdate")},
                                          m_options.dpkgAdminDir, m_options.operatorUid, DpkgRoot());
    if (m_installation.kind != Installation::Kind::OwnFolder)
        Log(m_options.log, QStringLiteral("Not updating in place: %1").arg(m_installation.why), 0);
    startVersionCheck();
}

// The worker uses this object's members, so it must have ended before they are destroyed. The flag
// is set first to keep the wait short.
CQuendraUpdateDlg::~CQuendraUpdateDlg() {
    m_cancelFlag.store(1);
    if (m_worker) {
        m_worker->wait();
        delete m_worker;
    }
}

void CQuendraUpdateDlg::showAbout() {
    QMessageBox box(QMessageBox::Information, QStringLiteral("About QuendraUpdate"),
                    QStringLiteral("QuendraUpdate\nQuendra系列更新"), QMessageBox::NoButton, this);
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.exec();
}

// Callable from a worker as well as from the dialog's thread: the automatic connection queues the
// change in the first case and makes it at once in the second. The text is captured by value
// because the caller may be gone by then.
void CQuendraUpdateDlg::setStatus(const QString& text) {
    QMetaObject::invokeMethod(this, [this, text] { m_status->setText(text); }, Qt::AutoConnection);
}

void CQuendraUpdateDlg::startVersionCheck() {
    m_status->setText(QStringLiteral("正在获取最新版本信息..."));
    m_busy.store(1);
    m_worker = QThread::create([this] {
        UpdateVersions v;
        CheckForUpdate(m_options.productId, v, &m_cancelFlag, m_options.log);
        // v is copied into the queued call, so m_versions is written only in the dialog's thread.
        QMetaObject::invokeMethod(
            this,
            [this, v] {
                m_versions = v;
                bool newer = v.latest > v.installed;
                // An installed version of 0 means that the check yielded nothing usable; the
                // version fields then stay empty and the user is told to download the package
                // again.
                if (v.installed != 0) {
                    m_current->setText(CaptionedVersion(v.installed));
                    m_latest->setText(CaptionedVersion(v.latest));
                    if (newer && m_installation.kind == Installation::Kind::Package)
                        m_status->setText(QStringLiteral("有新版本，请通过软件包管理器更新"));
                    else if (newer && m_installation.kind == Installation::Kind::Shared)
                        m_status->setText(QStringLiteral("有新版本，此文件夹不能就地更新"));
                    else
                        m_status->setText(QStringLiteral("等待更新..."));
                } else {
                    m_status->setText(QStringLiteral("程序出错，请从官网重新下载软件包"));
                }
            },
            Qt::QueuedConnection);
    });
    m_worker->setParent(this);
    // The result was queued to this object before the thread finished, and Qt delivers queued
    // calls to one object in order, so m_versions is already set when this runs.
    connect(m_worker, &QThread::finished, this, [this] {
        finishWorker();
        // With a user present the dialog now waits for a button. While it is closing, reject()
        // ends it, and no update may start behind a cancel.
        if (!m_options.unattended || m_closing) return;
        if (m_versions.installed != 0 && m_versions.latest > m_versions.installed) {
            // Unattended, nothing but a folder of our own is changed: no .deb is installed
            // without the operator.
            if (m_installation.kind != Installation::Kind::OwnFolder) {
                Log(m_options.log,
                    QStringLiteral("Version %1 is available; not updated: %2; update through %3")
                        .arg(VersionText(m_versions.latest), m_installation.why,
                             m_installation.kind == Installation::Kind::Package
                                 ? QStringLiteral("the package manager (apt)")
                                 : QStringLiteral("the way it was installed")),
                    2);
                m_exitCode = 1;
                done(QDialog::Rejected);
                return;
            }
            startUpdate();
        } else {
            // A latest version of 0 means the check failed. Otherwise equal versions, for example,
            // end with status 0 and Accepted.
            m_exitCode = m_versions.latest == 0 ? 1 : 0;
            done(m_exitCode == 0 ? QDialog::Accepted : QDialog::Rejected);
        }
    });
    m_worker->start();
}

// Has to come first in a finished handler, since the next step puts a new thread into m_worker.
// The signal is emitted shortly before the thread has really ended, hence the wait, and
// deleteLater is used because we are still inside a handler of that thread's signal.
void CQuendraUpdateDlg::finishWorker() {
    if (m_worker) {
        m_worker->wait();
        m_worker->deleteLater();
        m_worker = nullptr;
    }
    m_busy.store(0);
}

// Only a folder of our own needs the main program closed, so the question comes after the other
// two kinds have branched off. The user's consent stops nothing yet; runUpdate does that once the
// package is unpacked.
void CQuendraUpdateDlg::onUpdate() {
    if (busy()) {
        m_status->setText(QStringLiteral("等待当前任务结束"));
        return;
    }
    if (m_installation.kind == Installation::Kind::Package) {
        startDebUpdate();
        return;
    }
    if (m_installation.kind == Installation::Kind::Shared) {
        Log(m_options.log, QStringLiteral("Not updating in place: %1").arg(m_installation.why), 2);
        m_status->setText(QStringLiteral("此文件夹不能就地更新"));
        return;
    }
    bool ok;
    // When set, this callback answers in place of the message box, so no modal window opens.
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
    m_cancelFlag.store(0);
    m_busy.store(1);
    // Shared by the two lambdas, which may outlive this call. The worker writes it and the handler
    // reads it only after finishWorker has waited for the thread, so it needs no lock.
    auto result = std::make_shared<bool>(false);
    m_worker = QThread::create([this, result] { *result = runUpdate(); });
    m_worker->setParent(this);
    connect(m_worker, &QThread::finished, this, [this, result] {
        finishWorker();
        emit updateFinished(*result);
        // reject() is waiting for this worker and closes the dialog itself; calling done() here as
        // well would end it twice.
        if (m_closing) return;
        if (*result) {
            m_exitCode = 0;
            // Success closes the dialog in both modes. A failure closes it only when unattended;
            // otherwise it stays open with the status text, and the user can try again.
            done(QDialog::Accepted);
        } else if (m_options.unattended) {
            m_exitCode = 1;
            done(QDialog::Rejected);
        }
    });
    m_worker->start();
}

// Runs in a worker. Downloads the manifest and its signature into folder, checks both and fills
// manifest. On false the status is already set and the reason logged, so callers just return.
bool CQuendraUpdateDlg::fetchManifest(const QString& folder, Manifest& manifest) {
    ReportTarget* log = m_options.log;
    const QString path = folder + u'/' + kManifestName;
    const QString signature = path + QStringLiteral(".sig");
    auto discard = [&] {
        QFile::remove(path);
        QFile::remove(signature);
    };
    QString server = UpdateServer();
    if (server.isEmpty()) Log(log, QStringLiteral("No update server is set"), 2);
    DownloadOptions manifestLimits;
    manifestLimits.maxBytes = kMaxManifestBytes;
    DownloadOptions signatureLimits;
    // Bounds what the server can make us store; an Ed25519 signature itself has 64 bytes.
    signatureLimits.maxBytes = 4096;
    if (server.isEmpty() ||
        !DownloadFile(PackageUrl(server, kManifestName).toString(), path, nullptr, &m_cancelFlag, log, manifestLimits) ||
        !DownloadFile(PackageUrl(server, kManifestName + QStringLiteral(".sig")).toString(), signature, nullptr,
                      &m_cancelFlag, log, signatureLimits)) {
        discard();
        setStatus(QStringLiteral("下载程序包文件失败"));
        return false;
    }
    // The signature covers the manifest, and the manifest the package's version, size and
    // digest: an old package cannot be passed off as a new one.
    setStatus(QStringLiteral("正在校验程序包签名..."));
    QByteArray bytes, sig;
    QString why;
    bool ok = ReadSmallFile(path, kMaxManifestBytes, bytes) && ReadSmallFile(signature, 4096, sig);
    // Both files go as soon as they are in memory, whatever the outcome. The checks below work on
    // these bytes, so what is parsed is exactly what was verified.
    discard();
    if (!ok) why = QStringLiteral("cannot read the downloaded manifest");
    // The order matters: nothing is parsed before its signature holds, and why keeps the reason of
    // the first step that failed.
    ok = ok && VerifySignature(bytes, sig, PackagePublicKey(), why) && ParseManifest(bytes, manifest, why);
    if (!ok) {
        Log(log, QStringLiteral("Package refused: %1").arg(why), 3);
        setStatus(QStringLiteral("程序包签名校验失败"));
        return false;
    }
    // Equal versions are refused too. With 5 installed and 7 in the version file, a manifest for 5
    // is refused here, while one for 6 passes, is logged below as a difference, and 6 gets
    // installed.
    if (manifest.product != m_options.productId || manifest.version <= m_versions.installed) {
        Log(log,
            manifest.product != m_options.productId
                ? QStringLiteral("Package refused: the manifest is for product %1, not %2").arg(manifest.product).arg(m_options.productId)
                : QStringLiteral("Package refused: its version %1 is not newer than the installed %2")
                      .arg(VersionText(manifest.version), VersionText(m_versions.installed)),
            3);
        setStatus(QStringLiteral("程序包不是更新的版本"));
        return false;
    }
    if (manifest.version != m_versions.latest)
        Log(log, QStringLiteral("The signed manifest names version %1, the version file %2; %1 is installed")
                     .arg(VersionText(manifest.version), VersionText(m_versions.latest)), 2);
    return true;
}

bool CQuendraUpdateDlg::download(const QString& path, const ManifestFile& file, const DownloadProgress* progress) {
    ReportTarget* log = m_options.log;
    DownloadOptions limits;
    // The manifest states the exact size, so a longer answer need not be fetched to its end before
    // it is refused.
    limits.maxBytes = file.size;
    if (!DownloadFile(PackageUrl(UpdateServer(), file.name).toString(), path, progress, &m_cancelFlag, log, limits)) {
        setStatus(QStringLiteral("下载程序包文件失败"));
        return false;
    }
    QString why;
    // A file that fails the check is deleted at once, so it cannot be left in the program folder
    // or picked up by a later step.
    if (!CheckFileDigest(path, file, why)) {
        Log(log, QStringLiteral("Package refused: %1").arg(why), 3);
        QFile::remove(path);
        setStatus(QStringLiteral("程序包签名校验失败"));
        return false;
    }
    return true;
}

// Runs in a worker. The steps go from harmless to final: up to unpack() a failure or a cancel
// leaves the main program running, and only then is it stopped and its files replaced.
bool CQuendraUpdateDlg::runUpdate() {
    ReportTarget* log = m_options.log;
    const QString folder = m_options.programFolder;

    setStatus(QStringLiteral("正在下载程序包文件..."));
    DownloadProgress progress;
    progress.range = [this](uint32_t blocks) {
        QMetaObject::invokeMethod(this, [this, blocks] {
            // The progress callbacks run in the worker, so the bar is changed by a queued call. It
            // counts in int: 3000000000 blocks would turn negative and are held at 2147483647.
            m_progress->setRange(0, static_cast<int>(std::min<uint32_t>(blocks, INT32_MAX)));
            m_progress->setValue(0);
        }, Qt::QueuedConnection);
    };
    progress.position = [this](uint32_t block) {
        QMetaObject::invokeMethod(this, [this, block] {
            m_progress->setValue(static_cast<int>(std::min<uint32_t>(block, INT32_MAX)));
        }, Qt::QueuedConnection);
    };
    Manifest manifest;
    if (!fetchManifest(folder, manifest)) return false;
    // A manifest may be valid and name only .deb files, which are of no use for a folder
    // installation.
    if (!manifest.package.present()) {
        Log(log, QStringLiteral("The update server offers no package for a folder installation"), 3);
        setStatus(QStringLiteral("下载程序包文件失败"));
        return false;
    }
    // Nothing is stopped or unpacked before the package is the one the manifest names.
    setStatus(QStringLiteral("正在下载程序包文件..."));
    // A fixed local name: whatever the manifest calls the package, it cannot land on a program.
    const QString package = folder + u'/' + kProductCaption + QStringLiteral(".rar");
    if (!download(package, manifest.package, &progress)) return false;

    setStatus(QStringLiteral("正在解压程序包文件..."));
    QString why;
    PackageInstaller installer(folder);
    if (!installer.unpack(package, &m_cancelFlag, why)) {
        Log(log, QStringLiteral("Package refused: %1").arg(why), 3);
        QFile::remove(package);
        setStatus(QStringLiteral("解压程序包文件失败"));
        return false;
    }
    QFile::remove(package);
    const QString mainProgram = folder + u'/' + kProductCaption;
    // Stopped as late as possible, with the new files already unpacked, so that the program is
    // away only for the commit and the restart.
    StopProgram(mainProgram, m_options.graceMs, log);
    if (!installer.commit(why)) {
        Log(log, QStringLiteral("Installing the package failed: %1").arg(why), 3);
        setStatus(QStringLiteral("解压程序包文件失败"));
        return false;
    }
    Log(log, QStringLiteral("Installed version %1: %2 files into %3")
                 .arg(VersionText(manifest.version)).arg(installer.files().size()).arg(folder), 0);
    // Recorded after the commit, so a failed installation keeps the old number, and before the
    // start, so a program that fails to start does not hide what is installed.
    SetInstalledVersion(manifest.version);

    setStatus(QStringLiteral("正在启动主执行程序..."));
    // Detached, because the new program has to go on running after the updater exits. It gets the
    // program folder as its working directory.
    if (!QProcess::startDetached(mainProgram, {}, folder)) {
        Log(log, QStringLiteral("Cannot start %1").arg(mainProgram), 3);
        setStatus(QStringLiteral("启动主执行程序失败"));
        return false;
    }
    setStatus(QStringLiteral("启动主执行程序成功"));
    return true;
}

void CQuendraUpdateDlg::startDebUpdate() {
    m_cancelFlag.store(0);
    m_busy.store(1);
    auto result = std::make_shared<bool>(false);
    m_worker = QThread::create([this, result] { *result = fetchDeb(); });
    m_worker->setParent(this);
    connect(m_worker, &QThread::finished, this, [this, result] {
        finishWorker();
        if (m_closing) return;
        // After a good download it is offerDeb that emits updateFinished, once the user or apt has
        // decided; emitting it here too would report one attempt twice.
        if (*result) offerDeb();
        else emit updateFinished(false);
    });
    m_worker->start();
}

// Runs in a worker and only downloads and checks; asking the user needs the dialog's thread and is
// left to offerDeb. The temporary folder is kept in m_scratch because the .deb must outlast this
// method.
bool CQuendraUpdateDlg::fetchDeb() {
    ReportTarget* log = m_options.log;
    setStatus(QStringLiteral("正在下载程序包文件..."));
    // The package manager's files are not ours: the download goes to a private temporary folder.
    m_scratch = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quendra-update-XXXXXX"));
    if (!m_scratch->isValid()) {
        Log(log, QStringLiteral("No temporary folder for the download"), 3);
        setStatus(QStringLiteral("下载程序包文件失败"));
        return false;
    }
    Manifest manifest;
    if (!fetchManifest(m_scratch->path(), manifest)) return false;
    QString arch = DebianArchitecture();
    // Looked up by dpkg's architecture name, such as "amd64". An empty name is refused separately
    // below, so it never selects an entry.
    auto it = manifest.debs.find(arch);
    if (arch.isEmpty() || it == manifest.debs.end()) {
        Log(log, QStringLiteral("The update server offers no .deb for %1; update %2 through the package manager")
                     .arg(arch.isEmpty() ? QStringLiteral("this architecture") : arch, m_installation.package), 2);
        setStatus(QStringLiteral("请通过软件包管理器更新"));
        return false;
    }
    const QString deb = m_scratch->filePath(it->second.name);
    if (!download(deb, it->second, nullptr)) return false;
    // Written in the worker without a lock: offerDeb reads them only after this thread has
    // finished.
    m_manifest = manifest;
    m_debPath = deb;
    Log(log, QStringLiteral("Downloaded and checked %1").arg(it->second.name), 0);
    return true;
}

void CQuendraUpdateDlg::offerDeb() {
    const QString name = QFileInfo(m_debPath).fileName();
    bool ok;
    // As with confirmCloseMain, a callback that is set replaces the message box.
    if (confirmInstallDeb) {
        ok = confirmInstallDeb(name, m_manifest.version);
    } else {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Quendra提示"),
                        QStringLiteral("此程序由软件包管理器安装。是否通过 apt 安装 %1 %2（%3）？")
                            .arg(kProductCaption, VersionText(m_manifest.version), name),
                        QMessageBox::Ok | QMessageBox::Cancel, this);
        ok = box.exec() == QMessageBox::Ok;
    }
    if (!ok) {
        m_status->setText(QStringLiteral("未安装"));
        // Deletes the temporary folder together with the downloaded .deb; a later attempt
        // downloads it again.
        m_scratch.reset();
        emit updateFinished(false);
        return;
    }
    m_busy.store(1);
    m_status->setText(QStringLiteral("正在通过软件包管理器安装..."));
    auto result = std::make_shared<bool>(false);
    // apt blocks until it is done, so it runs in a worker and the window stays responsive. A
    // callback in installDeb takes the place of apt when set.
    m_worker = QThread::create([this, result] {
        QString why;
        *result = installDeb ? installDeb(m_debPath, why) : InstallWithApt(m_debPath, m_options.log, why);
        if (!*result) Log(m_options.log, QStringLiteral("Installing %1 failed: %2").arg(m_debPath, why), 3);
    });
    m_worker->setParent(this);
    connect(m_worker, &QThread::finished, this, [this, result] {
        finishWorker();
        // Not before the worker has ended, since apt reads the .deb from this folder.
        m_scratch.reset();
        // The running main program is neither stopped nor restarted on this way, so the text asks
        // the user to restart it, and the dialog stays open to show it.
        m_status->setText(*result ? QStringLiteral("已通过软件包管理器安装，请重新启动主程序")
                                  : QStringLiteral("软件包管理器安装失败"));
        if (*result) Log(m_options.log, QStringLiteral("Installed version %1 through the package manager")
                                            .arg(VersionText(m_manifest.version)), 0);
        emit updateFinished(*result);
    });
    m_worker->start();
}

// Waits in turns of up to 100 ms and handles events in between, so the window keeps repainting. A
// finished handler may run inside processEvents and set m_worker to null, which is why it is
// tested again before the wait. The last call delivers what was queued at the very end.
void CQuendraUpdateDlg::waitForWorker() {
    // The worker's status and progress reports keep arriving while we wait.
    while (m_worker && m_worker->isRunning()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        if (m_worker) m_worker->wait(100);
    }
    QCoreApplication::processEvents();
}

// Events are handled during the wait, so a second click or a close can arrive here again;
// m_closing turns it away. It is set before the wait because the finished handlers delivered
// meanwhile look at it.
void CQuendraUpdateDlg::reject() {
    if (m_closing) return;
    m_closing = true;
    m_cancelFlag.store(1);
    waitForWorker();
    if (m_options.unattended) m_exitCode = 1;
    QDialog::reject();
}

// Closing the window takes the same way as the cancel button: the event is ignored and reject()
// hides the dialog once the worker has ended. A further close during that wait goes to QDialog,
// whose own call of reject() returns at once.
void CQuendraUpdateDlg::closeEvent(QCloseEvent* event) {
    if (!m_closing) {
        event->ignore();
        reject();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace quendra::update
