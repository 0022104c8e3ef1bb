// The QuendraUpdate program itself, copied into a scratch program folder beside a running
// "main program": unattended, it downloads, verifies, installs and restarts.
#include <QSettings>

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "UpdateTestSupport.h"

namespace quendra::update::test {
namespace {

namespace fs = std::filesystem;
using quendra::test::ReadFileBytes;
using quendra::test::TempDir;

// Settings where the program finds them: the shared file under XDG_CONFIG_HOME.
void WriteSettings(const fs::path& config, const HttpsServer& server, const SigningKey& key, uint32_t installed) {
    // QSettings writes its values out when s is destroyed at the end of the function, so the
    // updater, a separate process, finds them on its next start. The path below config must stay
    // the same as in RecordedVersion().
    QSettings s(QString::fromStdString((config / "Local AppWizard-Generated Applications" / "QuendraLinux.conf").string()),
                QSettings::IniFormat);
    s.setValue("Settings/UpdateServer", server.url());
    s.setValue("Update/InstalledVersion", QString::number(installed));
    // Must match the product id given to VersionFile() in the test.
    s.setValue("Update/ProductId", "3");
    s.setValue("Update/PackagePublicKey", key.publicBase64());
    s.setValue("Update/CaFile", QString::fromStdString(server.caFile()));
}

// A new QSettings object per call picks up what the updater process wrote in between. A missing
// value reads as 0.
uint32_t RecordedVersion(const fs::path& config) {
    QSettings s(QString::fromStdString((config / "Local AppWizard-Generated Applications" / "QuendraLinux.conf").string()),
                QSettings::IniFormat);
    return s.value("Update/InstalledVersion").toString().toUInt();
}

// Runs the updater three times against one server and one settings file: a refused package, a good
// one, then nothing left to do. The order matters, because each run starts from the version the
// previous one left recorded: 305, 305, then 306.
TEST(UpdaterProgram, UnattendedUpdateReplacesAndRestartsTheMainProgram) {
    TempDir tmp;
    HttpsServer server;
    SigningKey key;
    ASSERT_TRUE(server.start());
    fs::path folder = tmp / "program", config = tmp / "config";
    fs::create_directories(folder);
    // The updater takes the folder of its own executable as the program folder, so it has to be
    // copied here to act on the scratch files.
    fs::copy_file(QUENDRA_UPDATER, folder / "QuendraUpdate");
    pid_t oldMain = StartFakeProgram(folder / "QuendraLinux");
    fs::path marker = tmp / "restarted";
    // The replacement main program writes its working directory to the marker, which proves both
    // that it was started and that it was started in the program folder.
    std::string stub = "#!/bin/sh\necho \"new main program in $(pwd)\" > '" + marker.string() + "'\n";
    // The entries lie below a top folder and lib/, yet libextra.so is expected directly in the
    // program folder later on.
    std::string package = MakeArchive("zip", {{"QuendraLinux-3.06/QuendraLinux", stub},
                                              {"QuendraLinux-3.06/lib/libextra.so", "library"}});
    server.put("update/ver/Quendra.ini", VersionFile(3, 306));
    server.put("download/QuendraLinux.rar", package);
    server.put("download/QuendraLinux.rar.sig", key.sign(package));
    WriteSettings(config, server, key, 305);
    // The offscreen platform lets the updater's dialog run without a display.
    std::vector<std::string> env = {"XDG_CONFIG_HOME=" + config.string(), "QT_QPA_PLATFORM=offscreen",
                                    "XDG_RUNTIME_DIR=" + tmp.path().string()};

    // A tampered package first: refused, the running program left alone.
    server.put("download/QuendraLinux.rar.sig", key.sign(package + "x"));
    auto r = quendra::test::Run({(folder / "QuendraUpdate").string(), "--unattended"}, env);
    EXPECT_EQ(r.status, 1) << r.err;
    // The reason for the refusal reaches stderr through the updater's log target.
    EXPECT_NE(r.err.find("signature"), std::string::npos) << r.err;
    // The signature is checked before the main program is stopped, so the old process must still
    // be running after 50 ms.
    EXPECT_FALSE(ChildEnded(oldMain, 50));
    EXPECT_FALSE(fs::exists(folder / "libextra.so"));
    EXPECT_EQ(RecordedVersion(config), 305u);

    // Only the signature changes between the two runs; the package on the server is the same.
    server.put("download/QuendraLinux.rar.sig", key.sign(package));
    r = quendra::test::Run({(folder / "QuendraUpdate").string(), "--unattended"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ChildEnded(oldMain, 3000));
    // The updater starts the new program detached and does not wait for it, so the marker may
    // appear after the updater has ended. The loop allows 300 steps of 10 ms, about 3 seconds.
    for (int i = 0; i < 300 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadFileBytes(marker), "new main program in " + fs::canonical(folder).string() + "\n");
    EXPECT_EQ(ReadFileBytes(folder / "libextra.so"), "library");
    EXPECT_EQ(RecordedVersion(config), 306u);
    // A successful update deletes the downloaded package from the program folder.
    EXPECT_FALSE(fs::exists(folder / "QuendraLinux.rar"));

    // Up to date now: nothing to do.
    r = quendra::test::Run({(folder / "QuendraUpdate").string(), "--unattended"}, env);
    // Installed and latest are both 306 now, so the run ends with status 0 without downloading the
    // package.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("up to date"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace quendra::update::test
