#include "app/AppSettings.h"

#include <QSettings>

namespace quendra::app {

namespace {
const char kVendorHost[] = "Settings/VendorHost";
const char kUpdateServer[] = "Settings/UpdateServer";
}  // namespace

QString VendorHost() { return QSettings().value(kVendorHost).toString().trimmed(); }
QString UpdateServer() { return QSettings().value(kUpdateServer).toString().trimmed(); }
void SetVendorHost(const QString& host) { QSettings().setValue(kVendorHost, host); }
void SetUpdateServer(const QString& address) { QSettings().setValue(kUpdateServer, address); }

}  // namespace quendra::app
