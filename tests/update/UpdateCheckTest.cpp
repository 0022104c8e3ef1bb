// The version file, the version texts, DownloadFile and CheckForUpdate against a loopback
// HTTPS server.
#include <QFile>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

#include <filesystem>

#include "UpdateTestSupport.h"
#include "update/DownloadFile.h"
#include "update/UpdateCheck.h"
#include "update/UpdateSettings.h"
#include "update/VersionFile.h"

namespace quendra::update::test {
namespace {

namespace fs = std::filesystem;
using quendra::test::LogRecorder;
using quendra::test::TempDir;

// Matches part of a record's text and leaves level and title out, so a test can pin the telling
// words of a message.
bool Logged(const LogRecorder& log, const std::string& part) {
    for (const LogRecord& r : log.records)
        if (r.text.find(part) != std::string::npos) return true;
    return false;
}

std::string AllLogs(const LogRecorder& log) {
    std::string s;
    for (const LogRecord& r : log.records) s += std::to_string(r.level) + " " + r.title + ": " + r.text + "\n";
    return s;
}

// The unusable texts in this table give 0, so a caller cannot tell a missing section from a
// malformed number. 4294967295 is still accepted; one more gives 0 instead of wrapping round.
TEST(VersionFile, ReadsTheProductsSectionOnly) {
    struct Case {
        const char* text;
        uint32_t product;
        uint32_t want;
    } cases[] = {
        {"[ID=3]\r\nVersion=306\r\n", 3, 306},
        {"[ID=1]\nVersion=999\n[ID=3]\nName=x\nVersion = 306 \n", 3, 306},
        {"[id=3]\nversion=306\n", 3, 306},                 // profile names ignore case
        {"\xEF\xBB\xBF[ID=3]\nVersion=306\n", 3, 306},     // UTF-8 byte-order mark
        {"[ID=1]\nVersion=306\n", 3, 0},                    // no section for the product
        {"[ID=3]\nName=x\n[ID=4]\nVersion=306\n", 3, 0},   // key in another section
        {"[ID=3]\nVersion=0\n", 3, 0},
        {"[ID=3]\nVersion=3.06\n", 3, 0},                   // not an integer
        {"[ID=3]\nVersion=306abc\n", 3, 0},
        {"[ID=3]\nVersion=-306\n", 3, 0},
        {"[ID=3]\nVersion=4294967296\n", 3, 0},             // beyond u32
        {"[ID=3]\nVersion=4294967295\n", 3, 4294967295u},
        {"<html>not found</html>", 3, 0},
        {"", 3, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseVersionFile(QByteArray(c.text), c.product), c.want) << c.text;

    QByteArray utf16("\xFF\xFE", 2);
    // After the two mark bytes, ASCII text becomes little-endian UTF-16 by giving each character a
    // zero high byte: '3' is stored as 33 00.
    for (char ch : std::string("[ID=3]\r\nVersion=307\r\n")) utf16.append(ch).append('\0');
    EXPECT_EQ(ParseVersionFile(utf16, 3), 307u);

    // The section at the front would give 306 by itself. The filler takes the text 19 bytes over
    // the limit, so the size alone must lead to 0.
    QByteArray big = "[ID=3]\nVersion=306\n" + QByteArray(kMaxVersionFileBytes, ';');
    EXPECT_EQ(ParseVersionFile(big, 3), 0u);
}

TEST(VersionFile, Texts) {
    EXPECT_EQ(VersionText(7), QStringLiteral("未知"));
    EXPECT_EQ(VersionText(0), QStringLiteral("未知"));
    // The last two digits are the part after the point and keep their leading zero: 305 gives 3
    // and 05. Below 100 nothing is left before the point, and the text for unknown is expected.
    EXPECT_EQ(VersionText(99), QStringLiteral("未知"));
    EXPECT_EQ(VersionText(100), QStringLiteral("1.00"));
    EXPECT_EQ(VersionText(305), QStringLiteral("3.05"));
    EXPECT_EQ(VersionText(1210), QStringLiteral("12.10"));
    EXPECT_EQ(CaptionedVersion(306), QStringLiteral("QuendraLinux 3.06"));
}

class UpdateServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clearing comes first so that values left by an earlier test cannot take part. The server
        // must be up before ConfigureUpdates, since its address contains the port learned at
        // start.
        QSettings().clear();
        ASSERT_TRUE(server.start());
        ConfigureUpdates(server, key);
    }
    HttpsServer server;
    SigningKey key;
    TempDir scratch;
};

TEST_F(UpdateServerTest, CheckForUpdateComparesTheVersions) {
    // The installed version is the one the build shows, whatever an updater recorded.
    const uint32_t built = BuiltVersion();
    ASSERT_GE(built, 100u);
    // Recorded higher than the version on offer: a check that compared with this value would find
    // built + 1 too old, and the expectation below would fail.
    SetInstalledVersion(built + 50);
    LogRecorder log;
    UpdateVersions v;
    // VersionFile puts a section for product 1 with version 999 in front, so v.latest also shows
    // that the right section was read.
    server.put("update/ver/Quendra.ini", VersionFile(3, built + 1));
    EXPECT_TRUE(CheckForUpdate(3, v, nullptr, &log)) << AllLogs(log);
    EXPECT_EQ(v.installed, built);
    EXPECT_EQ(v.latest, built + 1);
    EXPECT_EQ(ProductId(), 3u);  // left for the updater

    // Compared as numbers: 99 is older than 100 and above, however its text sorts.
    std::string none[] = {VersionFile(3, built), VersionFile(3, built - 1), VersionFile(3, 99), VersionFile(4, built + 1),
                          "[ID=3]\nVersion=abc\n", std::string(kMaxVersionFileBytes + 10, ';')};
    for (const std::string& file : none) {
        server.put("update/ver/Quendra.ini", file);
        EXPECT_FALSE(CheckForUpdate(3, v, nullptr, &log)) << file.substr(0, 40);
    }
    server.remove("update/ver/Quendra.ini");
    // Emptied so that the 404 looked for below can only come from the next call.
    log.records.clear();
    EXPECT_FALSE(CheckForUpdate(3, v, nullptr, &log));
    EXPECT_TRUE(Logged(log, "404")) << AllLogs(log);
    EXPECT_EQ(v.latest, 0u);
}

TEST_F(UpdateServerTest, CheckWithoutServerOrTrustFailsQuietlyWithALogRecord) {
    // The table's rounds all have a newer version on the server, so a false result there comes
    // from the address or the certificate setting.
    server.put("update/ver/Quendra.ini", VersionFile(3, BuiltVersion() + 1));
    UpdateVersions v;
    struct Case {
        QString server;
        QString ca;
        std::string logged;
    } cases[] = {
        {QString(), QString::fromStdString(server.caFile()), "no update server is set"},
        {QStringLiteral("http://127.0.0.1:%1/").arg(server.port()), QString::fromStdString(server.caFile()),
         "only fetched over https"},
        // Without the test's certificate the system store does not know the server.
        {server.url(), QString(), "certificate"},
    };
    for (const Case& c : cases) {
        SetUpdateServer(c.server);
        SetUpdateCaFile(c.ca);
        LogRecorder log;
        EXPECT_FALSE(CheckForUpdate(3, v, nullptr, &log));
        EXPECT_TRUE(Logged(log, c.logged)) << c.logged << "\n" << AllLogs(log);
    }
    SetUpdateServer(server.url());
    SetUpdateCaFile(QString::fromStdString(server.caFile()));
    // With good settings restored, a connection failure is the reason left. stop() waits for the
    // process to end, so its port no longer answers here.
    server.stop();
    LogRecorder log;
    EXPECT_FALSE(CheckForUpdate(3, v, nullptr, &log));
    EXPECT_TRUE(Logged(log, "Download of")) << AllLogs(log);
}

TEST_F(UpdateServerTest, DownloadReportsBlocksAndLeavesNothingOnFailure) {
    std::string data(2500, 'q');
    // 7 has no common factor with 256, so the pattern runs through all byte values, zero and line
    // ends included; a text conversion on the way would change the data.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    server.put("download/f.bin", data);
    std::vector<uint32_t> ranges, positions;
    DownloadProgress progress;
    progress.range = [&](uint32_t b) { ranges.push_back(b); };
    progress.position = [&](uint32_t p) { positions.push_back(p); };
    std::string local = (scratch / "f.bin").string();
    LogRecorder log;
    ASSERT_TRUE(DownloadFile(server.url() + "download/f.bin", QString::fromStdString(local), &progress, nullptr, &log))
        << AllLogs(log);
    EXPECT_EQ(quendra::test::ReadFileBytes(local), data);
    // 2500 bytes: two whole blocks of 1024 and a rest of 452.
    EXPECT_EQ(ranges, std::vector<uint32_t>{2});
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.back(), 2u);

    struct Failure {
        std::string path;
        std::string marker;  // server behaviour file beside the resource
    } failures[] = {{"download/missing.bin", ""}, {"download/t.bin", ".truncate"}};
    server.put("download/t.bin", data);
    server.put("download/t.bin.truncate", "");
    for (const Failure& f : failures) {
        std::string out = (scratch / "out.bin").string();
        EXPECT_FALSE(DownloadFile(server.url() + QString::fromStdString(f.path), QString::fromStdString(out), nullptr,
                                  nullptr, &log));
        EXPECT_FALSE(fs::exists(out)) << f.path;
    }
    // A bound on the size refuses a longer resource.
    DownloadOptions small;
    small.maxBytes = 1000;
    std::string out = (scratch / "small.bin").string();
    EXPECT_FALSE(DownloadFile(server.url() + "download/f.bin", QString::fromStdString(out), nullptr, nullptr, &log, small));
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(UpdateServerTest, CancelStopsADownloadAndRemovesThePart) {
    server.put("download/slow.bin", std::string(200 * 1024, 'x'));  // about 4 s at the slow pace
    server.put("download/slow.bin.slow", "");
    // The worker thread writes lastBlock and reads cancel while this thread does the opposite,
    // hence the atomics. result is plain because it is read only after wait() has returned.
    std::atomic<uint32_t> cancel{0};
    std::atomic<uint32_t> lastBlock{0};
    DownloadProgress progress;
    progress.position = [&](uint32_t p) { lastBlock = p; };
    std::string local = (scratch / "slow.bin").string();
    bool result = true;
    QThread* worker = QThread::create([&] {
        result = DownloadFile(server.url() + "download/slow.bin", QString::fromStdString(local), &progress, &cancel, nullptr);
    });
    // The loop that follows waits for block 5, when the file is open and growing. It also ends
    // when the worker does, so a failed download cannot hang the test.
    worker->start();
    while (lastBlock.load() < 5 && !worker->isFinished()) QThread::msleep(10);
    EXPECT_TRUE(fs::exists(local));  // the part being written
    cancel = 1;
    // The thread must have ended before it is deleted and before the locals it captured by
    // reference go away. The false result then tells a cancelled download from one that ran to its
    // end within the wait.
    ASSERT_TRUE(worker->wait(5000));
    delete worker;
    EXPECT_FALSE(result);
    EXPECT_FALSE(fs::exists(local));
}

}  // namespace
}  // namespace quendra::update::test
