/*
 * Decides whether the updater may write into a program folder. ClassifyInstallation first looks
 * the program paths up in dpkg's file lists through PackageOwning, then compares the folder with
 * fixed system folders, and last checks who owns it on disk; the first hit settles the kind and
 * the reason text. The environment helpers supply values a caller can pass in: root, database
 * folder and user. Nothing here writes to the disk.
 */
#include "update/Installation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace quendra::update {

QString DpkgRoot() {
    // "/" and "." become empty so the result can be put before an absolute path: "" +
    // "/var/lib/dpkg" stays right, where "/" would give "//var/lib/dpkg".
    QString root = QDir::cleanPath(qEnvironmentVariable("DPKG_ROOT"));
    return root == QStringLiteral("/") || root == QStringLiteral(".") ? QString() : root;
}

QString DpkgAdminDir() {
    QString dir = qEnvironmentVariable("DPKG_ADMINDIR");
    return dir.isEmpty() ? DpkgRoot() + QStringLiteral("/var/lib/dpkg") : dir;
}

// Lists are read in name order and the search ends at the first line equal to a wanted path,
// compared as encoded file-name bytes. A list that cannot be opened is skipped.
QString PackageOwning(const QStringList& paths, const QString& adminDir) {
    QSet<QByteArray> wanted;
    for (const QString& p : paths) wanted.insert(QFile::encodeName(p));
    QDir info(adminDir + QStringLiteral("/info"));
    const QStringList lists = info.entryList({QStringLiteral("*.list")}, QDir::Files, QDir::Name);
    for (const QString& list : lists) {
        QFile f(info.filePath(list));
        if (!f.open(QIODevice::ReadOnly)) continue;
        while (!f.atEnd()) {
            QByteArray line = f.readLine();
            if (line.endsWith('\n')) line.chop(1);
            if (!wanted.contains(line)) continue;
            QString name = list.chopped(5);
            // "foo:amd64.list" has lost ".list" above; cutting at the colon leaves "foo".
            return name.left(name.indexOf(u':') < 0 ? name.size() : name.indexOf(u':'));
        }
    }
    return {};
}

uid_t OperatorUid() {
    uid_t euid = ::geteuid();
    if (euid != 0) return euid;
    // Reached by root alone. Unset or non-numeric text leaves ok false and the next variable is
    // tried; with neither, root itself is the operator.
    for (const char* var : {"PKEXEC_UID", "SUDO_UID"}) {
        bool ok = false;
        uint id = qEnvironmentVariable(var).toUInt(&ok);
        if (ok) return static_cast<uid_t>(id);
    }
    return euid;
}

Installation ClassifyInstallation(const QString& programFolder, const QStringList& programNames,
                                  const QString& adminDir, uid_t operatorUid, const QString& dpkgRoot) {
    Installation out;
    QString canonical = QFileInfo(programFolder).canonicalFilePath();
    if (canonical.isEmpty()) canonical = QDir::cleanPath(programFolder);
    // dpkg lists the paths the package ships; with /bin a link to /usr/bin a program can be
    // reached under either.
    QStringList folders = {QDir::cleanPath(programFolder), canonical};
    if (!dpkgRoot.isEmpty())
        for (QString& folder : folders)
            if (folder.startsWith(dpkgRoot + u'/')) folder = folder.mid(dpkgRoot.size());
    // Adds the path without "/usr": "/usr/bin" is also looked up as "/bin". With the root
    // "/srv/r", "/srv/r/usr/bin" loses 6 + 4 characters and gives "/bin" too.
    if (canonical.startsWith(dpkgRoot + QStringLiteral("/usr/"))) folders << canonical.mid(dpkgRoot.size() + 4);
    QStringList paths;
    for (const QString& folder : folders)
        for (const QString& name : programNames) paths << folder + u'/' + name;
    paths.removeDuplicates();
    QString package = PackageOwning(paths, adminDir);
    if (!package.isEmpty()) {
        out.kind = Installation::Kind::Package;
        out.package = package;
        out.why = QStringLiteral("the programs in %1 belong to the package %2").arg(canonical, package);
        return out;
    }
    static const QSet<QString> kSystemFolders = {
        QStringLiteral("/bin"),           QStringLiteral("/sbin"),           QStringLiteral("/usr/bin"),
        QStringLiteral("/usr/sbin"),      QStringLiteral("/usr/local/bin"),  QStringLiteral("/usr/local/sbin"),
        QStringLiteral("/usr/games"),     QStringLiteral("/usr/local/games"), QStringLiteral("/usr/libexec"),
    };
    // Comes after the package lookup, so a packaged program in /usr/bin is reported as Package,
    // not Shared.
    if (kSystemFolders.contains(canonical)) {
        out.kind = Installation::Kind::Shared;
        out.why = QStringLiteral("%1 is a system program folder shared with other programs").arg(canonical);
        return out;
    }
    struct stat st {};
    if (::stat(QFile::encodeName(canonical).constData(), &st) != 0) {
        out.kind = Installation::Kind::Shared;
        out.why = QStringLiteral("%1 cannot be examined").arg(canonical);
        return out;
    }
    if (st.st_uid != operatorUid) {
        out.kind = Installation::Kind::Shared;
        out.why = QStringLiteral("%1 belongs to another user (uid %2)").arg(canonical).arg(st.st_uid);
        return out;
    }
    return out;
}

}  // namespace quendra::update
