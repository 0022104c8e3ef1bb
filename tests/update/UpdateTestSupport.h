#pragma once
// Helpers of the update suites: a loopback HTTPS server with a certificate made at test time,
// release packages written with libarchive, an Ed25519 release key, folder snapshots.
#include <QString>

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace quendra::update::test {

class HttpsServer {
public:
    HttpsServer() = default;
    ~HttpsServer();
    // Makes the certificate and starts the server; false (with a test failure) when it cannot.
    bool start();
    void stop();
    // Writes a file below the server's root ("update/ver/Quendra.ini", "download/...").
    void put(const std::string& relative, const std::string& bytes);
    void remove(const std::string& relative);
    QString url() const;                 // "https://127.0.0.1:PORT/"
    std::string caFile() const;          // the server's self-signed certificate
    int port() const { return m_port; }

private:
    quendra::test::TempDir m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
};

struct ArchiveEntry {
    enum class Kind { File, Dir, Symlink, Hardlink, CharDevice };
    std::string name;
    std::string data;  // content, or the link target
    Kind kind = Kind::File;
    unsigned mode = 0644;
};

// An archive ("zip" or "tar") of the entries, as bytes.
std::string MakeArchive(const std::string& format, const std::vector<ArchiveEntry>& entries);

class SigningKey {
public:
    SigningKey();
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;
    std::string sign(const std::string& message) const;  // 64 bytes
    QString publicBase64() const;

private:
    void* m_key = nullptr;  // EVP_PKEY
};

// Every file, folder and link below folder (names relative) with its size and hash, link
// target or "<dir>", to show that nothing changed.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder);

// The settings an update run reads: server, the test key, the server's certificate, product id.
// The installed version is the build's (BuiltVersion()).
void ConfigureUpdates(const HttpsServer& server, const SigningKey& key, uint32_t productId = 3);

// A version file naming the latest version for a product.
std::string VersionFile(uint32_t productId, uint32_t version);

// A release manifest line's value for a file: "NAME SIZE SHA256".
std::string ManifestEntry(const std::string& name, const std::string& bytes);
// A release manifest naming the package (when packageName is not empty) and extra lines.
std::string ReleaseManifest(uint32_t productId, uint32_t version, const std::string& packageName,
                            const std::string& package, const std::string& extra = {});
// Serves a release: its package as download/QuendraLinux.rar, the manifest and its signature.
void PublishRelease(HttpsServer& server, const SigningKey& key, uint32_t version, const std::string& package,
                    uint32_t productId = 3);

// Starts a program that keeps running until it is signalled: a copy of bash at path running a
// loop (ignoring SIGTERM when told); the pid.
pid_t StartFakeProgram(const std::filesystem::path& path, bool ignoreTerm = false);
// True when the child ended (reaps it) within ms.
bool ChildEnded(pid_t pid, int ms);

}  // namespace quendra::update::test
