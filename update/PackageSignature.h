#pragma once
// Release packages carry a detached Ed25519 signature (64 bytes, the package name plus ".sig")
// made over the whole package file with the release key.
#include <QByteArray>
#include <QString>

namespace quendra::update {

inline constexpr qint64 kMaxPackageBytes = qint64(1) << 30;

// True when signaturePath holds a valid signature of the file at packagePath under the 32-byte
// public key; otherwise false with the reason in why.
bool VerifyPackageSignature(const QString& packagePath, const QString& signaturePath, const QByteArray& publicKey,
                            QString& why);

}  // namespace quendra::update
