// Release packages: the signature check, unpacking over a program folder (and every hostile or
// damaged package changing nothing), stopping the running main program.
#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "UpdateTestSupport.h"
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

// Every refused case differs from the valid one in a single input, so the refusal can be laid to
// that input alone.
TEST(PackageSignature, OnlyTheReleaseKeysSignatureOverTheWholeFileIsAccepted) {
    TempDir dir;
    SigningKey key, other;
    std::string package = MakeArchive("zip", {{"X/a.bin", "payload"}});
    WriteFileBytes(dir / "p.rar", package);
    QByteArray publicKey = QByteArray::fromBase64(key.publicBase64().toLatin1());
    // One row flips the lowest bit of byte 10 and another drops the last byte, so a change that
    // keeps the length and one that does not both have to be noticed.
    struct Case {
        const char* what;
        std::string signature;
        std::string file;
        QByteArray key;
        bool ok;
    } cases[] = {
        {"valid", key.sign(package), package, publicKey, true},
        {"other key", other.sign(package), package, publicKey, false},
        {"one byte changed", key.sign(package), package.substr(0, 10) + char(package[10] ^ 1) + package.substr(11),
         publicKey, false},
        {"cut short", key.sign(package), package.substr(0, package.size() - 1), publicKey, false},
        {"signature too short", key.sign(package).substr(0, 63), package, publicKey, false},
        {"no key", key.sign(package), package, QByteArray(), false},
    };
    for (const Case& c : cases) {
        WriteFileBytes(dir / "p.rar", c.file);
        WriteFileBytes(dir / "p.rar.sig", c.signature);
        QString why;
        EXPECT_EQ(VerifyPackageSignature(Q(dir / "p.rar"), Q(dir / "p.rar.sig"), c.key, why), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_FALSE(why.isEmpty()) << c.what;
        }
    }
    QString why;
    // p.rar still holds the intact package from the last case, so the absent signature file is the
    // one thing wrong.
    EXPECT_FALSE(VerifyPackageSignature(Q(dir / "p.rar"), Q(dir / "missing.sig"), publicKey, why));
}

// A program folder with old files, inside the scratch folder. Packages are written beside it, in
// tmp, so they do not show up in a listing of the program folder.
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
    for (std::string format : {"zip", "tar"}) {
        // The leading folder X is dropped and what lies below it is flattened, whether names use
        // slashes or backslashes; top.txt lies outside X and must not be installed.
        std::string package = MakeArchive(format, {{"X", "", Kind::Dir},
                                                   {"X/a.bin", "new a"},
                                                   {"X/sub/b.bin", "new b"},
                                                   {"X\\win\\c.bin", "new c"},
                                                   {"X/QuendraLinux", "#!/bin/sh\necho new\n", Kind::File, 0644},
                                                   {"top.txt", "top-level files are the package's own"}});
        // The name ends in .rar for both formats, so the extension tells the installer nothing
        // about the contents.
        WriteFileBytes(tmp / "p.rar", package);
        PackageInstaller installer(Q(folder));
        QString why;
        ASSERT_TRUE(installer.unpack(Q(tmp / "p.rar"), nullptr, why)) << format << " " << why.toStdString();
        EXPECT_EQ(ReadFileBytes(folder / "a.bin"), "old a");  // nothing moved before commit
        // The installer is still alive during the checks below, so commit itself, not the
        // destructor, must have removed the private folder.
        ASSERT_TRUE(installer.commit(why)) << why.toStdString();
        EXPECT_EQ(ReadFileBytes(folder / "a.bin"), "new a");
        EXPECT_EQ(ReadFileBytes(folder / "b.bin"), "new b");
        EXPECT_EQ(ReadFileBytes(folder / "c.bin"), "new c");
        EXPECT_EQ(ReadFileBytes(folder / "keep.txt"), "untouched");
        EXPECT_FALSE(fs::exists(folder / "top.txt"));
        EXPECT_FALSE(fs::exists(folder / "sub"));
        // A script without execute bits in the package still runs as the program.
        EXPECT_EQ(::access((folder / "QuendraLinux").c_str(), X_OK), 0);
        EXPECT_NE(::access((folder / "a.bin").c_str(), X_OK), 0);
        // Only the program's files remain: the private folder is gone.
        for (const auto& e : fs::directory_iterator(folder))
            EXPECT_NE(e.path().filename().string().rfind(".QuendraUpdate-", 0), 0u) << e.path();
        // Puts back what the second pass expects to find before its commit.
        WriteFileBytes(folder / "a.bin", "old a");
    }
}

TEST_F(InstallTest, HostileOrDamagedPackagesChangeNothing) {
    // Cut in half for the truncated cases. A zip has its central directory at the end, so the half
    // loses it.
    std::string good = MakeArchive("tar", {{"X/a.bin", std::string(300000, 'a')}, {"X/b.bin", "b"}});
    std::string goodZip = MakeArchive("zip", {{"X/a.bin", std::string(300000, 'a')}, {"X/b.bin", "b"}});
    // The cases with a bad entry put a good a.bin ahead of it, so an installer that wrote entries
    // as it met them would show up as a changed a.bin.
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
        // Committing after a wrong success lets the snapshot below show what the package would
        // have done.
        if (ok) installer.commit(why);
        EXPECT_FALSE(why.isEmpty()) << c.what;
        EXPECT_EQ(Snapshot(folder), before) << c.what;
        // The absolute case names this path, which lies outside the program folder and so outside
        // its snapshot.
        EXPECT_FALSE(fs::exists("/tmp/quendra-tests/evil")) << c.what;
    }
    // The private folder goes with the installer.
    EXPECT_EQ(Snapshot(folder), before);

    // A folder where a file would go is refused before anything moves.
    WriteFileBytes(tmp / "p.rar", MakeArchive("tar", {{"X/a.bin", "new a"}, {"X/plugins", "file"}}));
    PackageInstaller installer(Q(folder));
    QString why;
    ASSERT_TRUE(installer.unpack(Q(tmp / "p.rar"), nullptr, why)) << why.toStdString();
    // SetUp made plugins a folder, and the clash comes to light only at commit. a.bin stands first
    // in the package, so its old contents show that the refusal left earlier entries unmoved too.
    EXPECT_FALSE(installer.commit(why));
    EXPECT_EQ(ReadFileBytes(folder / "a.bin"), "old a");
}

TEST(EntryNames, RefusedNames) {
    // CheckEntryName returns the reason for a refusal, empty when the name is accepted. X\..\a
    // would come back to plain a, yet it is refused for its .. part.
    for (const char* bad : {"", "/a", "\\a", "C:\\a", "c:/a", "..", "X/..", "X\\..\\a", "../X/a"})
        EXPECT_FALSE(CheckEntryName(QString::fromUtf8(bad)).isEmpty()) << bad;
    // Two dots are refused only as a whole part, so ..a and a.. pass, as do hidden and non-ASCII
    // names.
    for (const char* ok : {"X/a", "X\\a", "X/..a", "X/a..", "X/.hidden", "数据/文件"})
        EXPECT_TRUE(CheckEntryName(QString::fromUtf8(ok)).isEmpty()) << ok;
}

// Four fake programs run at once, so that a stop can be shown to hit just one: the exact path, two
// longer names in the same folder, and the same name in another folder.
TEST(StopProgram, OnlyTheProgramFoldersMainProgramIsStopped) {
    TempDir dir;
    fs::create_directories(dir / "program");
    fs::create_directories(dir / "elsewhere");
    pid_t main = StartFakeProgram(dir / "program" / "QuendraLinux");
    pid_t stubborn = StartFakeProgram(dir / "program" / "QuendraLinux.stubborn", true);
    pid_t prefixed = StartFakeProgram(dir / "program" / "QuendraLinuxHelper");
    pid_t other = StartFakeProgram(dir / "elsewhere" / "QuendraLinux");
    QString target = Q(dir / "program" / "QuendraLinux");
    // Checked while all four are up, so the single match shows that the whole path counts, not a
    // prefix or the file name.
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
    // The grace period is bound to run out here, so a shorter one keeps the test quick.
    r = StopProgram(stubbornPath, 300, &log);
    EXPECT_EQ(r.found, 1);
    EXPECT_EQ(r.killed, 1);
    EXPECT_EQ(r.survived, 0);
    EXPECT_TRUE(ChildEnded(stubborn, 2000));
    // These two were left running, so the test has to end them itself. The checks above are
    // EXPECT, not ASSERT, so a failed one does not skip this.
    for (pid_t p : {prefixed, other}) {
        ::kill(p, SIGKILL);
        ChildEnded(p, 2000);
    }
}

}  // namespace
}  // namespace quendra::update::test
