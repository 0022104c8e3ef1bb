// quendra ls --json, save and cat over the shared ReiserFS image, checked against its manifest.
#include <gtest/gtest.h>

#include <map>

#include "fs/reiser/ReiserFixture.h"

namespace quendra::test {
namespace {

namespace fs = std::filesystem;

// Unpacks the shared image into a temporary folder and runs the CLI on partition 0 as ls, save,
// cat and stat. The ls loop checks kind, mtime and, for files, size against the manifest, and
// collects the path save should write with the digest it should have. The two vectors grow
// together, so the later comparison goes by index. The cat check reads a file that save wrote, so
// save must come first.
TEST(ReiserCli, LsListsEveryLiveFileAndSaveReproducesIt) {
    TempDir tmp;
    auto image = UnpackReiserImage(tmp);
    ASSERT_FALSE(image.empty());
    auto manifest = ReiserManifest();

    RunResult ls = test::Run({QuendraCli(), "ls", "--json", "--utf8", image.string(), "-p", "0"});
    ASSERT_EQ(ls.status, 0) << ls.err;
    auto doc = nlohmann::json::parse(ls.out);
    EXPECT_EQ(doc["partition"]["fileSystem"], "ReiserFs");
    std::map<std::string, nlohmann::json> listed;
    // Keyed by full path; if a path were listed twice, the later entry would replace the earlier
    // one.
    for (const auto& e : doc["entries"]) listed[e["path"].get<std::string>()] = e;
    std::vector<fs::path> saved;
    std::vector<std::string> expected;
    fs::path out = tmp / "out";
    for (const auto& f : manifest["files"]) {
        if (f["deleted"].get<bool>()) continue;
        std::string rel = f["path"];
        ASSERT_TRUE(listed.count("Root/" + rel)) << rel;
        // The lookup inserts a null entry for an unknown key, so the count check above must come
        // first.
        const auto& e = listed["Root/" + rel];
        bool dir = f["type"] == "dir";
        EXPECT_EQ(e["kind"], dir ? "Dir" : "File") << rel;
        EXPECT_EQ(e["mtime"].get<uint64_t>(), f["mtime"].get<uint64_t>()) << rel;
        if (dir) continue;
        EXPECT_EQ(e["size"].get<uint64_t>(), f["size"].get<uint64_t>()) << rel;
        saved.push_back(out / "Root" / rel);
        expected.push_back(f["sha256"]);
    }
    ASSERT_TRUE(listed.count("Extra Found Files/Journal"));
    // The manifest gives the journal length in blocks, ls gives it in bytes.
    EXPECT_EQ(listed["Extra Found Files/Journal"]["size"].get<uint64_t>(),
              manifest["journal"]["size_blocks"].get<uint64_t>() * 4096);

    fs::create_directory(out);
    RunResult save = test::Run({QuendraCli(), "save", "--utf8", image.string(), "-p", "0", "--out", out.string()});
    ASSERT_EQ(save.status, 0) << save.err;
    auto sums = Sha256Files(saved);
    // A short digest list would otherwise leave the last saved files unchecked.
    ASSERT_EQ(sums.size(), saved.size());
    for (size_t i = 0; i < sums.size(); ++i) EXPECT_EQ(sums[i], expected[i]) << saved[i];

    // A tail kept in two direct items comes back whole.
    RunResult cat = test::Run({QuendraCli(), "cat", "--utf8", image.string(), "-p", "0", "Root/work/tail 6000.txt"});
    ASSERT_EQ(cat.status, 0) << cat.err;
    EXPECT_EQ(cat.out, ReadFileBytes(out / "Root/work/tail 6000.txt"));
    EXPECT_EQ(cat.out.size(), 6000u);

    // Root with its seven folders and "Extra Found Files"; 315 files and the journal.
    RunResult stat = test::Run({QuendraCli(), "stat", "--utf8", image.string(), "-p", "0"});
    ASSERT_EQ(stat.status, 0) << stat.err;
    EXPECT_NE(stat.out.find("Folders: 9  Files: 316"), std::string::npos) << stat.out;
}

}  // namespace
}  // namespace quendra::test
