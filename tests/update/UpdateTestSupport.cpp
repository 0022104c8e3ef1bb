/*
 * Gives the update tests a private world: an HTTPS server run as a child process, archives, signed
 * manifests and processes that pose as the main program. start() makes a certificate and learns
 * the port, so it must succeed before url() or ConfigureUpdates is of use. put() then writes files
 * below the server's root, and PublishRelease uses it to lay out a package, its manifest and the
 * signature. The other helpers let a test compare a folder before and after an update and find out
 * whether a child has ended.
 */
#include "UpdateTestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "update/UpdateSettings.h"

namespace quendra::update::test {

namespace fs = std::filesystem;
using quendra::test::MustRun;
using quendra::test::ReadFileBytes;
using quendra::test::RequireTool;
using quendra::test::WriteFileBytes;

HttpsServer::~HttpsServer() { stop(); }

bool HttpsServer::start() {
    if (!RequireTool("openssl") || !RequireTool("python3")) return false;
    fs::create_directories(m_dir / "root");
    // The certificate is self-signed and so also serves as the CA file. Clients match the address
    // against subjectAltName, which is why the loopback IP is entered there. -nodes leaves the key
    // without a passphrase, so the server can load it unattended.
    if (!MustRun({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                  "-keyout", (m_dir / "key.pem").string(), "-out", (m_dir / "cert.pem").string(), "-days", "2",
                  "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}))
        return false;
    std::string script = (quendra::test::SourceDir() / "tests/update/https_server.py").string();
    std::string portFile = (m_dir / "port").string();
    m_pid = quendra::test::Spawn({"python3", script, (m_dir / "root").string(), (m_dir / "cert.pem").string(),
                                  (m_dir / "key.pem").string(), portFile},
                                 {}, (m_dir / "out").string(), (m_dir / "err").string());
    if (m_pid < 0) {
        ADD_FAILURE() << "cannot start the HTTPS server";
        return false;
    }
    // No port is passed to the script; the file it writes tells which one it got. The wait is at
    // most 500 times 20 ms, 10 seconds.
    for (int i = 0; i < 500 && !fs::exists(portFile); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!fs::exists(portFile)) {
        ADD_FAILURE() << "the HTTPS server did not start: " << ReadFileBytes(m_dir / "err");
        return false;
    }
    m_port = std::stoi(ReadFileBytes(portFile));
    return true;
}

// Waits for the process to end, so the port is closed on return. Setting m_pid to -1 makes a
// further call, such as the destructor's after a test stopped the server itself, do nothing.
void HttpsServer::stop() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
}

// relative is also the path in the URL, so put("download/f.bin") is fetched as url() +
// "download/f.bin". An existing file is replaced.
void HttpsServer::put(const std::string& relative, const std::string& bytes) {
    fs::path p = m_dir / "root" / relative;
    fs::create_directories(p.parent_path());
    WriteFileBytes(p, bytes);
}

void HttpsServer::remove(const std::string& relative) { fs::remove(m_dir / "root" / relative); }

QString HttpsServer::url() const { return QStringLiteral("https://127.0.0.1:%1/").arg(m_port); }

std::string HttpsServer::caFile() const { return (m_dir / "cert.pem").string(); }

// Names go in exactly as given, with ".." parts too, so tests can build archives that an extractor
// must refuse. Formats other than "zip" give a tar. The data field is the content of a file and
// the target of a link.
std::string MakeArchive(const std::string& format, const std::vector<ArchiveEntry>& entries) {
    quendra::test::TempDir tmp;
    std::string path = (tmp / "a").string();
    archive* a = archive_write_new();
    if (format == "zip") archive_write_set_format_zip(a);
    else archive_write_set_format_pax_restricted(a);
    archive_write_open_filename(a, path.c_str());
    for (const ArchiveEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, e.mode);
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (e.kind) {
        case ArchiveEntry::Kind::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            // The size belongs to the header, so it must be set before the header is written;
            // libarchive takes no more data than was declared.
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
            break;
        case ArchiveEntry::Kind::Dir: archive_entry_set_filetype(entry, AE_IFDIR); break;
        case ArchiveEntry::Kind::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.data.c_str());
            break;
        // In a tar a hard link is a regular entry that names an earlier one, so it gets no size
        // and no data.
        case ArchiveEntry::Kind::Hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.data.c_str());
            break;
        case ArchiveEntry::Kind::CharDevice:
            archive_entry_set_filetype(entry, AE_IFCHR);
            archive_entry_set_rdev(entry, makedev(1, 3));
            break;
        }
        EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
        if (e.kind == ArchiveEntry::Kind::File && !e.data.empty())
            archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive, for a zip its central directory, so the file can be
    // read back only after this.
    archive_write_close(a);
    archive_write_free(a);
    return ReadFileBytes(path);
}

SigningKey::SigningKey() { m_key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"); }

SigningKey::~SigningKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(m_key)); }

std::string SigningKey::sign(const std::string& message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string sig(64, '\0');
    size_t len = sig.size();
    // No digest is named because Ed25519 hashes the message itself; it also signs in one call,
    // without update steps.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(m_key));
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    sig.resize(len);
    return sig;
}

// Encodes the raw 32 bytes of the key, not a PEM or DER wrapping, which gives 44 base64
// characters.
QString SigningKey::publicBase64() const {
    unsigned char raw[32];
    size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(m_key), raw, &len);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(raw), static_cast<qsizetype>(len)).toBase64());
}

std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), folder).string();
        // Links are tested first, because is_directory follows them and would report a link to a
        // folder as a folder. Times and permissions are left out, so a change to those alone does
        // not show.
        if (it->is_symlink()) out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) out[rel] = "<dir>";
        else out[rel] = std::to_string(fs::file_size(it->path())) + " bytes " + quendra::test::Sha256(it->path());
    }
    return out;
}

void ConfigureUpdates(const HttpsServer& server, const SigningKey& key, uint32_t productId) {
    SetUpdateServer(server.url());
    SetPackagePublicKey(key.publicBase64());
    SetUpdateCaFile(QString::fromStdString(server.caFile()));
    SetProductId(productId);
}

std::string VersionFile(uint32_t productId, uint32_t version) {
    return "[ID=1]\r\nVersion=999\r\n\r\n[ID=" + std::to_string(productId) + "]\r\nVersion=" + std::to_string(version) +
           "\r\n";
}

// The form is name, size and SHA-256 in hex: the bytes "abc" under the name f.rar give "f.rar 3
// ba7816bf...".
std::string ManifestEntry(const std::string& name, const std::string& bytes) {
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    return name + " " + std::to_string(bytes.size()) + " " +
           QByteArray(reinterpret_cast<const char*>(digest), 32).toHex().toStdString();
}

std::string ReleaseManifest(uint32_t productId, uint32_t version, const std::string& packageName,
                            const std::string& package, const std::string& extra) {
    std::string m = "# QuendraLinux release\nProduct=" + std::to_string(productId) + "\nVersion=" + std::to_string(version) + "\n";
    if (!packageName.empty()) m += "Package=" + ManifestEntry(packageName, package) + "\n";
    // extra is appended as it stands and must bring its own line end.
    return m + extra;
}

void PublishRelease(HttpsServer& server, const SigningKey& key, uint32_t version, const std::string& package,
                    uint32_t productId) {
    // The package keeps the .rar name whatever its real format. The signature covers this exact
    // text, so the same string is stored and signed.
    std::string manifest = ReleaseManifest(productId, version, "QuendraLinux.rar", package);
    server.put("download/QuendraLinux.rar", package);
    server.put("download/QuendraLinux.manifest", manifest);
    server.put("download/QuendraLinux.manifest.sig", key.sign(manifest));
}

pid_t StartFakeProgram(const fs::path& path, bool ignoreTerm) {
    // sleep ends on SIGTERM; bash told to ignore it needs SIGKILL.
    fs::copy_file(ignoreTerm ? "/bin/bash" : "/bin/sleep", path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    std::vector<std::string> argv = ignoreTerm ? std::vector<std::string>{path.string(), "-c", "trap '' TERM; while :; do sleep 0.2; done"}
                                               : std::vector<std::string>{path.string(), "600"};
    pid_t pid = quendra::test::Spawn(argv, {}, "/dev/null", "/dev/null");
    // Wait until the copy runs (the exe link names it).
    for (int i = 0; i < 200; ++i) {
        std::error_code ec;
        // Until the child has replaced its image, the link names another program. The kernel gives
        // a resolved path, hence canonical() on the other side. After about 2 seconds the pid is
        // returned even without a match.
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == fs::canonical(path)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
}

// Looks every 10 ms, so 50 gives five looks and less than 10 gives none. A true result also
// collects the child; a later call for the same pid finds no child and returns false.
bool ChildEnded(pid_t pid, int ms) {
    for (int i = 0; i < ms / 10; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace quendra::update::test
