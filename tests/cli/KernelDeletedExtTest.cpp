// Files deleted by the Linux kernel on real Ext images (tests/fixtures/kernel-deleted, made by
// make-images there through loop mounts): the kernel wipes size and block map from the inode
// and the name from the directory, so they come back from the journal's copies. Each fixture
// lists every file as it was before the deletion (inode, size, sha256, deleted, path).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fsys = std::filesystem;

struct Listed {
    uint64_t inode = 0;
    uint64_t size = 0;
    std::string sha256;
    bool deleted = false;
};

fsys::path Fixture(const std::string& name) { return SourceDir() / "tests/fixtures/kernel-deleted" / name; }

std::map<std::string, Listed> Manifest(const std::string& name) {
    std::map<std::string, Listed> out;
    std::ifstream in(Fixture(name + ".tsv"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        Listed l;
        std::string deleted, path;
        f >> l.inode >> l.size >> l.sha256 >> deleted;
        f.get();
        std::getline(f, path);
        l.deleted = deleted == "1";
        out[path] = l;
    }
    return out;
}

bool Unpack(const std::string& name, const fsys::path& image) {
    return RequireTool("zstd") && MustRun({"zstd", "-q", "-d", "-f", Fixture(name + ".img.zst").string(), "-o", image.string()});
}

std::map<std::string, nlohmann::json> Ls(const fsys::path& image, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{QuendraCli(), "ls", "--json", "--utf8", image.string(), "-p", "0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    RunResult r = test::Run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, nlohmann::json> out;
    if (r.status != 0) return out;
    const auto doc = nlohmann::json::parse(r.out);
    for (const auto& e : doc["entries"]) out[e["path"].get<std::string>()] = e;
    return out;
}

struct Case {
    const char* name;
    const char* what;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class KernelDeletedExt : public ::testing::TestWithParam<Case> {};

// Every deleted file is listed under its own path as a deleted file from the journal (or,
// when it was empty, from its inode) and saves byte for byte; the live files are untouched.
TEST_P(KernelDeletedExt, DeletedFilesComeBackWithNameAndExactContent) {
    const Case c = GetParam();
    TempDir tmp;
    const fsys::path image = tmp / "fs.img", out = tmp / "out";
    ASSERT_TRUE(Unpack(c.name, image));
    const auto files = Manifest(c.name);
    ASSERT_FALSE(files.empty());
    auto listed = Ls(image);
    RunResult save = test::Run({QuendraCli(), "save", "--utf8", image.string(), "-p", "0", "--out", out.string()});
    ASSERT_EQ(save.status, 0) << save.err;
    EXPECT_EQ(save.err.find("warning"), std::string::npos) << save.err;

    size_t deleted = 0, exact = 0;
    for (const auto& [path, f] : files) {
        SCOPED_TRACE(path);
        const fsys::path saved = out / "Root" / path;
        const bool same = fsys::exists(saved) && Sha256(saved) == f.sha256;
        EXPECT_TRUE(same);
        if (!f.deleted) continue;
        ++deleted;
        exact += same;
        auto it = listed.find("Root/" + path);
        if (it == listed.end()) {
            ADD_FAILURE() << "not listed";
            continue;
        }
        EXPECT_EQ(it->second["kind"], "DeletedFile");
        EXPECT_EQ(it->second["size"], f.size);
        EXPECT_EQ(it->second["source"], f.size == 0 ? "inode" : "journal");
        if (f.size != 0) { EXPECT_EQ(it->second.value("note", ""), "inode copy from the journal"); }
    }
    std::printf("%s (%s): %zu of %zu deleted files back with name and exact content\n", c.name, c.what, exact, deleted);
    EXPECT_GT(deleted, 10u);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, KernelDeletedExt,
    ::testing::Values(Case{"kdel-ext4", "ext4, metadata_csum, 16 of 31 deleted"},
                      Case{"kdel-many-ext4", "ext4, checksum v3, 64-bit tags, extent trees on disk"},
                      Case{"kdel-remount-ext4", "ext4, remounted between writing and deleting"},
                      Case{"kdel-ext3", "ext3, 1 KiB blocks, block maps with indirect blocks"},
                      Case{"kdel-plain-ext4", "ext4 without checksums, 32-bit tags"}),
    [](const ::testing::TestParamInfo<Case>& i) {
        std::string n = i.param.name;
        for (char& ch : n)
            if (ch == '-') ch = '_';
        return n;
    });

// After the deletion a live file took every free block. The deleted files still have journal
// copies, but their blocks hold the new file now: each one is listed with a note, reported
// when analysed and when saved, and never saved with someone else's bytes as if intact.
TEST(KernelDeletedExtReuse, ReusedBlocksAreReportedNotPassedOffAsIntact) {
    TempDir tmp;
    const fsys::path image = tmp / "fs.img", out = tmp / "out";
    ASSERT_TRUE(Unpack("kdel-reuse-ext4", image));
    auto listed = Ls(image);
    RunResult save = test::Run({QuendraCli(), "save", "--utf8", image.string(), "-p", "0", "--out", out.string()});
    ASSERT_EQ(save.status, 0) << save.err;
    size_t reported = 0;
    for (const auto& [path, f] : Manifest("kdel-reuse-ext4")) {
        SCOPED_TRACE(path);
        const fsys::path saved = out / "Root" / path;
        if (!f.deleted) {
            EXPECT_EQ(Sha256(saved), f.sha256);
            continue;
        }
        auto it = listed.find("Root/" + path);
        if (f.size == 0 || it == listed.end()) continue;  // nothing to reuse, or its inode was taken
        const auto& e = it->second;
        EXPECT_EQ(e["source"], "journal");
        EXPECT_NE(e.value("note", "").find("reused"), std::string::npos) << e.dump();
        ASSERT_TRUE(fsys::exists(saved));
        EXPECT_NE(Sha256(saved), f.sha256);
        EXPECT_NE(save.err.find("deleted inode " + std::to_string(f.inode) + " "), std::string::npos);
        EXPECT_NE(save.err.find("/Root/" + path + " (inode copy from the journal; some blocks were reused"),
                  std::string::npos);
        ++reported;
    }
    EXPECT_GE(reported, 10u);
}

// With the journal turned off the kernel's deletes leave nothing but the wiped inodes: no entry
// claims the journal, and no deleted file has content.
TEST(KernelDeletedExtReuse, JournalSourceOffLeavesTheWipedInodes) {
    TempDir tmp;
    const fsys::path image = tmp / "fs.img";
    ASSERT_TRUE(Unpack("kdel-ext4", image));
    for (const auto& [path, e] : Ls(image, {"--no-source", "journal"})) {
        if (!e.contains("source")) continue;
        EXPECT_NE(e["source"], "journal") << path;
        if (e["kind"] == "DeletedFile") { EXPECT_EQ(e["size"], 0) << path; }
    }
}

}  // namespace
}  // namespace quendra::test
