/*
 * Finds out whether the server offers a newer version than the installed one, and builds the
 * server's addresses. CheckForUpdate reads the installed version and the server setting, downloads
 * the version file into a temporary folder and parses out the entry for the product. The result is
 * a comparison of the two numbers, both of which are also handed back in versions.
 */
#include "update/UpdateCheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "update/DownloadFile.h"
#include "update/UpdateSettings.h"
#include "update/VersionFile.h"

namespace quendra::update {

namespace {
void Info(ReportTarget* log, const QString& text) { SendLog(log, kUpdateLogTitle, text.toStdString(), 0); }
}  // namespace

QUrl ServerRoot(const QString& server) {
    QString s = server.trimmed();
    if (s.isEmpty()) return {};
    // Resolving a relative address replaces whatever follows the last "/" of the base. With the
    // base path "/quendra" the folder would be lost, while "/quendra/" keeps it.
    if (!s.endsWith(u'/')) s += u'/';
    return QUrl(s);
}

QUrl VersionFileUrl(const QString& server) {
    QUrl root = ServerRoot(server);
    return root.isValid() ? root.resolved(QUrl(QStringLiteral("update/ver/Quendra.ini"))) : QUrl();
}

QUrl PackageUrl(const QString& server, const QString& packageName) {
    QUrl root = ServerRoot(server);
    if (!root.isValid()) return {};
    // The name is one path segment; encoded, so it cannot climb out of download/.
    return root.resolved(QUrl(QStringLiteral("download/") + QString::fromLatin1(QUrl::toPercentEncoding(packageName))));
}

// False means both "nothing newer" and "could not check". versions tells them apart: latest stays
// 0 unless a version was read, and installed is filled in whenever it is known.
bool CheckForUpdate(uint32_t productId, UpdateVersions& versions, const std::atomic<uint32_t>* cancel,
                    ReportTarget* log) {
    versions = {};
    versions.installed = InstalledVersion();
    if (versions.installed == 0) {
        Info(log, QStringLiteral("Update check skipped: the installed version is unknown"));
        return false;
    }
    SetProductId(productId);

    QString server = UpdateServer();
    if (server.isEmpty()) {
        Info(log, QStringLiteral("Update check skipped: no update server is set"));
        return false;
    }
    QUrl url = VersionFileUrl(server);
    // The folder is deleted with this object, so the early returns below leave nothing behind.
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/quendra-update-XXXXXX"));
    if (!scratch.isValid()) {
        SendLog(log, kUpdateLogTitle, "Update check failed: no temporary folder", 2);
        return false;
    }
    QString local = scratch.filePath(QStringLiteral("Quendra.ini"));
    DownloadOptions options;
    options.maxBytes = kMaxVersionFileBytes;
    // An invalid server setting arrives here as an empty address, which DownloadFile refuses and
    // logs.
    if (!DownloadFile(url.toString(), local, nullptr, cancel, log, options)) return false;

    QFile file(local);
    QByteArray bytes;
    // If the file cannot be opened, bytes stays empty and goes to the parser all the same.
    if (file.open(QIODevice::ReadOnly)) bytes = file.read(kMaxVersionFileBytes + 1);
    file.close();
    QFile::remove(local);
    versions.latest = ParseVersionFile(bytes, productId);
    if (versions.latest == 0) {
        Info(log, QStringLiteral("Update check: the version file names no version for product %1").arg(productId));
        return false;
    }
    // Strictly newer: with 5 installed, a latest of 5 or 4 gives false and is logged as up to
    // date.
    bool newer = versions.installed < versions.latest;
    Info(log, newer ? QStringLiteral("Update check: version %1 is available (installed %2)")
                          .arg(VersionText(versions.latest), VersionText(versions.installed))
                    : QStringLiteral("Update check: version %1 is up to date").arg(VersionText(versions.installed)));
    return newer;
}

}  // namespace quendra::update
