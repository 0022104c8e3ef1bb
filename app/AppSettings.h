#pragma once
// The program's settings (QSettings of "QuendraLinux", ~/.config/QuendraLinux/QuendraLinux.conf). The vendor's
// web host and the update server are empty by default: links then only log a warning.
#include <QString>

namespace quendra::app {

QString VendorHost();
QString UpdateServer();
void SetVendorHost(const QString& host);
void SetUpdateServer(const QString& address);

}  // namespace quendra::app
