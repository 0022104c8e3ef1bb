#pragma once
// Whose installation the updater is asked to update. Files the package manager installed are
// never written by the updater; only a folder of its own (a release archive unpacked by the
// operator) is updated in place.
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace quendra::update {

struct Installation {
    enum class Kind {
        OwnFolder,  // updated in place
        Package,    // dpkg knows the programs: updated through the package manager
        Shared,     // a folder the updater must not fill (a system program folder, another user's)
    };
    Kind kind = Kind::OwnFolder;
    QString package;  // Package: the owning package's name
    QString why;      // Package and Shared: why the folder is not updated in place
};

// The root dpkg installs into: $DPKG_ROOT as dpkg sets it (an installation made with
// dpkg --root), else empty for "/".
QString DpkgRoot();
// dpkg's database: $DPKG_ADMINDIR as dpkg reads it, else DpkgRoot() + /var/lib/dpkg.
QString DpkgAdminDir();

// The package whose file list (ADMINDIR/info/*.list) names one of the paths exactly; empty
// when none does or the database cannot be read. "name:arch" lists give "name".
QString PackageOwning(const QStringList& paths, const QString& adminDir);

// The user the updater works for: the one who asked pkexec or sudo when it runs as root for
// them, else the effective user.
uid_t OperatorUid();

// Classifies the folder that holds programNames (the main program and the updater). The
// database lists paths below dpkgRoot (empty: "/").
Installation ClassifyInstallation(const QString& programFolder, const QStringList& programNames,
                                  const QString& adminDir, uid_t operatorUid, const QString& dpkgRoot = {});

}  // namespace quendra::update
