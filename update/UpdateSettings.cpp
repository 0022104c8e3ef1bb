/*
 * Reads and writes the shared settings through short-lived QSettings objects, which find their
 * file from the application's organization and name. SetSettingsKey therefore has to run before
 * the stored values are used, or they would come from a different file. Numbers and the public key
 * are checked on reading, not on writing, so a bad entry shows up as a default or an empty key.
 */
#include "update/UpdateSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#ifndef QUENDRA_RELEASE_VERSION
#define QUENDRA_RELEASE_VERSION 0
#endif

namespace quendra::update {

namespace {
const char kUpdateServer[] = "Settings/UpdateServer";
const char kInstalledVersion[] = "Update/InstalledVersion";
const char kProductId[] = "Update/ProductId";
const char kPublicKey[] = "Update/PackagePublicKey";
const char kCaFile[] = "Update/CaFile";
// Public half of the release signing key; its private half never leaves the release machine.
const char kBuiltInPublicKey[] = "0o6YXrAX+BbzFky8FuzEBj55VjJ/NGYXGCdQ0fbK4BU=";

// A u32 setting; anything else (text, negative, too large) reads as 0.
uint32_t ReadU32(const char* key) {
    // Parsing as 64 bits lets the range be tested: 4294967295 is kept, while 4294967297, which a
    // bare cast would turn into 1, gives 0.
    bool ok = false;
    qulonglong v = QSettings().value(key).toString().trimmed().toULongLong(&ok);
    return ok && v <= 0xFFFFFFFFull ? static_cast<uint32_t>(v) : 0;
}
}  // namespace

void SetSettingsKey() {
    QCoreApplication::setOrganizationName(QStringLiteral("QuendraLinux"));
    QCoreApplication::setApplicationName(QStringLiteral("QuendraLinux"));
    // Runs after both names are set because it builds its QSettings from them.
    MigrateOldSettings();
}

QString OldSettingsFile() {
    // The old folder sat beside the new one in the same configuration folder.
    QFileInfo current(QSettings().fileName());
    return QDir::cleanPath(current.absolutePath() + QStringLiteral("/../Local AppWizard-Generated Applications/") +
                           current.fileName());
}

bool MigrateOldSettings() {
    QSettings current;
    // An existing current file ends the migration, so a later start cannot overwrite newer values
    // with old ones.
    if (QFileInfo::exists(current.fileName())) return false;
    QString old = OldSettingsFile();
    if (!QFileInfo::exists(old)) return false;
    QSettings previous(old, QSettings::IniFormat);
    const QStringList keys = previous.allKeys();
    for (const QString& key : keys) current.setValue(key, previous.value(key));
    current.sync();
    return !keys.isEmpty();
}

QString UpdateServer() { return QSettings().value(kUpdateServer).toString().trimmed(); }
void SetUpdateServer(const QString& address) { QSettings().setValue(kUpdateServer, address); }

uint32_t InstalledVersion() { return BuiltVersion(); }
uint32_t RecordedVersion() { return ReadU32(kInstalledVersion); }
void SetInstalledVersion(uint32_t version) { QSettings().setValue(kInstalledVersion, QString::number(version)); }
// A recorded 0 and unreadable text both count as nothing recorded, since ReadU32 gives 0 for
// either.
uint32_t ProductId() {
    uint32_t id = ReadU32(kProductId);
    return id != 0 ? id : 3;
}
void SetProductId(uint32_t id) { QSettings().setValue(kProductId, QString::number(id)); }

QByteArray PackagePublicKey() {
    QSettings s;
    // Testing contains() separates an unset key from a bad one: a damaged setting makes
    // verification fail instead of silently switching to the built-in key.
    QString text = s.contains(kPublicKey) ? s.value(kPublicKey).toString().trimmed() : QString(kBuiltInPublicKey);
    // Without the abort flag Qt skips invalid characters and could yield a different key.
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 32) return {};
    return decoded.decoded;
}
void SetPackagePublicKey(const QString& base64) { QSettings().setValue(kPublicKey, base64); }

QString UpdateCaFile() { return QSettings().value(kCaFile).toString().trimmed(); }
void SetUpdateCaFile(const QString& path) { QSettings().setValue(kCaFile, path); }

uint32_t BuiltVersion() { return QUENDRA_RELEASE_VERSION; }

}  // namespace quendra::update
