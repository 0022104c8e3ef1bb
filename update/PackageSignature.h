#pragma once
// The release manifest carries a detached Ed25519 signature (64 bytes) made with the release
// key over its bytes; each release file is then checked against the size and SHA-256 the
// manifest names.
#include <QByteArray>
#include <QString>

#include "update/Manifest.h"

namespace quendra::update {

// True when signature is a valid signature of message under the 32-byte public key;
// otherwise false with the reason in why.
bool VerifySignature(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey,
                     QString& why);

// True when the file at path has exactly the size and SHA-256 the manifest names.
bool CheckFileDigest(const QString& path, const ManifestFile& expected, QString& why);

}  // namespace quendra::update
