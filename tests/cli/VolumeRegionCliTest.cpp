// Logical volumes, regions and the hex dump on real images: an Ext4 split into two pieces (of one
// disk, or of two images) comes back file for file through --volume; a file system whose table
// entry is gone comes back through a region; hexdump prints the bytes at their positions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fmt/format.h>
#include <sstream>

#include "fs/robust/RobustSupport.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Writes bytes into a file at an offset, growing it as needed.
void Place(const fs::path& file, uint64_t offset, const std::string& bytes) {
    std::string content = fs::exists(file) ? ReadFileBytes(file) : std::string();
    if (content.size() < offset + bytes.size()) content.resize(offset + bytes.size(), '\x5A');
    content.replace(offset, bytes.size(), bytes);
    WriteFileBytes(file, content);
}

void ExpectTreeSaved(const std::map<std::string, std::string>& files, const fs::path& root) {
    std::map<std::string, std::string> saved = ReadTree(root);
    for (const auto& [path, content] : files) {
        auto it = saved.find(path);
        ASSERT_NE(it, saved.end()) << path << " was not saved";
        EXPECT_TRUE(it->second == content) << path << " differs";
    }
}

class VolumeRegionCli : public ::testing::Test {
protected:
    void SetUp() override {
        files = MakeSourceTree(dir / "tree");
        ASSERT_TRUE(MakeExtSource(dir / "fs.img", dir / "tree", 4096));
        fsBytes = ReadFileBytes(dir / "fs.img");
    }
    TempDir dir;
    std::map<std::string, std::string> files;
    std::string fsBytes;
    const std::string q = QuendraCli();
};

// One Ext4 cut in two at a sector inside a block, the pieces placed apart on one disk or on two
// images with other bytes around them.
TEST_F(VolumeRegionCli, AnExt4SplitOverTwoPiecesIsSavedByteForByte) {
    const uint64_t cut = 7 * 1048576 + 1536;
    const std::string first = fsBytes.substr(0, cut), second = fsBytes.substr(cut);
    const fs::path disk = dir / "disk.img", a = dir / "a.img", b = dir / "b.img";
    Place(disk, 20 << 20, second);
    Place(disk, 3 << 20, first);
    Place(a, 4096, first);
    Place(a, 4096 + first.size(), std::string(8192, '\x77'));
    Place(b, 0, second);
    Place(b, second.size(), std::string(512, '\x66'));
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
    } cases[] = {
        {"two pieces of one disk",
         {fmt::format("{}:{}:{}", disk.string(), 3 << 20, first.size()),
          fmt::format("{}:{}:{}", disk.string(), 20 << 20, second.size())}},
        {"two images", {fmt::format("{}:4096:{}", a.string(), first.size()), fmt::format("{}:0:{}", b.string(), second.size())}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> device;
        for (const auto& p : c.pieces) device.insert(device.end(), {"--volume", p});
        std::vector<std::string> argv = {q, "partitions", "--json"};
        argv.insert(argv.end(), device.begin(), device.end());
        RunResult listed = test::Run(argv);
        ASSERT_EQ(listed.status, 0) << listed.err;
        auto doc = nlohmann::json::parse(listed.out);
        const auto& volume = doc["devices"][0];
        EXPECT_EQ(volume["kind"], "LogicalVolume");
        EXPECT_EQ(volume["size"], fsBytes.size());
        ASSERT_EQ(volume["partitions"].size(), 1u);
        EXPECT_EQ(volume["partitions"][0]["fileSystem"], "Ext4");

        const fs::path out = dir / (std::string(c.name) + ".saved");
        argv = {q, "save", "-p", "0", "--out", out.string()};
        argv.insert(argv.end(), device.begin(), device.end());
        RunResult saved = test::Run(argv);
        ASSERT_EQ(saved.status, 0) << saved.err;
        ExpectTreeSaved(files, out / "Root");
    }
}

// A disk whose partition table was wiped: the region at the file system's first byte lists,
// counts, shows and saves every file, and partitions --json shows it beside the rest.
TEST_F(VolumeRegionCli, ARegionOnADiskWithoutItsTableRecoversTheFileSystem) {
    const fs::path disk = dir / "wiped.img";
    const uint64_t start = 1048576, deviceSize = 40 << 20;
    ASSERT_TRUE(RequireTool("sfdisk"));
    ASSERT_TRUE(MustRun({"truncate", "-s", std::to_string(deviceSize), disk.string()}));
    ASSERT_TRUE(MustRun({"sh", "-c", "printf 'start=2048,type=83\\n' | sfdisk -q \"$0\"", disk.string()}));
    Place(disk, start, fsBytes);
    Place(disk, 0, std::string(512, '\0'));  // the table is gone

    RunResult before = test::Run({q, "partitions", "--json", disk.string()});
    ASSERT_EQ(before.status, 0) << before.err;
    const auto beforeDoc = nlohmann::json::parse(before.out);
    const size_t listed = beforeDoc["devices"][0]["partitions"].size();
    for (const auto& p : beforeDoc["devices"][0]["partitions"]) EXPECT_NE(p["fileSystem"], "Ext4");

    const std::string name = fmt::format("Region{} On {}", listed + 1, disk.string());
    RunResult region = test::Run({q, "region", disk.string(), "--start", std::to_string(start), "--size",
                            std::to_string(30 << 20), "--json"});
    ASSERT_EQ(region.status, 0) << region.err;
    const auto regionDoc = nlohmann::json::parse(region.out);
    const auto& r = regionDoc["region"];
    EXPECT_EQ(r["name"], name);
    EXPECT_EQ(r["label"], "Region");
    EXPECT_EQ(r["fileSystem"], "Ext4");
    EXPECT_EQ(r["originCode"], 0);
    EXPECT_EQ(r["start"], start);
    EXPECT_EQ(r["size"], fsBytes.size());  // the file system's own size
    EXPECT_EQ(r["index"], listed);

    const std::string range = fmt::format("{}:{}", start, 30 << 20);
    RunResult parts = test::Run({q, "partitions", "--json", disk.string(), "--region", range});
    ASSERT_EQ(parts.status, 0) << parts.err;
    const auto partsDoc = nlohmann::json::parse(parts.out);
    const auto& partitions = partsDoc["devices"][0]["partitions"];
    ASSERT_EQ(partitions.size(), listed + 1);
    EXPECT_EQ(partitions[listed], r);

    // -p may be left out: the one region is meant.
    RunResult ls = test::Run({q, "ls", "--json", disk.string(), "--region", range});
    ASSERT_EQ(ls.status, 0) << ls.err;
    std::set<std::string> paths;
    const auto lsDoc = nlohmann::json::parse(ls.out);
    for (const auto& e : lsDoc["entries"]) paths.insert(e["path"].get<std::string>());
    for (const auto& [path, content] : files) EXPECT_TRUE(paths.count("Root/" + path)) << path;
    RunResult cat = test::Run({q, "cat", disk.string(), "--region", range, "-p", std::to_string(listed), "Root/big/one.bin"});
    ASSERT_EQ(cat.status, 0) << cat.err;
    EXPECT_TRUE(cat.out == files.at("big/one.bin"));
    RunResult stat = test::Run({q, "stat", disk.string(), "--region", range, "Root"});
    EXPECT_EQ(stat.status, 0) << stat.err;
    const fs::path out = dir / "saved";
    RunResult save = test::Run({q, "save", disk.string(), "--region", range, "--out", out.string()});
    ASSERT_EQ(save.status, 0) << save.err;
    ExpectTreeSaved(files, out / "Root");
}

TEST_F(VolumeRegionCli, RegionRangesTheDialogRefusesAreUsageErrors) {
    const fs::path image = dir / "fs.img";
    const uint64_t size = fsBytes.size();
    struct Case {
        uint64_t start, length;
        int status;
    } cases[] = {
        {0, size, 2},          // ends exactly at the end of the device
        {0, size - 1, 0},      // one byte less is a region
        {0, 0, 2},             // empty
        {size, 1, 2},          // starts at the end
        {4096, UINT64_MAX, 2}, // wraps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}+{}", c.start, c.length));
        RunResult r = test::Run({q, "region", image.string(), "--start", std::to_string(c.start), "--size",
                           std::to_string(c.length)});
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 2) EXPECT_TRUE(Has(r.err, "parameter error!")) << r.err;
        else EXPECT_TRUE(Has(r.out, "Region2 On " + image.string())) << r.out;
    }
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{q, "region", image.string(), "--start", "0"},
          {q, "region", image.string(), "--start", "-1", "--size", "4096"},
          {q, "ls", image.string(), "--region", "4096"},
          {q, "ls", image.string(), "--region", "0:4096", "--region", "0:8192"}}) {  // two regions: -p needed
        RunResult r = test::Run(bad);
        EXPECT_EQ(r.status, 2) << bad[1] << " " << bad.back() << "\n" << r.err;
    }
}

// The rows of a dump, parsed back: position -> bytes.
std::string Undump(const std::string& out, uint64_t& first) {
    std::istringstream in(out);
    std::string line, bytes;
    bool any = false;
    while (std::getline(in, line)) {
        uint64_t at = std::stoull(line.substr(0, 16), nullptr, 16);
        if (!any) first = at;
        EXPECT_EQ(at, first + bytes.size()) << line;
        any = true;
        std::istringstream hex(line.substr(18, 49));
        std::string b;
        while (hex >> b) bytes += static_cast<char>(std::stoi(b, nullptr, 16));
    }
    return bytes;
}

TEST_F(VolumeRegionCli, HexdumpPrintsTheBytesAtTheirPositions) {
    const fs::path disk = dir / "disk.img";
    Place(disk, 1048576, fsBytes);
    const std::string all = ReadFileBytes(disk);
    struct Case {
        std::vector<std::string> options;
        uint64_t position, length;
    } cases[] = {
        {{"--offset", "1049600", "--length", "100"}, 1049600, 100},  // the Ext superblock, a partial last row
        {{"--offset=0x100403"}, 0x100403, 512},                      // default length, unaligned
        {{"--region", "1048576:8388608", "-p", "1", "--offset", "1024", "--length", "64"}, 1049600, 64},
        {{"--offset", "0", "--length", std::to_string(3 << 20)}, 0, 3 << 20},  // more than one 2 MiB read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.front() + " " + std::to_string(c.position));
        std::vector<std::string> argv = {q, "hexdump", disk.string()};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        RunResult r = test::Run(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        uint64_t first = 0;
        std::string bytes = Undump(r.out, first);
        EXPECT_EQ(first, c.position);
        EXPECT_TRUE(bytes == all.substr(c.position, c.length));
    }
    RunResult text = test::Run({q, "hexdump", disk.string(), "--offset", "1049656", "--length", "16"});
    // The Ext magic 0xEF53, and the row's text column.
    EXPECT_EQ(text.out.rfind("0000000000100438  53 ef 01 00 01 00 00 00  ", 0), 0u) << text.out;
    EXPECT_TRUE(Has(text.out, "  |S.")) << text.out;
    // Beyond the end: what exists is printed and the failed read is named, with a failure status.
    RunResult end = test::Run({q, "hexdump", disk.string(), "--offset", std::to_string(all.size() - 32), "--length", "64"});
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(std::count(end.out.begin(), end.out.end(), '\n'), 2);
    EXPECT_TRUE(Has(end.err, fmt::format("读取设备失败: {},{}", disk.string(), all.size()))) << end.err;
    RunResult none = test::Run({q, "hexdump", disk.string(), "--length", "16"});
    EXPECT_EQ(none.status, 2);
}

}  // namespace
}  // namespace quendra::test
