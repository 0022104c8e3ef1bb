// Release packages: the signature check, unpacking over a program folder (and every hostile or
// damaged package changing nothing), stopping the running main program.
#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "UpdateTestSupport.h"
#include "update/Installation.h"
#include "update/Manifest.h"
#include "update/PackageInstall.h"
#include "update/PackageSignature.h"
#include "update/ProcessControl.h"

namespace quendra::update::test {
namespace {

namespace fs = std::filesystem;
using Kind = ArchiveEntry::Kind;
using quendra::test::ReadFileBytes;
using quendra::test::TempDir;
using quendra::test::WriteFileBytes;

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

// Each refused case changes one thing against the first: the signing key, the manifest text, the
// signature's length or the public key. An Ed25519 signature has 64 bytes, so 63 is one short.
TEST(PackageSignature, OnlyTheReleaseKeysSignatureOverTheWholeManifestIsAccepted) {
    SigningKey key, other;
    std::string manifest = ReleaseManifest(3, 306, "QuendraLinux.rar", "package bytes");
    QByteArray publicKey = QByteArray::fromBase64(key.publicBase64().toLatin1());
    auto B = [](const std::string& s) { return QByteArray::fromStdString(s); };
    struct Case {
        const char* what;
        std::string signature;
        std::string message;
        QByteArray key;
        bool ok;
    } cases[] = {
        {"valid", key.sign(manifest), manifest, publicKey, true},
        {"other key", other.sign(manifest), manifest, publicKey, false},
        {"version changed", key.sign(manifest), ReleaseManifest(3, 307, "QuendraLinux.rar", "package bytes"), publicKey, false},
        {"cut short", key.sign(manifest), manifest.substr(0, manifest.size() - 1), publicKey, false},
        {"signature too short", key.sign(manifest).substr(0, 63), manifest, publicKey, false},
        {"no key", key.sign(manifest), manifest, QByteArray(), false},
    };
    for (const Case& c : cases) {
        QString why;
        EXPECT_EQ(VerifySignature(B(c.message), B(c.signature), c.key, why), c.ok) << c.what;
        EXPECT_EQ(why.isEmpty(), c.ok) << c.what;
    }
}

TEST(Manifest, ParsesTheSignedFieldsAndRefusesAnythingElse) {
    const std::string hash(64, 'a');
    Manifest m;
    QString why;
    // The good input mixes a comment line, CRLF line ends and an unknown key, none of which may
    // cause a refusal.
    std::string text = "# release\r\nProduct=3\r\nVersion=306\r\nPackage=QuendraLinux.rar 12345 " + hash +
                       "\r\nDeb-amd64=quendra_3.06-1_amd64.deb 999 " + hash + "\r\nNotes=ignored\r\n";
    ASSERT_TRUE(ParseManifest(QByteArray::fromStdString(text), m, why)) << why.toStdString();
    EXPECT_EQ(m.product, 3u);
    EXPECT_EQ(m.version, 306u);
    EXPECT_EQ(m.package.name, QStringLiteral("QuendraLinux.rar"));
    EXPECT_EQ(m.package.size, 12345);
    // The digest is kept decoded: 64 hex digits 'a' become 32 bytes of 0xaa.
    EXPECT_EQ(m.package.sha256, QByteArray(32, char(0xaa)));
    ASSERT_EQ(m.debs.count(QStringLiteral("amd64")), 1u);
    EXPECT_EQ(m.debs[QStringLiteral("amd64")].size, 999);

    const std::string ok = "Product=3\nVersion=306\n";
    // %s is replaced by a well-formed digest, so the lines that use it fail for another defect
    // than the hash. 4294967296 is 2^32, one more than a uint32_t holds, and 1073741825 is 2^30 +
    // 1, one byte over 1 GiB.
    const char* bad[] = {
        "Version=306\nPackage=a 1 %s\n",                   // no product
        "Product=3\nPackage=a 1 %s\n",                     // no version
        "Product=3\nVersion=0\nPackage=a 1 %s\n",
        "Product=3\nVersion=3.06\nPackage=a 1 %s\n",
        "Product=3\nVersion=4294967296\nPackage=a 1 %s\n",
        "Product=3\nVersion=306\nVersion=307\nPackage=a 1 %s\n",  // repeated key
        "Product=3\nVersion=306\n",                         // no file
        "Product=3\nVersion=306\nPackage=../a 1 %s\n",
        "Product=3\nVersion=306\nPackage=a/b 1 %s\n",
        "Product=3\nVersion=306\nPackage=a 0 %s\n",
        "Product=3\nVersion=306\nPackage=a 1073741825 %s\n",  // beyond the package bound
        "Product=3\nVersion=306\nPackage=a -1 %s\n",
        "Product=3\nVersion=306\nPackage=a 1\n",
        "Product=3\nVersion=306\nPackage=a 1 abc\n",
        "Product=3\nVersion=306\nPackage=a 1 %s extra\n",
        "Product=3\nVersion=306\nDeb-=a.deb 1 %s\n",
        "Product=3\nVersion=306\nDeb-amd64=a.tar 1 %s\n",
        "Product=3\nVersion=306\nPackage a 1 %s\n",        // not Key=Value
    };
    for (const char* pattern : bad) {
        std::string t = pattern;
        if (auto at = t.find("%s"); at != std::string::npos) t.replace(at, 2, hash);
        EXPECT_FALSE(ParseManifest(QByteArray::fromStdString(t), m, why)) << t;
        EXPECT_FALSE(why.isEmpty()) << t;
    }
    // The fields would be accepted on their own; the comment line after them is as long as the
    // whole allowance, so only the total size can be the reason to refuse.
    std::string big = ok + "Package=a 1 " + hash + "\n#" + std::string(kMaxManifestBytes, 'x');
    EXPECT_FALSE(ParseManifest(QByteArray::fromStdString(big), m, why));
}

// A release made with the openssl commands of the README is accepted as it is.
TEST(PackageSignature, AReleaseSignedWithOpensslVerifies) {
    TempDir dir;
    WriteFileBytes(dir / "QuendraLinux.rar", MakeArchive("zip", {{"X/a.bin", "payload"}}));
    // The entry function prints name, size and hash in the form of a Package value. The DER form
    // of an Ed25519 public key ends with the 32 raw key bytes, which tail cuts out for
    // VerifySignature. The other commands write to files, so the script's stdout is just the
    // base64 key.
    std::string script = "set -e; cd '" + dir.path().string() + "'\n"
        "openssl genpkey -algorithm ed25519 -out release.pem\n"
        "entry() { echo \"$1 $(stat -c %s \"$1\") $(openssl dgst -sha256 -r \"$1\" | cut -d' ' -f1)\"; }\n"
        "{ echo Product=3; echo Version=306\n"
        "  echo \"Package=$(entry QuendraLinux.rar)\"; } >QuendraLinux.manifest\n"
        "openssl pkeyutl -sign -rawin -inkey release.pem -in QuendraLinux.manifest -out QuendraLinux.manifest.sig\n"
        "openssl pkey -in release.pem -pubout -outform DER | tail -c 32 | base64\n";
    auto r = quendra::test::Run({"sh", "-c", script});
    ASSERT_EQ(r.status, 0) << r.err;
    QByteArray key = QByteArray::fromBase64(QByteArray::fromStdString(r.out).trimmed());
    QByteArray manifest = QByteArray::fromStdString(ReadFileBytes(dir / "QuendraLinux.manifest"));
    QString why;
    EXPECT_TRUE(VerifySignature(manifest, QByteArray::fromStdString(ReadFileBytes(dir / "QuendraLinux.manifest.sig")),
                                key, why)) << why.toStdString();
    Manifest m;
    ASSERT_TRUE(ParseManifest(manifest, m, why)) << why.toStdString();
    EXPECT_EQ(m.version, 306u);
    EXPECT_TRUE(CheckFileDigest(Q(dir / "QuendraLinux.rar"), m.package, why)) << why.toStdString();
}

TEST(PackageSignature, TheFileMustHaveTheManifestsSizeAndDigest) {
    TempDir dir;
    std::string bytes = "the release package";
    Manifest m;
    QString why;
    ASSERT_TRUE(ParseManifest(QByteArray::fromStdString(ReleaseManifest(3, 306, "p.rar", bytes)), m, why));
    // The files have 19, 20, 18 and 19 bytes against the manifest's 19. The last differs only in
    // its first letter, so the digest alone can catch it.
    for (auto [file, ok] : std::vector<std::pair<std::string, bool>>{
             {bytes, true}, {bytes + "x", false}, {bytes.substr(1), false}, {"The release package", false}}) {
        WriteFileBytes(dir / "p.rar", file);
        EXPECT_EQ(CheckFileDigest(Q(dir / "p.rar"), m.package, why), ok) << file;
    }
    EXPECT_FALSE(CheckFileDigest(Q(dir / "missing.rar"), m.package, why));
}

// Gives each test a fresh program folder with old contents. a.bin and QuendraLinux are there to be
// replaced, keep.txt shows that other files stay, and the plugins folder serves as an obstacle for
// a file of that name. Packages are written to tmp, beside the folder, so they are not part of its
// snapshot.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = tmp / "program";
        fs::create_directories(folder / "plugins");
        WriteFileBytes(folder / "QuendraLinux", "old program");
        WriteFileBytes(folder / "a.bin", "old a");
        WriteFileBytes(folder / "keep.txt", "untouched");
    }
    TempDir tmp;
    fs::path folder;
};

TEST_F(InstallTest, FilesOfThePackagesFolderLandFlatInTheProgramFolder) {
    // Both formats are stored as p.rar, so the installer has to go by the content and not by the
    // extension.
    for (std::string format : {"zip", "tar"}) {
        std::string package = MakeArchive(format, {{"X", "", Kind::Dir},
                                                   {"X/a.bin", "new a"},
                                                   {"X/sub/b.bin", "new b"},
                                                   {"X\\win\\c.bin", "new c"},
                                                   {"X/QuendraLinux", "#!/bin/sh\necho new\n", Kind::File, 0644},
                                                   {"top.txt", "top-level files are the package's own"}});
        WriteFileBytes(tmp / "p.rar", package);
        PackageInstaller installer(Q(folder));
        QString why;
        ASSERT_TRUE(installer.unpack(Q(tmp / "p.rar"), nullptr, why)) << format << " " << why.toStdString();
        EXPECT_EQ(ReadFileBytes(folder / "a.bin"), "old a");  // nothing moved before commit
        // The private folder must be gone when commit returns: the directory check below runs
        // while installer is still alive, so its destructor cannot be what removed it.
        ASSERT_TRUE(installer.commit(why)) << why.toStdString();
        EXPECT_EQ(ReadFileBytes(folder / "a.bin"), "new a");
        EXPECT_EQ(ReadFileBytes(folder / "b.bin"), "new b");
        EXPECT_EQ(ReadFileBytes(folder / "c.bin"), "new c");
        EXPECT_EQ(ReadFileBytes(folder / "keep.txt"), "untouched");
        EXPECT_FALSE(fs::exists(folder / "top.txt"));
        EXPECT_FALSE(fs::exists(folder / "sub"));
        // A script without execute bits in the package still runs as the program.
        EXPECT_EQ(::access((folder / "QuendraLinux").c_str(), X_OK), 0);
        // This holds for root too, since X_OK on a regular file needs at least one execute bit.
        EXPECT_NE(::access((folder / "a.bin").c_str(), X_OK), 0);
        // Only the program's files remain: the private folder is gone.
        for (const auto& e : fs::directory_iterator(folder))
            EXPECT_NE(e.path().filename().string().rfind(".QuendraUpdate-", 0), 0u) << e.path();
        // The second round expects the old content before its commit. b.bin and c.bin stay, so the
        // tar round replaces them.
        WriteFileBytes(folder / "a.bin", "old a");
    }
}

// The path, link and device cases put a valid X/a.bin ahead of the bad entry, so the installer
// meets a good file first and still may not change the program folder.
TEST_F(InstallTest, HostileOrDamagedPackagesChangeNothing) {
    // Half of the tar ends inside the 300000 bytes of a.bin, after a valid header. Half of the zip
    // lacks the central directory, which a zip keeps at its end.
    std::string good = MakeArchive("tar", {{"X/a.bin", std::string(300000, 'a')}, {"X/b.bin", "b"}});
    std::string goodZip = MakeArchive("zip", {{"X/a.bin", std::string(300000, 'a')}, {"X/b.bin", "b"}});
    struct Case {
        const char* what;
        std::string package;
    } cases[] = {
        {"parent name", MakeArchive("tar", {{"X/a.bin", "new a"}, {"X/../../evil", "x"}})},
        {"parent start", MakeArchive("zip", {{"X/a.bin", "new a"}, {"../evil", "x"}})},
        {"parent backslash", MakeArchive("zip", {{"X/a.bin", "new a"}, {"X\\..\\..\\evil", "x"}})},
        {"absolute", MakeArchive("tar", {{"X/a.bin", "new a"}, {"/tmp/quendra-tests/evil", "x"}})},
        {"absolute backslash", MakeArchive("zip", {{"X/a.bin", "new a"}, {"\\evil\\x", "x"}})},
        {"drive letter", MakeArchive("zip", {{"X/a.bin", "new a"}, {"C:\\evil\\x", "x"}})},
        {"symlink", MakeArchive("tar", {{"X/a.bin", "new a"}, {"X/keep.txt", "/etc/passwd", Kind::Symlink}})},
        {"hardlink", MakeArchive("tar", {{"X/a.bin", "new a"}, {"X/h", "X/a.bin", Kind::Hardlink}})},
        {"device", MakeArchive("tar", {{"X/a.bin", "new a"}, {"X/null", "", Kind::CharDevice}})},
        {"nothing to install", MakeArchive("zip", {{"X", "", Kind::Dir}, {"top.txt", "x"}})},
        {"truncated tar", good.substr(0, good.size() / 2)},
        {"truncated zip", goodZip.substr(0, goodZip.size() / 2)},
        {"not an archive", std::string(4096, 'z')},
        {"empty file", ""},
    };
    auto before = Snapshot(folder);
    for (const Case& c : cases) {
        WriteFileBytes(tmp / "p.rar", c.package);
        PackageInstaller installer(Q(folder));
        QString why;
        bool ok = installer.unpack(Q(tmp / "p.rar"), nullptr, why);
        EXPECT_FALSE(ok) << c.what;
        // Reached only when a bad package was accepted; committing it lets the snapshot below show
        // the damage.
        if (ok) installer.commit(why);
        EXPECT_FALSE(why.isEmpty()) << c.what;
        EXPECT_EQ(Snapshot(folder), before) << c.what;
        // The absolute case names this very path, so an installer that used it as given would
        // leave the file here.
        EXPECT_FALSE(fs::exists("/tmp/quendra-tests/evil")) << c.what;
    }
    // The private folder goes with the installer.
    EXPECT_EQ(Snapshot(folder), before);

    // The unpacked bound counts the bytes that come out, whatever the headers claim.
    WriteFileBytes(tmp / "p.rar", MakeArchive("zip", {{"X/a.bin", std::string(6000, 'a')}, {"X/b.bin", std::string(5000, 'b')}}));
    // Both files together have 6000 + 5000 = 11000 bytes. A limit of 11000 is just enough, 10999
    // is passed in the second file and 5999 already in the first.
    for (auto [limit, ok] : std::vector<std::pair<int64_t, bool>>{{11000, true}, {10999, false}, {5999, false}}) {
        PackageInstaller bounded(Q(folder), limit);
        QString why;
        EXPECT_EQ(bounded.unpack(Q(tmp / "p.rar"), nullptr, why), ok) << limit;
        if (!ok) {
            // Ties the refusal to the size limit, since a damaged archive would also return false.
            EXPECT_NE(why.indexOf(QStringLiteral("more than")), -1) << why.toStdString();
        }
    }
    EXPECT_EQ(Snapshot(folder), before);

    // A folder where a file would go is refused before anything moves.
    WriteFileBytes(tmp / "p.rar", MakeArchive("tar", {{"X/a.bin", "new a"}, {"X/plugins", "file"}}));
    PackageInstaller installer(Q(folder));
    QString why;
    // plugins is a folder on disk but a file in the package. Unpacking does not meet that
    // conflict; commit does.
    ASSERT_TRUE(installer.unpack(Q(tmp / "p.rar"), nullptr, why)) << why.toStdString();
    EXPECT_FALSE(installer.commit(why));
    // a.bin comes before plugins in the package, so its old content shows that the conflict left
    // no half-done update.
    EXPECT_EQ(ReadFileBytes(folder / "a.bin"), "old a");
}

TEST(EntryNames, RefusedNames) {
    // An empty result means the name is accepted. Backslashes count as separators, and a drive
    // letter makes a name absolute. ".." is refused as a whole path part, even in X\..\a, which
    // would not climb out; as a piece of a longer name, as in X/..a or X/a.., it is harmless.
    for (const char* bad : {"", "/a", "\\a", "C:\\a", "c:/a", "..", "X/..", "X\\..\\a", "../X/a"})
        EXPECT_FALSE(CheckEntryName(QString::fromUtf8(bad)).isEmpty()) << bad;
    for (const char* ok : {"X/a", "X\\a", "X/..a", "X/a..", "X/.hidden", "数据/文件"})
        EXPECT_TRUE(CheckEntryName(QString::fromUtf8(ok)).isEmpty()) << ok;
}

// What dpkg's database says decides whether a folder is updated in place; the database is a
// scratch one with the layout dpkg keeps (info/PACKAGE[:ARCH].list, one path a line).
TEST(Installation, PackageOwnedSystemAndForeignFoldersAreNotTheUpdatersOwn) {
    TempDir tmp;
    fs::path own = tmp / "QuendraLinux-3.05", packaged = tmp / "packaged", linked = tmp / "linked";
    fs::create_directories(own);
    fs::create_directories(packaged);
    fs::create_directory_symlink(packaged, linked);
    fs::path dpkg = tmp / "dpkg";
    fs::create_directories(dpkg / "info");
    WriteFileBytes(dpkg / "info" / "coreutils.list", "/.\n/usr\n/usr/bin\n/usr/bin/ls\n");
    // The package name is the part before the colon. The listed file does not exist on disk, so
    // the entry alone makes the folder the package's, and one of the two program names is enough.
    WriteFileBytes(dpkg / "info" / "quendra:amd64.list", "/.\n" + (packaged / "QuendraUpdate").string() + "\n");
    // This names a program in own, so that folder would count as packaged if files other than
    // .list were read.
    WriteFileBytes(dpkg / "info" / "quendra.md5sums", (own / "QuendraLinux").string() + "\n");  // not a file list
    const QStringList programs = {QStringLiteral("QuendraLinux"), QStringLiteral("QuendraUpdate")};
    using K = Installation::Kind;
    // The uid is an argument, so the test can play other users without being root. own is accepted
    // only for the uid that owns it, /usr/local/bin is refused even for uid 0, and a missing
    // folder is classed as Shared.
    struct Case {
        fs::path folder;
        uid_t uid;
        K kind;
        const char* package;
    } cases[] = {
        {own, ::geteuid(), K::OwnFolder, ""},
        {packaged, ::geteuid(), K::Package, "quendra"},
        {linked, ::geteuid(), K::Package, "quendra"},  // reached through a link: the real path counts
        {own, ::geteuid() + 1000, K::Shared, ""},       // another user's folder
        {"/usr/local/bin", 0, K::Shared, ""},
        {tmp / "missing", ::geteuid(), K::Shared, ""},
    };
    for (const Case& c : cases) {
        Installation i = ClassifyInstallation(Q(c.folder), programs, Q(dpkg), c.uid);
        EXPECT_EQ(i.kind, c.kind) << c.folder;
        EXPECT_EQ(i.package.toStdString(), c.package) << c.folder;
        EXPECT_EQ(i.why.isEmpty(), c.kind == K::OwnFolder) << c.folder;
    }
    // The machine's own database: ls belongs to a package, a scratch folder to none.
    EXPECT_FALSE(PackageOwning({QStringLiteral("/usr/bin/ls"), QStringLiteral("/bin/ls")}, QStringLiteral("/var/lib/dpkg")).isEmpty());
    EXPECT_TRUE(PackageOwning({Q(own / "QuendraLinux")}, QStringLiteral("/var/lib/dpkg")).isEmpty());
}

// All the programs are started before the first search, so a match by prefix or by file name alone
// would show: the paths of stubborn and prefixed begin with the target's path, and other has the
// same file name in another folder.
TEST(StopProgram, OnlyTheProgramFoldersMainProgramIsStopped) {
    TempDir dir;
    fs::create_directories(dir / "program");
    fs::create_directories(dir / "elsewhere");
    pid_t main = StartFakeProgram(dir / "program" / "QuendraLinux");
    pid_t stubborn = StartFakeProgram(dir / "program" / "QuendraLinux.stubborn", true);
    pid_t prefixed = StartFakeProgram(dir / "program" / "QuendraLinuxHelper");
    pid_t other = StartFakeProgram(dir / "elsewhere" / "QuendraLinux");
    QString target = Q(dir / "program" / "QuendraLinux");
    EXPECT_EQ(FindProgramProcesses(target), std::vector<pid_t>{main});
    quendra::test::LogRecorder log;
    StopResult r = StopProgram(target, 2000, &log);
    EXPECT_EQ(r.found, 1);
    EXPECT_EQ(r.killed, 0);
    EXPECT_TRUE(ChildEnded(main, 2000));
    // The same name elsewhere and a longer name are other programs.
    EXPECT_FALSE(ChildEnded(prefixed, 100));
    EXPECT_FALSE(ChildEnded(other, 100));

    // One that ignores SIGTERM is killed after the grace period.
    QString stubbornPath = Q(dir / "program" / "QuendraLinux.stubborn");
    // The grace period is shorter here because a program that ignores SIGTERM uses up all of it.
    r = StopProgram(stubbornPath, 300, &log);
    EXPECT_EQ(r.found, 1);
    EXPECT_EQ(r.killed, 1);
    EXPECT_EQ(r.survived, 0);
    EXPECT_TRUE(ChildEnded(stubborn, 2000));
    // StopProgram must have left these two running, so the test ends them itself.
    for (pid_t p : {prefixed, other}) {
        ::kill(p, SIGKILL);
        ChildEnded(p, 2000);
    }
}

TEST(StopProgram, AnotherUsersCopyOfTheProgramIsLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
    ASSERT_TRUE(quendra::test::RequireTool("setpriv"));
    TempDir dir;
    fs::create_directories(dir / "program");
    // Sets the folder's mode to 0711, so that uid 65534 can pass through to the program without
    // being able to list the folder.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    fs::path exe = dir / "program" / "QuendraLinux";
    pid_t mine = StartFakeProgram(exe);
    // setpriv executes the program in its own place, so theirs stays the pid of the program once
    // it runs as uid 65534.
    pid_t theirs = quendra::test::Spawn({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", exe.string(), "600"},
                                        {}, "/dev/null", "/dev/null");
    // Until the program has started, the exe link points at another file. 200 rounds of 10 ms give
    // it about two seconds; a link that cannot be read yields an empty path and counts as not
    // ready.
    for (int i = 0; i < 200; ++i) {
        std::error_code ec;
        if (fs::read_symlink("/proc/" + std::to_string(theirs) + "/exe", ec) == fs::canonical(exe)) break;
        usleep(10000);
    }
    // Without this the checks below could pass just because the other user's copy was not running
    // yet.
    ASSERT_EQ(fs::read_symlink("/proc/" + std::to_string(theirs) + "/exe"), fs::canonical(exe));
    // Both processes run the same file, so the path cannot tell them apart, only the user can. The
    // test is root and could signal either, so theirs is not left out for lack of permission.
    EXPECT_EQ(FindProgramProcesses(Q(exe)), std::vector<pid_t>{mine});
    StopResult r = StopProgram(Q(exe), 1000, nullptr);
    EXPECT_EQ(r.found, 1);
    EXPECT_TRUE(ChildEnded(mine, 2000));
    EXPECT_FALSE(ChildEnded(theirs, 100));
    ::kill(theirs, SIGKILL);
    ChildEnded(theirs, 2000);
}

}  // namespace
}  // namespace quendra::update::test
