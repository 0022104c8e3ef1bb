#pragma once
// How the window says that a target was refused by the write guard: a message box with the
// refusal text, and the same text as an error record in the log.
#include <QString>

#include <functional>

#include "devices/DeviceRegistry.h"
#include "devices/WriteGuard.h"

class QWidget;

namespace quendra::app {

// Replaces the message box (tests): called with the box's title and text.
extern std::function<void(const QString& title, const QString& text)> g_showWriteRefusal;

void ShowWriteRefusal(QWidget* parent, const QString& title, const QString& text);

// Replaces the question (tests): called with its title and text, answers it.
extern std::function<bool(const QString& title, const QString& text)> g_askWriteAnyway;

// Asks whether to write onto the device being recovered after all (a refusal the operator may
// overrule); true for yes.
bool AskWriteAnyway(QWidget* parent, const QString& title, const QString& text);

// Every device open in the window, as what a small file saved from the window (the log, a RAID
// configuration) must never be: the device itself, a member, an image behind a loop device.
// The window lists every disk of the machine, the system disk too, so its file systems are not
// refused for these files.
WriteGuard GuardOfOpenDevices(const DeviceRegistry& devices);

}  // namespace quendra::app
