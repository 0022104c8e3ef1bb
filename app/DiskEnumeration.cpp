#include "app/DiskEnumeration.h"

#include <QStringList>

#include "devices/Discovery.h"

namespace quendra::app {

void EnumerateMachineDisks(DeviceList& list, ReportTarget* log) {
    EnumerateDisks(list, log);
    QString warning = DiskRightsWarning(DisksDeniedAccess());
    if (!warning.isEmpty()) SendLog(log, "warning", warning.toStdString(), static_cast<uint8_t>(LogLevel::Warning));
}

QString DiskRightsWarning(const std::vector<std::string>& denied) {
    if (denied.empty()) return {};
    QStringList names;
    for (const std::string& path : denied) names << QString::fromStdString(path);
    return QStringLiteral("Disks not opened for lack of rights (%1): reading disks needs administrator rights. "
                          "Start QuendraLinux from the desktop menu, which asks for the password, or run "
                          "\"pkexec QuendraLinux\" (磁盘需要管理员权限才能读取：请从桌面菜单启动，或运行 pkexec QuendraLinux). "
                          "Image files open without rights.")
        .arg(names.join(QStringLiteral(", ")));
}

}  // namespace quendra::app
