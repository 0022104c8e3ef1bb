/*
 * Fills the device list, then turns the paths denied during enumeration into one log warning,
 * worded differently for root and for an ordinary user.
 */
#include "app/DiskEnumeration.h"

#include <QStringList>

#include <unistd.h>

#include "devices/Discovery.h"

namespace quendra::app {

void EnumerateMachineDisks(DeviceList& list, ReportTarget* log) {
    EnumerateDisks(list, log);
    // Must come after EnumerateDisks, which tries the disks. The effective user id counts, so a
    // start through pkexec gets the root wording.
    QString warning = DiskRightsWarning(DisksDeniedAccess(), ::geteuid() == 0);
    if (!warning.isEmpty()) SendLog(log, "warning", warning.toStdString(), static_cast<uint8_t>(LogLevel::Warning));
}

QString DiskRightsWarning(const std::vector<std::string>& denied, bool root) {
    if (denied.empty()) return {};
    QStringList names;
    // Two denied paths, /dev/sda and /dev/sdb, end up as "/dev/sda, /dev/sdb" in place of %1.
    for (const std::string& path : denied) names << QString::fromStdString(path);
    const QString list = names.join(QStringLiteral(", "));
    if (root)
        return QStringLiteral("Disks not opened (%1): the system refuses them even to root (a container or a security "
                              "policy); image files still open")
            .arg(list);
    return QStringLiteral("Disks not opened for lack of rights (%1): start QuendraLinux from the desktop menu, which "
                          "asks for the administrator password, or run \"QuendraLinux-pkexec\" (pkexec QuendraLinux with the "
                          "file names made absolute); image files open without rights")
        .arg(list);
}

}  // namespace quendra::app
