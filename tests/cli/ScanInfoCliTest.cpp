// --scan-info and --save-scan end to end: scan results saved in one process come back in the
// next, and a restored partition analyses to the same tree as the one it was copied from.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli/DeviceOptions.h"
#include "scan/ScanInfoFile.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fsys = std::filesystem;

// Builds one small ext4 image for the whole suite and lets the tests share it through static
// members. SaveCopies makes a scan file directly through the library, without running a scan: it
// detects the device, appends two renamed copies of its partition and saves the record. The tests
// then hand that file to the CLI in separate processes and compare what comes back with the
// original partition. Each test uses its own file names, because the folder outlives a single
// test.
class ScanInfoCli : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new TempDir;
        fsys::create_directories(*s_dir / "src" / "docs");
        WriteFileBytes(*s_dir / "src" / "hello.txt", "hello\n");
        WriteFileBytes(*s_dir / "src" / "docs" / "notes.txt", std::string(5000, 'n'));
        s_image = (*s_dir / "ext4.img").string();
        MustRun({"truncate", "-s", "8M", s_image});
        MustRun({"mke2fs", "-q", "-F", "-t", "ext4", "-b", "1024", "-L", "data", "-d", (*s_dir / "src").string(),
                 s_image});
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    static RunResult Quendra(std::vector<std::string> args) {
        // The vector is taken by value, so putting the program first does not change the caller's
        // list.
        args.insert(args.begin(), QuendraCli());
        return test::Run(args);
    }
    // The image's table partition, with a scanned copy and a quick-scan find of it, saved.
    static std::string SaveCopies(const std::string& name) {
        DeviceRecord device;
        EXPECT_EQ(cli::DeviceFromPath(s_image, device, nullptr), cli::DeviceStatus::Ok);
        EXPECT_EQ(device.partitions.size(), 1u);
        // A separate object, not a reference into the vector, so it stays valid when the appends
        // below move the elements. It is used twice with only name and origin code changed, so
        // both saved partitions describe the same area as the original and must give the same
        // tree.
        PartitionRecord copy = device.partitions.at(0);
        copy.name = "Partition1";
        copy.originCode = 1;
        device.partitions.push_back(copy);
        copy.name = "Partition2";
        copy.originCode = 8;
        device.partitions.push_back(copy);
        // Gives the scan results some content, so the later comparison of two scan records is not
        // between empty ones.
        device.scan.extInodeRuns[4096] = 8;
        std::string file = (*s_dir / name).string();
        EXPECT_TRUE(SaveScanInformation(device, file, nullptr));
        return file;
    }
    static nlohmann::json Entries(const RunResult& r) {
        // Invalid JSON throws here, so callers check the exit status first.
        auto doc = nlohmann::json::parse(r.out);
        return doc["entries"];
    }

    // A pointer, so that the folder is created and released with the suite and not with the
    // program's static objects.
    static TempDir* s_dir;
    static std::string s_image;
};

TempDir* ScanInfoCli::s_dir = nullptr;
std::string ScanInfoCli::s_image;

TEST_F(ScanInfoCli, RestoredPartitionsAreListedAndAnalysedLikeTheOriginal) {
    ASSERT_TRUE(RequireTool("mke2fs"));
    std::string file = SaveCopies("copies.qxscn");

    RunResult parts = Quendra({"partitions", "--json", s_image, "--scan-info", file});
    ASSERT_EQ(parts.status, 0) << parts.err;
    auto listed = nlohmann::json::parse(parts.out)["devices"][0]["partitions"];
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["originCode"], 0);
    EXPECT_EQ(listed[1]["originCode"], 1);
    EXPECT_EQ(listed[2]["originCode"], 8);
    EXPECT_EQ(listed[1]["name"], "Partition1");
    EXPECT_EQ(listed[1]["start"], listed[0]["start"]);
    EXPECT_NE(parts.err.find("Open scan information: " + s_image + " completed"), std::string::npos) << parts.err;

    RunResult original = Quendra({"ls", "--json", s_image, "-p", "0"});
    ASSERT_EQ(original.status, 0) << original.err;
    // Both copies must list exactly what partition 0 lists, whatever their origin code; the trace
    // names the index that failed.
    for (const char* index : {"1", "2"}) {
        SCOPED_TRACE(index);
        RunResult restored = Quendra({"ls", "--json", s_image, "--scan-info", file, "-p", index});
        ASSERT_EQ(restored.status, 0) << restored.err;
        EXPECT_EQ(Entries(restored), Entries(original));
    }
    RunResult cat = Quendra({"cat", s_image, "--scan-info", file, "-p", "1", "Root/hello.txt"});
    EXPECT_EQ(cat.status, 0) << cat.err;
    EXPECT_EQ(cat.out, "hello\n");
    // Without the file the copies are not there.
    EXPECT_EQ(Quendra({"ls", s_image, "-p", "1"}).status, 2);
}

TEST_F(ScanInfoCli, SaveScanWritesWhatWasOpenedAndFailuresEndTheCommand) {
    ASSERT_TRUE(RequireTool("mke2fs"));
    std::string file = SaveCopies("in.qxscn");
    std::string again = (*s_dir / "again.qxscn").string();
    RunResult copy = Quendra({"partitions", s_image, "--scan-info", file, "--save-scan", again});
    ASSERT_EQ(copy.status, 0) << copy.err;
    // Both records begin without partitions or scan results, so what is compared below was read
    // from the two files.
    DeviceRecord a, b;
    a.path = b.path = s_image;
    ASSERT_TRUE(OpenScanInformation(a, file, nullptr));
    ASSERT_TRUE(OpenScanInformation(b, again, nullptr));
    EXPECT_EQ(a.partitions, b.partitions);
    EXPECT_EQ(a.scan, b.scan);

    // A cut file: the error names the file and the command fails.
    std::string bytes = ReadFileBytes(file);
    std::string cut = (*s_dir / "cut.qxscn").string();
    // Drops the last ten bytes and leaves the beginning intact, so the file still starts like a
    // valid one. The file must be at least ten bytes long, or the subtraction would wrap around.
    WriteFileBytes(cut, bytes.substr(0, bytes.size() - 10));
    RunResult broken = Quendra({"ls", s_image, "--scan-info", cut, "-p", "0"});
    EXPECT_EQ(broken.status, 1);
    // The Chinese text says that opening or creating the device failed; the path after it is that
    // of the scan file, not of the image.
    EXPECT_NE(broken.err.find("打开/创建设备失败:" + cut), std::string::npos) << broken.err;
    RunResult missing = Quendra({"stat", s_image, "--scan-info", (*s_dir / "none").string(), "-p", "0"});
    // A scan file that cannot be opened is a failure of the run, status 1, unlike the wrong
    // argument combination below, status 2.
    EXPECT_EQ(missing.status, 1);
    // One file belongs to one device.
    EXPECT_EQ(Quendra({"partitions", s_image, s_image, "--scan-info", file}).status, 2);
}

}  // namespace
}  // namespace quendra::test
