#include "app/WriteRefusal.h"

#include <QMessageBox>

namespace quendra::app {

std::function<void(const QString& title, const QString& text)> g_showWriteRefusal;

void ShowWriteRefusal(QWidget* parent, const QString& title, const QString& text) {
    if (g_showWriteRefusal) {
        g_showWriteRefusal(title, text);
        return;
    }
    QMessageBox::warning(parent, title, text);
}

WriteGuard GuardOfOpenDevices(const DeviceRegistry& devices) {
    WriteGuard guard;
    guard.allowSameDevice(true);
    for (size_t i = 0; i < devices.size(); ++i) guard.guard(devices[i], "the open device " + devices[i].displayName);
    return guard;
}

}  // namespace quendra::app
