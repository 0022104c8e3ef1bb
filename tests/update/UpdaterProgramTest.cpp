// The QuendraUpdate program itself, copied into a scratch program folder beside a running
// "main program": unattended, it downloads, verifies, installs and restarts.
#include <QSettings>

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "UpdateTestSupport.h"
#include "update/UpdateSettings.h"
#include "update/VersionFile.h"

namespace quendra::update::test {
namespace {

namespace fs = std::filesystem;
using quendra::test::ReadFileBytes;
using quendra::test::TempDir;

// Folder below XDG_CONFIG_HOME. The first test puts its settings here and expects to find them in
// QuendraLinux/QuendraLinux.conf after the first run.
const char kOldPlace[] = "Local AppWizard-Generated Applications";

// Settings in the file earlier releases used; the programs take them over once.
void WriteSettings(const fs::path& file, const HttpsServer& server, const SigningKey& key) {
    // QSettings writes its values out in its destructor at the latest, so the file is complete
    // when this function returns and another process can read it.
    QSettings s(QString::fromStdString(file.string()), QSettings::IniFormat);
    s.setValue("Settings/UpdateServer", server.url());
    // Has to be the id that VersionFile and ReleaseManifest are given in these tests, or the
    // updater refuses the manifest as one for another product.
    s.setValue("Update/ProductId", "3");
    s.setValue("Update/PackagePublicKey", key.publicBase64());
    // The server's certificate is self-signed, so the updater can verify the connection only when
    // told to accept this one.
    s.setValue("Update/CaFile", QString::fromStdString(server.caFile()));
}

// Opens the file anew for each call, since the updater changes it from another process. A missing
// key gives an invalid QVariant, which reads as an empty string or 0.
QVariant Setting(const fs::path& file, const char* key) {
    return QSettings(QString::fromStdString(file.string()), QSettings::IniFormat).value(key);
}

// Four runs share one scratch installation and depend on their order: a bad signature, the good
// release, a manifest no newer than the build, and a version file equal to the build. The fake
// main program must survive the first run to be stopped in the second, and the settings taken over
// in the first serve the rest.
TEST(UpdaterProgram, UnattendedUpdateReplacesAndRestartsTheMainProgram) {
    TempDir tmp;
    HttpsServer server;
    SigningKey key;
    ASSERT_TRUE(server.start());
    fs::path folder = tmp / "program", config = tmp / "config";
    fs::path settings = config / "QuendraLinux" / "QuendraLinux.conf", old = config / kOldPlace / "QuendraLinux.conf";
    fs::create_directories(folder);
    fs::copy_file(QUENDRA_UPDATER, folder / "QuendraUpdate");
    pid_t oldMain = StartFakeProgram(folder / "QuendraLinux");
    fs::path marker = tmp / "restarted";
    // The stub records its working directory, so the marker shows both that the new program was
    // started and that it was started in the program folder.
    std::string stub = "#!/bin/sh\necho \"new main program in $(pwd)\" > '" + marker.string() + "'\n";
    // The stub is packed with the default mode 0644 and still has to run afterwards. Both files
    // lie in subfolders of the archive but are expected directly in the program folder.
    std::string package = MakeArchive("zip", {{"QuendraLinux-3.06/QuendraLinux", stub},
                                              {"QuendraLinux-3.06/lib/libextra.so", "library"}});
    // One above the build, so the release counts as newer whatever version is being built.
    const uint32_t next = BuiltVersion() + 1;
    server.put("update/ver/Quendra.ini", VersionFile(3, next));
    PublishRelease(server, key, next, package);
    WriteSettings(old, server, key);
    // The dpkg folder named here does not exist, so no package can claim the scratch folder and it
    // is updated in place.
    std::vector<std::string> env = {"XDG_CONFIG_HOME=" + config.string(), "QT_QPA_PLATFORM=offscreen",
                                    "XDG_RUNTIME_DIR=" + tmp.path().string(),
                                    "DPKG_ADMINDIR=" + (tmp / "no-dpkg").string()};

    // A tampered manifest first: refused, the running program left alone.
    std::string manifest = ReleaseManifest(3, next, "QuendraLinux.rar", package);
    // A genuine signature by the right key, but over the manifest plus one byte, so only the
    // comparison with the served bytes can fail.
    server.put("download/QuendraLinux.manifest.sig", key.sign(manifest + "x"));
    auto r = quendra::test::Run({(folder / "QuendraUpdate").string(), "--unattended"}, env);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("signature"), std::string::npos) << r.err;
    EXPECT_FALSE(ChildEnded(oldMain, 50));
    EXPECT_FALSE(fs::exists(folder / "libextra.so"));
    // The old place's settings were taken over into the new one and are read from there.
    EXPECT_EQ(Setting(settings, "Settings/UpdateServer").toString(), server.url());
    EXPECT_TRUE(fs::exists(old));
    // The temporary SigningKey has a different public key: were the old file read again, the next
    // run would refuse the good signature.
    WriteSettings(old, server, SigningKey());  // later edits of the old file are not read again

    server.put("download/QuendraLinux.manifest.sig", key.sign(manifest));
    r = quendra::test::Run({(folder / "QuendraUpdate").string(), "--unattended"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ChildEnded(oldMain, 3000));
    // The updater starts the program detached and does not wait for it, so the marker may appear
    // after the updater's exit; 300 rounds of 10 ms allow it about 3 seconds.
    for (int i = 0; i < 300 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadFileBytes(marker), "new main program in " + fs::canonical(folder).string() + "\n");
    EXPECT_EQ(ReadFileBytes(folder / "libextra.so"), "library");
    EXPECT_EQ(Setting(settings, "Update/InstalledVersion").toString().toUInt(), next);
    // Nothing of the update is left, and nothing was written beside the folder.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    // The exact set also shows that the downloaded package, manifest and signature were removed
    // and that no lib folder was created.
    EXPECT_EQ(names, (std::set<std::string>{"QuendraLinux", "QuendraUpdate", "libextra.so"}));
    std::set<std::string> beside;
    for (const auto& e : fs::directory_iterator(tmp.path())) beside.insert(e.path().filename().string());
    EXPECT_EQ(beside, (std::set<std::string>{"config", "program", "restarted"}));

    // This build is still the installed version: the server's newer one is offered again, but
    // a release that is not newer than the build is refused.
    PublishRelease(server, key, BuiltVersion(), package);
    // The version file still names the higher version, so the run gets past the version check and
    // is stopped by the manifest's own version.
    r = quendra::test::Run({(folder / "QuendraUpdate").string(), "--unattended"}, env);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("not newer than the installed"), std::string::npos) << r.err;

    // Latest now equals installed, so the run ends at the version check with status 0 and
    // downloads no package.
    server.put("update/ver/Quendra.ini", VersionFile(3, BuiltVersion()));
    r = quendra::test::Run({(folder / "QuendraUpdate").string(), "--unattended"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("up to date"), std::string::npos) << r.err;
}

// Installed by the package manager: a newer release is reported, and nothing is written.
TEST(UpdaterProgram, UnattendedLeavesAPackageManagersInstallationAlone) {
    TempDir tmp;
    HttpsServer server;
    SigningKey key;
    ASSERT_TRUE(server.start());
    fs::path folder = tmp / "usr" / "bin", config = tmp / "config", dpkg = tmp / "dpkg";
    fs::create_directories(folder);
    fs::create_directories(dpkg / "info");
    fs::copy_file(QUENDRA_UPDATER, folder / "QuendraUpdate");
    pid_t main = StartFakeProgram(folder / "QuendraLinux");
    // dpkg's file list of an installed package, one path per line. Listing both programs makes the
    // folder count as the property of the package quendra.
    quendra::test::WriteFileBytes(dpkg / "info" / "quendra.list",
                                  (folder / "QuendraLinux").string() + "\n" + (folder / "QuendraUpdate").string() + "\n");
    std::string package = MakeArchive("zip", {{"X/QuendraLinux", "new"}});
    server.put("update/ver/Quendra.ini", VersionFile(3, BuiltVersion() + 1));
    PublishRelease(server, key, BuiltVersion() + 1, package);
    WriteSettings(config / "QuendraLinux" / "QuendraLinux.conf", server, key);
    // Taken after the fake program and the updater are in place, so every later difference would
    // be the updater's doing.
    auto before = Snapshot(tmp / "usr");
    auto r = quendra::test::Run({(folder / "QuendraUpdate").string(), "--unattended"},
                                {"XDG_CONFIG_HOME=" + config.string(), "QT_QPA_PLATFORM=offscreen",
                                 "XDG_RUNTIME_DIR=" + tmp.path().string(), "DPKG_ADMINDIR=" + dpkg.string()});
    // A newer release that was not installed counts as a failure for an unattended caller, hence 1
    // and not 0.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("belong to the package quendra"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("package manager"), std::string::npos) << r.err;
    EXPECT_EQ(Snapshot(tmp / "usr"), before);
    EXPECT_FALSE(ChildEnded(main, 50));
    ::kill(main, SIGKILL);
    // Reaps the killed child, so that no zombie outlives the test.
    ChildEnded(main, 2000);
}

// Both programs have to report the version compiled into this test, so a stale binary of either
// one shows up here.
TEST(UpdaterProgram, VersionIsTheBuildsVersion) {
    auto r = quendra::test::Run({QUENDRA_UPDATER, "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "QuendraUpdate " + VersionText(BuiltVersion()).toStdString() + "\n");
    auto cli = quendra::test::Run({QUENDRA_CLI, "--version"});
    EXPECT_EQ(cli.out, "quendra " + VersionText(BuiltVersion()).toStdString() + "\n");
}

}  // namespace
}  // namespace quendra::update::test
