/*
 * Checks a package file against a detached Ed25519 signature using OpenSSL. VerifyPackageSignature
 * tests the key length, then the signature file, and reads the possibly large package only when
 * both have the right size. Both files go through ReadWhole, which bounds the memory used, and any
 * failure ends in false with a reason.
 */
#include "update/PackageSignature.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>

namespace quendra::update {

namespace {

// The size is tested before reading, and a file of exactly limit bytes is accepted. The comparison
// afterwards turns a partial read into an error, so a shortened package is not passed on as
// complete.
bool ReadWhole(const QString& path, qint64 limit, QByteArray& out, QString& why) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("cannot open %1: %2").arg(path, f.errorString());
        return false;
    }
    if (f.size() > limit) {
        why = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(limit);
        return false;
    }
    out = f.readAll();
    if (out.size() != f.size()) {
        why = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

}  // namespace

bool VerifyPackageSignature(const QString& packagePath, const QString& signaturePath, const QByteArray& publicKey,
                            QString& why) {
    if (publicKey.size() != 32) {
        why = QStringLiteral("no valid package public key is set");
        return false;
    }
    QByteArray signature, package;
    // The bound of 4096 keeps a wrong, huge file out of memory; the exact length is tested next,
    // so the reason can name the real size.
    if (!ReadWhole(signaturePath, 4096, signature, why)) return false;
    if (signature.size() != 64) {
        why = QStringLiteral("the signature is %1 bytes, not 64").arg(signature.size());
        return false;
    }
    // Ed25519 signs the message in one pass, so the package is read whole.
    if (!ReadWhole(packagePath, kMaxPackageBytes, package, why)) return false;

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.constData()),
                                    static_cast<size_t>(publicKey.size())),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument is null because Ed25519 does its own hashing; OpenSSL refuses a separate
    // digest for this key type.
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        why = QStringLiteral("the public key cannot be used");
        return false;
    }
    int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                              static_cast<size_t>(signature.size()),
                              reinterpret_cast<const unsigned char*>(package.constData()), static_cast<size_t>(package.size()));
    // Only 1 means a match. A mismatch gives 0 and other errors may be negative, so testing for
    // non-zero would accept an error.
    if (ok != 1) {
        why = QStringLiteral("the signature does not match the package");
        return false;
    }
    return true;
}

}  // namespace quendra::update
