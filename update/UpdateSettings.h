#pragma once
// The values both programs share, kept in the settings of the main program (QSettings under
// "Local AppWizard-Generated Applications"/"QuendraLinux"; the updater uses the same names):
// the update server, the product id, the installed version, the public key that signs release
// packages, and extra certificate authorities to trust for the update server.
#include <QByteArray>
#include <QString>

#include <cstdint>

namespace quendra::update {

// Names of the settings; an updater started by the main program must find the same file.
void SetSettingsKey();

QString UpdateServer();
void SetUpdateServer(const QString& address);

// 0 when nothing is recorded: the version this build was made as is taken then.
uint32_t InstalledVersion();
void SetInstalledVersion(uint32_t version);
uint32_t ProductId();
void SetProductId(uint32_t id);

// The 32-byte Ed25519 key that release packages are signed with (the setting holds it in
// base64); the built-in release key when the setting is unset. Empty when the setting is
// present but not a valid key, so nothing verifies then.
QByteArray PackagePublicKey();
void SetPackagePublicKey(const QString& base64);

// A PEM file of certificate authorities trusted besides the system's store (a private update
// server); empty for the system store alone.
QString UpdateCaFile();
void SetUpdateCaFile(const QString& path);

// The version the running build was made as (0 when the build names none).
uint32_t BuiltVersion();

// Product caption: names the main program, its release package and the dialogs' fields.
inline const QString kProductCaption = QStringLiteral("QuendraLinux");

}  // namespace quendra::update
