// quendra ls --json and quendra save over real XFS v4 and v5 images made from a source tree.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <filesystem>

#include "fs/XfsTestImage.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fs = std::filesystem;

// The parameter picks the format version: false passes "-m crc=0" to mkfs.xfs for version 4, true
// passes no extra option and takes the version 5 default.
class XfsCliTest : public ::testing::TestWithParam<bool> {};

TEST_P(XfsCliTest, LsListsTheSourceTreeAndSaveReproducesIt) {
    if (!RequireTool("mkfs.xfs")) return;
    TempDir tmp;
    XfsSourceTree src;
    BuildXfsSourceTree(src, tmp / "src");
    std::vector<std::string> args;
    if (!GetParam()) args = {"-m", "crc=0"};
    // The clock is read on both sides of the image build, so each file's mtime must fall between
    // the two, give or take two seconds.
    uint64_t before = static_cast<uint64_t>(std::time(nullptr));
    ASSERT_TRUE(MakeXfsImage(tmp / "img", src.root, args));
    uint64_t after = static_cast<uint64_t>(std::time(nullptr));
    std::string image = (tmp / "img").string();

    RunResult ls = test::Run({QuendraCli(), "ls", "--json", "--utf8", image, "-p", "0"});
    ASSERT_EQ(ls.status, 0) << ls.err;
    auto doc = nlohmann::json::parse(ls.out);
    EXPECT_EQ(doc["partition"]["fileSystem"], "Xfs");
    std::map<std::string, nlohmann::json> listed;
    for (const auto& e : doc["entries"]) listed[e["path"].get<std::string>()] = e;
    // Equal counts, together with the lookup of every source path below, mean that no unexpected
    // path was listed.
    EXPECT_EQ(listed.size(), src.dirs.size() + src.files.size());  // below "Root", which is not listed itself
    for (const auto& d : src.dirs) {
        ASSERT_TRUE(listed.count("Root/" + d)) << d;
        EXPECT_EQ(listed["Root/" + d]["kind"], "Dir") << d;
    }
    for (const auto& [rel, content] : src.files) {
        ASSERT_TRUE(listed.count("Root/" + rel)) << rel;
        const auto& e = listed["Root/" + rel];
        EXPECT_EQ(e["kind"], "File") << rel;
        EXPECT_EQ(e["size"].get<uint64_t>(), content.size()) << rel;
        // mkfs.xfs stamps the files it copies with its own run time.
        EXPECT_GE(e["mtime"].get<uint64_t>() + 2, before) << rel;
        EXPECT_LE(e["mtime"].get<uint64_t>(), after + 2) << rel;
    }

    fs::path out = tmp / "out";
    fs::create_directory(out);
    RunResult save = test::Run({QuendraCli(), "save", "--utf8", image, "-p", "0", "--out", out.string()});
    ASSERT_EQ(save.status, 0) << save.err;
    size_t saved = 0;
    // Adds 1 for a regular file and 0 for a directory. The total catches surplus files, which the
    // content loop after it would not notice.
    for (auto& f : fs::recursive_directory_iterator(out)) saved += f.is_regular_file();
    EXPECT_EQ(saved, src.files.size());
    for (const auto& [rel, content] : src.files) ASSERT_EQ(ReadFileBytes(out / "Root" / rel), content) << rel;

    // Reads one file through cat, whose standard output must be the bare content. Comparing inside
    // EXPECT_TRUE keeps a mismatch from printing the binary data.
    RunResult cat = test::Run({QuendraCli(), "cat", "--utf8", image, "-p", "0", "Root/big.bin"});
    ASSERT_EQ(cat.status, 0) << cat.err;
    EXPECT_TRUE(cat.out == src.files.at("big.bin"));
}

// The generator turns the bool into a readable suffix, so a failure names v4 or v5 instead of an
// index.
INSTANTIATE_TEST_SUITE_P(Versions, XfsCliTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("v5") : std::string("v4"); });

}  // namespace
}  // namespace quendra::test
