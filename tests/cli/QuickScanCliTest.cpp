// quendra quickscan and --quickscan over disks whose tables were wiped: the finds as JSON,
// then each file system's files listed and saved through -p after the scan.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "scan/QuickScanDisk.h"
#include "support/TestSupport.h"

using namespace quendra::test;
namespace fs = std::filesystem;

namespace {

// Keeps the records with origin code 8, in listing order. Other records of the device are dropped,
// so a position in the result is not a partition index; that is in the record's "index".
std::vector<nlohmann::json> Finds(const nlohmann::json& device) {
    std::vector<nlohmann::json> out;
    for (const auto& p : device["partitions"])
        if (p["originCode"] == 8) out.push_back(p);
    return out;
}

TEST(QuickScanCli, JsonListsEveryFindWithOrigin8) {
    const QuickScanDisk& disk = MbrQuickScanDisk();
    // Stops here if there is no wiped image to search.
    ASSERT_FALSE(disk.wiped.empty());
    RunResult r = quendra::test::Run({QuendraCli(), "quickscan", "--json", disk.wiped.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto doc = nlohmann::json::parse(r.out);
    ASSERT_EQ(doc["devices"].size(), 1u);
    auto finds = Finds(doc["devices"][0]);
    // Fatal because finds and disk.fs are walked in parallel below. Equal positions must match, so
    // the order of the finds is tested as well.
    ASSERT_EQ(finds.size(), disk.fs.size());
    for (size_t i = 0; i < finds.size(); ++i) {
        EXPECT_EQ(finds[i]["fileSystem"], disk.fs[i].fileSystem);
        EXPECT_EQ(finds[i]["start"], disk.fs[i].start);
        EXPECT_EQ(finds[i]["size"], disk.fs[i].size);
    }
    // Progress is looked for on stderr; stdout was parsed as JSON above and must stay free of it.
    EXPECT_NE(r.err.find("info Quick Scan: Quick scan: " + disk.wiped.string() + ",please wait..."), std::string::npos);
    EXPECT_NE(r.err.find("found Scan partition: 扫描分区: "), std::string::npos);
    EXPECT_NE(r.err.find("info Quick Scan: Quick scan: " + disk.wiped.string() + " completed"), std::string::npos);

    // The same finds through partitions --quickscan.
    RunResult listed = quendra::test::Run({QuendraCli(), "partitions", "--json", "--quickscan", disk.wiped.string()});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // Whole documents are compared, so the records that are not finds must agree too.
    EXPECT_EQ(nlohmann::json::parse(listed.out), doc);

    // Saved with --save-scan, the finds come back in another process through --scan-info.
    TempDir tmp;
    const std::string file = (tmp / "finds.qxscn").string();
    RunResult saved = quendra::test::Run({QuendraCli(), "quickscan", disk.wiped.string(), "--save-scan", file});
    ASSERT_EQ(saved.status, 0) << saved.err;
    // This run is not asked for a quick scan, so the origin 8 records it lists have to come from
    // the saved file.
    RunResult restored =
        quendra::test::Run({QuendraCli(), "partitions", "--json", disk.wiped.string(), "--scan-info", file});
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(Finds(nlohmann::json::parse(restored.out)["devices"][0]), finds);
    // The parent folders do not exist, so the result cannot be saved, and that alone must turn the
    // exit status into 1.
    RunResult refused = quendra::test::Run(
        {QuendraCli(), "quickscan", disk.wiped.string(), "--save-scan", (tmp / "no" / "such" / "dir").string()});
    EXPECT_EQ(refused.status, 1) << refused.err;
}

// Every file system of the wiped GPT disk is listed through ls --quickscan -p N.
TEST(QuickScanCli, FilesOfEveryFindAreListed) {
    const QuickScanDisk& disk = GptQuickScanDisk();
    ASSERT_FALSE(disk.wiped.empty());
    RunResult r = quendra::test::Run({QuendraCli(), "quickscan", "--json", disk.wiped.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto finds = Finds(nlohmann::json::parse(r.out)["devices"][0]);
    ASSERT_EQ(finds.size(), disk.fs.size());
    for (size_t i = 0; i < finds.size(); ++i) {
        SCOPED_TRACE(disk.fs[i].what);
        // The index is taken from the JSON, not from i, because other records may precede the
        // finds. The ls run scans again in its own process and must number the partitions in the
        // same way.
        std::string index = std::to_string(finds[i]["index"].get<int>());
        RunResult ls = quendra::test::Run({QuendraCli(), "ls", "--json", "--quickscan", disk.wiped.string(), "-p", index});
        ASSERT_EQ(ls.status, 0) << ls.err;
        auto doc = nlohmann::json::parse(ls.out);
        EXPECT_EQ(doc["partition"]["start"], disk.fs[i].start);
        bool seen = false;
        // One known file for each file system is enough to show that its tree was read; other
        // entries are allowed.
        for (const auto& e : doc["entries"]) seen = seen || e["path"] == disk.fs[i].file;
        EXPECT_TRUE(seen) << disk.fs[i].file << " not listed";
    }
}

TEST(QuickScanCli, SaveAfterQuickScanRecoversFromAWipedTable) {
    const QuickScanDisk& disk = MbrQuickScanDisk();
    ASSERT_FALSE(disk.wiped.empty());
    TempDir out;
    // The wiped MBR disk lists one Unknown record; the first find is index 1.
    RunResult save = quendra::test::Run({QuendraCli(), "save", disk.wiped.string(), "--quickscan", "-p", "1", "--out",
                          out.path().string(), "Root/hello.txt"});
    ASSERT_EQ(save.status, 0) << save.err;
    // The file is saved by its bare name, and the contents are compared in full.
    EXPECT_EQ(ReadFileBytes(out / "hello.txt"), "hello from a lost partition\n");
}

// The same disk striped over two members of a RAID 0: the array is searched like a disk.
TEST(QuickScanCli, VirtualRaidIsSearchedLikeADisk) {
    const QuickScanDisk& disk = MbrQuickScanDisk();
    ASSERT_FALSE(disk.wiped.empty());
    const std::string bytes = ReadFileBytes(disk.wiped);
    constexpr size_t kBlock = 64 * 1024;
    // The size must be a multiple of two blocks, 128 KiB, so that both members come out equally
    // long.
    ASSERT_EQ(bytes.size() % (2 * kBlock), 0u);
    std::string members[2];
    // Deals the blocks out in turn: at = 196608 is block 3, and 3 % 2 puts it in member 1. The
    // --block value and the order of the --member options below must repeat this layout.
    for (size_t at = 0; at < bytes.size(); at += kBlock) members[at / kBlock % 2] += bytes.substr(at, kBlock);
    TempDir dir;
    WriteFileBytes(dir / "m0.img", members[0]);
    WriteFileBytes(dir / "m1.img", members[1]);
    RunResult r = quendra::test::Run({QuendraCli(), "quickscan", "--json", "--raid-type", "0", "--block", "64K",
                                      "--member", (dir / "m0.img").string(), "--member", (dir / "m1.img").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto finds = Finds(nlohmann::json::parse(r.out)["devices"][0]);
    ASSERT_EQ(finds.size(), disk.fs.size());
    for (size_t i = 0; i < finds.size(); ++i) {
        EXPECT_EQ(finds[i]["fileSystem"], disk.fs[i].fileSystem);
        // Starts are offsets in the assembled array, so they equal those of the single disk.
        EXPECT_EQ(finds[i]["start"], disk.fs[i].start);
        EXPECT_EQ(finds[i]["size"], disk.fs[i].size);
    }
}

TEST(QuickScanCli, PartitionIndexOutOfRangeIsAUsageError) {
    const QuickScanDisk& disk = MbrQuickScanDisk();
    ASSERT_FALSE(disk.intact.empty());
    // With 3 partitions the valid indices are 0 to 2. The index can be judged only once the
    // device's partitions are known, yet it still counts as a usage error with status 2.
    RunResult r = quendra::test::Run({QuendraCli(), "quickscan", disk.intact.string(), "-p", "7"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("-p 7: the device has 3 partition(s)"), std::string::npos) << r.err;
}

}  // namespace
