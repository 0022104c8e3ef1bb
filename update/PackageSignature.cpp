/*
 * Uses OpenSSL to tell whether a message was signed with the private half of an Ed25519 key, and
 * whether a file on disk has an expected size and SHA-256. The two functions share no state: the
 * expected values prove nothing unless the manifest that named them passed the signature check
 * first. Both set why on failure and leave it alone on success.
 */
#include "update/PackageSignature.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace quendra::update {

bool VerifySignature(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey,
                     QString& why) {
    // PackagePublicKey returns an empty array for an unusable setting; its size of 0 ends the
    // check here, before OpenSSL is given the bytes.
    if (publicKey.size() != 32) {
        why = QStringLiteral("no valid package public key is set");
        return false;
    }
    if (signature.size() != 64) {
        why = QStringLiteral("the signature is %1 bytes, not 64").arg(signature.size());
        return false;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.constData()),
                                    static_cast<size_t>(publicKey.size())),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so the digest argument must stay null; naming one makes the
    // init fail.
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        why = QStringLiteral("the public key cannot be used");
        return false;
    }
    int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                              static_cast<size_t>(signature.size()),
                              reinterpret_cast<const unsigned char*>(message.constData()), static_cast<size_t>(message.size()));
    // OpenSSL returns 1 for a match, 0 for a mismatch and possibly a negative value for other
    // errors, which a plain truth test would accept.
    if (ok != 1) {
        why = QStringLiteral("the signature does not match the manifest");
        return false;
    }
    return true;
}

bool CheckFileDigest(const QString& path, const ManifestFile& expected, QString& why) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("cannot open %1: %2").arg(path, f.errorString());
        return false;
    }
    if (f.size() != expected.size) {
        why = QStringLiteral("%1 is %2 bytes, the manifest names %3").arg(expected.name).arg(f.size()).arg(expected.size);
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        why = QStringLiteral("SHA-256 is not available");
        return false;
    }
    std::vector<char> buffer(1 << 16);
    qint64 total = 0;
    for (;;) {
        qint64 n = f.read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (n < 0) {
            why = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
            return false;
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n));
        total += n;
    }
    unsigned char digest[32];
    unsigned int length = 0;
    // The bytes read are compared again because the file may change size after the first test.
    // EVP_DigestFinal_ex fills digest, so the comparison comes last, on 32 raw bytes rather than
    // hex text.
    if (total != expected.size || EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length != 32 ||
        QByteArray(reinterpret_cast<const char*>(digest), 32) != expected.sha256) {
        why = QStringLiteral("%1 does not match the SHA-256 the manifest names").arg(expected.name);
        return false;
    }
    return true;
}

}  // namespace quendra::update
