/*
 * Keeps the vendor host in QSettings under one key and forwards the update server to the update
 * module.
 */
#include "app/AppSettings.h"

#include <QSettings>

#include "update/UpdateSettings.h"

namespace quendra::app {

namespace {
const char kVendorHost[] = "Settings/VendorHost";
}  // namespace

// A missing key reads as an empty string; surrounding spaces are stripped here, not on writing.
QString VendorHost() { return QSettings().value(kVendorHost).toString().trimmed(); }
QString UpdateServer() { return update::UpdateServer(); }
void SetVendorHost(const QString& host) { QSettings().setValue(kVendorHost, host); }
void SetUpdateServer(const QString& address) { update::SetUpdateServer(address); }

}  // namespace quendra::app
