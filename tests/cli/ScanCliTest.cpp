// quendra scan: what each map gained and the partition list after the scan, its usage errors,
// and carving during the scan.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "fs/ExtImage.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fs = std::filesystem;

// Builds small images in a temporary folder and runs the scan command on them as a separate
// process, judging it by exit status, output and error text. The scanned copy is appended after
// the table partition as index 1, and the carving results follow as index 2; later commands
// address them by those numbers. A scan file written with --save-scan carries the results to the
// next process, which opens it with --scan-info. Commands with wrong arguments end with status 2,
// runs that fail in their work with 1.
TEST(ScanCli, JsonTextAndUsage) {
    TempDir tmp;
    fs::create_directories(tmp / "src/d");
    WriteRandom(tmp / "src/d/a.bin", 50000, 7);
    const fs::path image = tmp / "e.img";
    ASSERT_TRUE(MakeExtImage(image, tmp / "src", {"-t", "ext4", "-b", "4096"}, 16384));
    const std::string q = QuendraCli();

    RunResult r = test::Run({q, "scan", "--json", image.string(), "-p", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto doc = nlohmann::json::parse(r.out);
    EXPECT_GT(doc["found"]["extInodeRuns"].get<uint64_t>(), 0u);
    EXPECT_GE(doc["found"]["extDirBlocks"].get<uint64_t>(), 3u);  // root, lost+found, d
    // An ext4 image without --carve must leave these counters at exactly zero, so a false match by
    // another file system's search shows up here.
    for (const char* k : {"reiserLeafBlocks", "xfsInodeRuns", "xfsDirBlocks", "carvingHits"})
        EXPECT_EQ(doc["found"][k].get<uint64_t>(), 0u) << k;
    ASSERT_EQ(doc["partitions"].size(), 2u);
    EXPECT_EQ(doc["partitions"][1]["originCode"], 1);
    EXPECT_EQ(doc["partitions"][1]["name"], "Partition1");
    EXPECT_EQ(doc["partitions"][1]["index"], 1);
    // The copy covers the same place on the device as its source; the origin code and name tell
    // them apart.
    EXPECT_EQ(doc["partitions"][1]["start"], doc["partitions"][0]["start"]);
    EXPECT_NE(r.err.find("info Scan Partition: Scan: " + image.string() + ",please wait..."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("info Mount Partition: Mount: " + image.string() + " completed"), std::string::npos) << r.err;

    RunResult text = test::Run({q, "scan", image.string(), "-p", "0"});
    ASSERT_EQ(text.status, 0) << text.err;
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(text.out.rfind("found: extInodeRuns ", 0), 0u) << text.out;

    // Carving during the scan adds the pseudo partition after the copy.
    RunResult carve = test::Run({q, "scan", "--json", image.string(), "-p", "0", "--carve", "PNG,JPG"});
    ASSERT_EQ(carve.status, 0) << carve.err;
    auto carved = nlohmann::json::parse(carve.out);
    ASSERT_EQ(carved["partitions"].size(), 3u);
    EXPECT_EQ(carved["partitions"][2]["fileSystem"], "FILETYPE");
    EXPECT_EQ(carved["partitions"][2]["originCode"], 16);

    // Saved at the end of the scan, the copy comes back in another process and analyses to the
    // same tree as the scanned copy of this one.
    const std::string info = (tmp / "scan.qxscn").string();
    // Three runs follow: one saves the scan, one lists copy 1 from the file without scanning, and
    // one scans again and lists the result. Only the entries of the two listings are compared.
    RunResult saved = test::Run({q, "scan", image.string(), "-p", "0", "--save-scan", info});
    ASSERT_EQ(saved.status, 0) << saved.err;
    RunResult restored = test::Run({q, "ls", "--json", image.string(), "--scan-info", info, "-p", "1"});
    ASSERT_EQ(restored.status, 0) << restored.err;
    RunResult scanned = test::Run({q, "ls", "--json", image.string(), "-p", "0", "--scan"});
    ASSERT_EQ(scanned.status, 0) << scanned.err;
    EXPECT_EQ(nlohmann::json::parse(restored.out)["entries"], nlohmann::json::parse(scanned.out)["entries"]);
    EXPECT_EQ(test::Run({q, "scan", image.string(), "-p", "0", "--save-scan", (tmp / "no/dir/f").string()}).status, 1);

    // One wrong command line: its arguments after the program name, the exit status, and a piece
    // of text that must occur somewhere in the error output.
    struct Usage {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const Usage usages[] = {
        {{"scan", image.string()}, 2, "-p INDEX is required"},
        {{"scan", image.string(), "-p", "7"}, 2, "the device has 1 partition(s)"},
        {{"scan", image.string(), "-p", "0", "--carve", "NOPE"}, 2, "unknown file type 'NOPE'"},
        {{"scan", image.string(), "-p", "0", "--carve", "PNG", "--carve-all"}, 2, "not both"},
        {{"ls", image.string(), "-p", "0", "--carve", "PNG"}, 2, "go with --scan"},
        {{"scan", image.string(), "-p", "0", "--exact"}, 2, "--exact goes with --carve"},
    };
    for (const Usage& u : usages) {
        std::vector<std::string> argv = {q};
        argv.insert(argv.end(), u.args.begin(), u.args.end());
        RunResult e = test::Run(argv);
        EXPECT_EQ(e.status, u.status) << u.says << "\n" << e.err;
        EXPECT_NE(e.err.find(u.says), std::string::npos) << e.err;
    }
}

// Carving during a scan with --exact ends the hits as standalone carving does: a picture whose
// header fails validation is no hit, a real one is saved byte for byte from the saved scan.
TEST(ScanCli, CarvingDuringTheScanWithExactEnds) {
    if (!RequireTool("convert")) return;
    TempDir tmp;
    fs::create_directories(tmp / "src");
    const fs::path png = tmp / "src/pic.png";
    ASSERT_TRUE(MustRun({"convert", "-size", "120x90", "plasma:fractal", "-seed", "3", png.string()}));
    // The explicit length 16 keeps the zero bytes that would otherwise end the literal: 8 bytes of
    // PNG signature, 4 of chunk length (13) and 4 of chunk type. Then come 13 header bytes and
    // "bad!" where the checksum belongs, 33 bytes before the padding. The signature matches, the
    // header check does not.
    std::string fake = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + std::string(13, '\1') + "bad!";
    fake.resize(20000, 'x');
    WriteFileBytes(tmp / "src/fake.bin", fake);
    const fs::path image = tmp / "e.img";
    ASSERT_TRUE(MakeExtImage(image, tmp / "src", {"-t", "ext4", "-b", "4096"}, 16384));
    const std::string q = QuendraCli();

    // Scans with PNG carving plus the extra arguments and returns the hit count. A failed run
    // returns 0, which neither caller expects, so it cannot pass unnoticed.
    auto hits = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> argv{q, "scan", "--json", image.string(), "-p", "0", "--carve", "PNG"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        RunResult r = test::Run(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.status == 0 ? nlohmann::json::parse(r.out)["found"]["carvingHits"].get<uint64_t>() : 0;
    };
    // Without --exact both the real picture and the fake one count; with it only the real one
    // stays.
    EXPECT_EQ(hits({}), 2u);
    const std::string info = (tmp / "carved.qxscn").string();
    EXPECT_EQ(hits({"--exact", "--save-scan", info}), 1u);

    const fs::path out = tmp / "out";
    // Index 2 is the carving partition, after the table partition and its scanned copy. It exists
    // here only because the scan file is opened.
    RunResult saved = test::Run({q, "save", image.string(), "--scan-info", info, "-p", "2", "--out", out.string()});
    ASSERT_EQ(saved.status, 0) << saved.err;
    std::vector<fs::path> files;
    // Searches the whole output tree, so the test does not depend on the folder or name given to a
    // carved file.
    for (const auto& e : fs::recursive_directory_iterator(out))
        if (e.is_regular_file()) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ReadFileBytes(files[0]), ReadFileBytes(png));
}

TEST(ScanCli, NonLinuxPartitionIsRefused) {
    if (!RequireTool("mkfs.vfat")) return;
    TempDir tmp;
    const fs::path image = tmp / "fat.img";
    ASSERT_TRUE(MustRun({"truncate", "-s", "8M", image.string()}));
    ASSERT_TRUE(MustRun({"mkfs.vfat", image.string()}));
    RunResult r = test::Run({QuendraCli(), "scan", image.string(), "-p", "0"});
    // The arguments are valid and the scan itself is refused, hence 1 and not the usage status 2.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("warning: The file system is not correct"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace quendra::test
