#pragma once
// The values both programs share, kept in the settings of the main program (QSettings of
// "QuendraLinux"/"QuendraLinux": ~/.config/QuendraLinux/QuendraLinux.conf; the updater uses the
// same names):
// the update server, the product id, the installed version, the public key that signs release
// packages, and extra certificate authorities to trust for the update server.
#include <QByteArray>
#include <QString>

#include <cstdint>

namespace quendra::update {

// Names of the settings; an updater started by the main program must find the same file.
// Takes over the settings of the old place once (MigrateOldSettings).
void SetSettingsKey();
// Settings of earlier releases: "Local AppWizard-Generated Applications/QuendraLinux.conf" beside
// the current folder. Copied into the current file when that does not exist yet; true when
// something was copied. The old file stays as it was.
bool MigrateOldSettings();
QString OldSettingsFile();

QString UpdateServer();
void SetUpdateServer(const QString& address);

// The installed version the check compares against: the one this build was made as, which
// every program and the package show.
uint32_t InstalledVersion();
// What the updater recorded after its last in-place update (0: nothing); only a record.
uint32_t RecordedVersion();
void SetInstalledVersion(uint32_t version);
// The id the main program records; the main program's own (3) while nothing is recorded.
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
