/*
 * Puts refused writes to the user as a warning or as a yes/no question, either of which a
 * replaceable function can take over, and builds the guard covering the open devices.
 */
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

std::function<bool(const QString& title, const QString& text)> g_askWriteAnyway;

bool AskWriteAnyway(QWidget* parent, const QString& title, const QString& text) {
    const QString question = text + QStringLiteral("\n仍要保存到这里吗？");
    if (g_askWriteAnyway) return g_askWriteAnyway(title, question);
    // No is the default button, so pressing Enter without reading does not overrule the refusal;
    // true needs an explicit Yes.
    return QMessageBox::warning(parent, title, question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

WriteGuard GuardOfOpenDevices(const DeviceRegistry& devices) {
    WriteGuard guard;
    guard.allowSameDevice(true);
    for (size_t i = 0; i < devices.size(); ++i) guard.guard(devices[i], "the open device " + devices[i].displayName);
    return guard;
}

}  // namespace quendra::app
