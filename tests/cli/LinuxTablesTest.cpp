// Partition tables and whole-disk file systems as Linux tools make them: a GPT with more than
// 128 entries, a damaged primary GPT, a partition past the device's end, a device without a
// table, NTFS on a whole disk and Linux JFS, through `quendra partitions`.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fsys = std::filesystem;

// The 64-bit type matters because products such as 20 * kMiB are compared with byte offsets from
// the JSON.
constexpr uint64_t kMiB = 1 << 20;

// An 8 MiB Ext4 file system written into the image at byte offset.
bool PutExt4(const fsys::path& image, uint64_t offset, const std::string& label) {
    // The file system is built in a side file, then copied into the image. dd's seek counts 1 MiB
    // blocks, so offset must be a multiple of kMiB: 20 MiB gives seek=20, while 1.5 MiB would
    // round down to 1. Without conv=notrunc, dd would cut the image at the start of the copy, and
    // the backup GPT at its end would be lost.
    fsys::path fs = image.string() + ".ext4";
    return MustRun({"mke2fs", "-q", "-F", "-t", "ext4", "-L", label, fs.string(), "8M"}) &&
           MustRun({"dd", "if=" + fs.string(), "of=" + image.string(), "bs=1M", "seek=" + std::to_string(offset / kMiB),
                    "conv=notrunc", "status=none"});
}

// Sector and count are in units of 512 bytes. As in PutExt4, notrunc keeps the rest of the image
// in place.
bool Zero(const fsys::path& image, uint64_t sector, uint64_t count) {
    return MustRun({"dd", "if=/dev/zero", "of=" + image.string(), "bs=512", "seek=" + std::to_string(sector),
                    "count=" + std::to_string(count), "conv=notrunc", "status=none"});
}

struct Listed {
    std::string fileSystem;
    // Byte offset on the device, not a sector number: sgdisk's sector 2048 appears here as 1 MiB.
    uint64_t start;
    std::string label;
};

struct Case {
    const char* name;
    // Builds the image at the given path. A false result means that a tool failed, and the test
    // stops before it runs quendra.
    std::function<bool(const fsys::path&)> make;
    // Expected partitionScheme code: 2 in the rows that hold a GPT, 3 in the rows without a table.
    // The value 3 also switches on the check of the text output.
    uint64_t scheme;
    std::vector<Listed> partitions;
    // Text that must appear on stderr; when left empty, stderr is not checked.
    std::string errContains = {};
};
// GoogleTest finds this overload by argument lookup and prints the name instead of a dump of the
// struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The image gets its full size before sgdisk runs, because the backup GPT goes to the end of the
// disk. The caller's partitions must start at sectors 2048 and 40960, since 2048 * 512 is 1 MiB
// and 40960 * 512 is 20 MiB, where the two file systems are written. The 8 MiB of each file system
// fill an 8 MiB partition exactly.
bool Gpt(const fsys::path& img, const std::vector<std::string>& sgdiskArgs) {
    std::vector<std::string> argv = {"sgdisk"};
    argv.insert(argv.end(), sgdiskArgs.begin(), sgdiskArgs.end());
    argv.push_back(img.string());
    return MustRun({"truncate", "-s", "64M", img.string()}) && MustRun(argv) &&
           MustRun({"sgdisk", "-v", img.string()}) && PutExt4(img, 1 * kMiB, "first") && PutExt4(img, 20 * kMiB, "second");
}

const Case kCases[] = {
    {"gpt_256_entries",
     [](const fsys::path& img) {
         // Entry 200 lies beyond the 128 a classic table holds.
         return Gpt(img, {"-o", "--resize-table=256", "-n", "1:2048:+8M", "-n", "200:40960:+8M"});
     },
     2, {{"Ext4", 1 * kMiB, "first"}, {"Ext4", 20 * kMiB, "second"}}},
    {"gpt_primary_header_lost",
     [](const fsys::path& img) {
         // Sector 1 holds the primary GPT header. Its entries from sector 2 on and the backup at
         // the end of the disk stay whole, so both partitions can still be found.
         return Gpt(img, {"-o", "-n", "1:2048:+8M", "-n", "2:40960:+8M"}) && Zero(img, 1, 1);
     },
     2, {{"Ext4", 1 * kMiB, "first"}, {"Ext4", 20 * kMiB, "second"}}},
    {"gpt_primary_entries_lost",
     [](const fsys::path& img) {
         // The classic table has 128 entries of 128 bytes, 16384 bytes or 32 sectors, in sectors 2
         // to 33. The primary header survives, but its checksum of the entries no longer matches
         // them.
         return Gpt(img, {"-o", "-n", "1:2048:+8M", "-n", "2:40960:+8M"}) && Zero(img, 2, 32);
     },
     2, {{"Ext4", 1 * kMiB, "first"}, {"Ext4", 20 * kMiB, "second"}}},
    {"partition_past_the_end",
     [](const fsys::path& img) {
         // An end of 0 lets sgdisk take the last usable sector, so the partition reaches almost to
         // 64 MiB. The image is cut to 16 MiB last: the file system from 1 to 9 MiB stays whole,
         // while the partition's end and the backup GPT are gone.
         return MustRun({"truncate", "-s", "64M", img.string()}) &&
                MustRun({"sgdisk", "-o", "-n", "1:2048:0", img.string()}) && PutExt4(img, 1 * kMiB, "cut") &&
                MustRun({"truncate", "-s", "16M", img.string()});
     },
     2, {{"Ext4", 1 * kMiB, "cut"}}, "extends past the end of the device"},
    {"no_table",
     [](const fsys::path& img) { return MustRun({"truncate", "-s", "16M", img.string()}); },
     3, {{"Unknown", 0, ""}}},
    {"ntfs_whole_disk",
     [](const fsys::path& img) {
         // The volume is made directly on the image, so it starts at byte 0. -F is needed because
         // the target is a regular file, and -Q skips the zeroing of the clusters.
         return MustRun({"truncate", "-s", "16M", img.string()}) &&
                MustRun({"mkntfs", "-q", "-F", "-Q", "-L", "NtfsLabel", img.string()});
     },
     3, {{"NTFS", 0, "NtfsLabel"}}},
    {"jfs",
     [](const fsys::path& img) {
         return MustRun({"truncate", "-s", "32M", img.string()}) &&
                MustRun({"mkfs.jfs", "-q", "-L", "JfsLabel", img.string()});
     },
     3, {{"JFS", 0, "JfsLabel"}}},
};

class LinuxTables : public ::testing::TestWithParam<Case> {};

TEST_P(LinuxTables, PartitionsListsWhatTheToolsMade) {
    const Case& c = GetParam();
    TempDir tmp;
    fsys::path img = tmp / "disk.img";
    // Evaluated before quendra runs, so a failing tool shows up here and not as a wrong listing.
    ASSERT_TRUE(c.make(img));
    RunResult r = test::Run({QuendraCli(), "partitions", "--json", img.string()});
    // Success is expected for the damaged and cut tables too: these are reported, but do not fail
    // the command.
    ASSERT_EQ(r.status, 0) << r.err;
    auto dev = nlohmann::json::parse(r.out)["devices"][0];
    EXPECT_EQ(dev["partitionScheme"], c.scheme);
    // A fatal check, because the loop below indexes both lists by the same i.
    ASSERT_EQ(dev["partitions"].size(), c.partitions.size()) << r.out;
    for (size_t i = 0; i < c.partitions.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& p = dev["partitions"][i];
        EXPECT_EQ(p["fileSystem"], c.partitions[i].fileSystem);
        EXPECT_EQ(p["start"], c.partitions[i].start);
        EXPECT_EQ(p["label"], c.partitions[i].label);
    }
    if (!c.errContains.empty()) { EXPECT_NE(r.err.find(c.errContains), std::string::npos) << r.err; }
    // The second run leaves out --json to check the wording of the text output.
    RunResult text = test::Run({QuendraCli(), "partitions", img.string()});
    if (c.scheme == 3) { EXPECT_NE(text.out.find("no partition table"), std::string::npos) << text.out; }
    // A GPT disk has a protective MBR in sector 0, and a disk without a table has none to report,
    // so the word must not appear for any of the cases.
    EXPECT_EQ(text.out.find("MBR"), std::string::npos) << text.out;
}

// The whole-disk file systems with their own geometry.
TEST(LinuxTables, JfsAndNtfsGeometry) {
    TempDir tmp;
    fsys::path jfs = tmp / "jfs.img", ntfs = tmp / "ntfs.img";
    ASSERT_TRUE(MustRun({"truncate", "-s", "32M", jfs.string()}));
    ASSERT_TRUE(MustRun({"mkfs.jfs", "-q", "-L", "J", jfs.string()}));
    ASSERT_TRUE(MustRun({"truncate", "-s", "16M", ntfs.string()}));
    // The cluster size of 2048 differs from the 4096 expected of the JFS image, so one fixed block
    // size could not satisfy both checks.
    ASSERT_TRUE(MustRun({"mkntfs", "-q", "-F", "-Q", "-c", "2048", ntfs.string()}));
    // Both images go into one call; the devices are read back in the order of the arguments.
    RunResult r = test::Run({QuendraCli(), "partitions", "--json", jfs.string(), ntfs.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto doc = nlohmann::json::parse(r.out);
    auto j = doc["devices"][0]["partitions"][0];
    EXPECT_EQ(j["blockSize"], 4096);
    EXPECT_EQ(j["sectorSize"], 512);
    // The JFS size is checked as a range, above 30 MiB and at most the 32 MiB of the image, rather
    // than as an exact number.
    EXPECT_GT(j["size"].get<uint64_t>(), 30 * kMiB);
    EXPECT_LE(j["size"].get<uint64_t>(), 32 * kMiB);
    auto n = doc["devices"][1]["partitions"][0];
    EXPECT_EQ(n["blockSize"], 2048);
    EXPECT_EQ(n["size"].get<uint64_t>(), 16 * kMiB - 512);  // the last sector keeps the backup boot sector
}

// The case name becomes the last part of the test name, as in
// Table/LinuxTables.PartitionsListsWhatTheToolsMade/jfs, so names must be unique and made of
// letters, digits and underscores. The Table prefix also keeps these tests in another suite than
// the plain TEST above.
INSTANTIATE_TEST_SUITE_P(Table, LinuxTables, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quendra::test
