// quendra ls, save, cat and stat end to end on the committed ReiserFS image, checked against
// the manifest made when the image was populated.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fsys = std::filesystem;

fsys::path FixtureDir() { return SourceDir() / "tests/fixtures/reiserfs"; }

// SHA-256 of many files with one sha256sum run; "" for a file it could not read.
std::vector<std::string> Sha256Files(const std::vector<fsys::path>& paths) {
    // The "--" ends the options, so a path that begins with a dash is still taken as a file.
    std::vector<std::string> argv{"sha256sum", "--"};
    for (const auto& p : paths) argv.push_back(p.string());
    RunResult r = Run(argv);
    std::vector<std::string> sums;
    size_t at = 0;
    // Output lines are paired with paths by position, so line i belongs to paths[i]. The caller
    // checks that the files exist before it asks for their sums.
    for (size_t i = 0; i < paths.size(); ++i) {
        size_t end = r.out.find('\n', at);
        // A SHA-256 is 32 bytes, 64 hex digits, and the file name after them is dropped. When the
        // output runs out, at moves to its end, so the remaining paths get "" too and the result
        // keeps one entry for each path.
        sums.push_back(end == std::string::npos ? "" : r.out.substr(at, 64));
        at = end == std::string::npos ? r.out.size() : end + 1;
    }
    return sums;
}

// Unpacks the compressed image anew for each test and loads the manifest that says what it holds.
// Quendra() runs the tool on that copy, and LiveFiles() turns the manifest into the expected
// result.
class PartitionCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on
        // image and manifest being filled.
        ASSERT_TRUE(RequireTool("zstd"));
        image = (dir / "r.img").string();
        ASSERT_TRUE(MustRun({"zstd", "-q", "-d", (FixtureDir() / "reiser36-small.img.zst").string(), "-o", image}));
        manifest = nlohmann::json::parse(ReadFileBytes(FixtureDir() / "reiser36-small.json"));
    }
    // Takes the arguments by value, so that the path of the program can be put in front of them.
    RunResult Quendra(std::vector<std::string> args) {
        args.insert(args.begin(), QuendraCli());
        // The qualification is needed: inside a fixture the plain name Run finds the private
        // member ::testing::Test::Run first.
        return test::Run(args);
    }
    // The live files of the manifest: path under Root -> entry.
    std::map<std::string, nlohmann::json> LiveFiles() {
        // The map is sorted by path, which makes begin() the same file on each run and lets two
        // loops over it be matched by index.
        std::map<std::string, nlohmann::json> files;
        // Folders, other non-file entries, deleted files and entries without a checksum are left
        // out. A missing "deleted" key counts as false.
        for (const auto& f : manifest["files"])
            if (f["type"] == "file" && !f.value("deleted", false) && f.contains("sha256"))
                files["Root/" + f["path"].get<std::string>()] = f;
        return files;
    }

    TempDir dir;
    std::string image;
    nlohmann::json manifest;
};

TEST_F(PartitionCommands, LsListsTheTreeAndSaveReproducesEveryFile) {
    RunResult ls = Quendra({"ls", "--json", "--utf8", image, "-p", "0"});
    ASSERT_EQ(ls.status, 0) << ls.err;
    auto doc = nlohmann::json::parse(ls.out);
    EXPECT_EQ(doc["partition"]["index"], 0);
    EXPECT_EQ(doc["partition"]["fileSystem"], "ReiserFs");
    std::map<std::string, nlohmann::json> listed;
    for (const auto& e : doc["entries"]) {
        std::string path = e["path"];
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_TRUE(path.rfind("Root/", 0) == 0 || path.rfind("Extra Found Files/", 0) == 0) << path;
        listed[path] = e;
    }
    auto files = LiveFiles();
    // Guards the loops below, which would pass without checking anything if the manifest gave no
    // files.
    ASSERT_GT(files.size(), 100u);
    // The comparison goes from the manifest to the listing only, so additional entries, such as
    // those under "Extra Found Files/", are allowed.
    for (const auto& [path, f] : files) {
        // Must be fatal and come first: listed[path] would insert a null entry for an absent path.
        ASSERT_TRUE(listed.count(path)) << path;
        EXPECT_EQ(listed[path]["kind"], "File") << path;
        EXPECT_EQ(listed[path]["size"], f["size"]) << path;
        EXPECT_EQ(listed[path]["mtime"], f["mtime"]) << path;
    }

    fsys::path out = dir / "out";
    RunResult save = Quendra({"save", "--utf8", image, "-p", "0", "--out", out.string()});
    ASSERT_EQ(save.status, 0) << save.err;
    EXPECT_NE(save.err.find("info Save File: Save file: Partition0 completed"), std::string::npos);
    std::vector<fsys::path> saved;
    // Paths are collected in map order, so sums[i] below belongs to the i-th file of the same map.
    for (const auto& [path, f] : files) {
        ASSERT_TRUE(fsys::exists(out / path)) << path;
        saved.push_back(out / path);
    }
    auto sums = Sha256Files(saved);
    size_t i = 0;
    for (const auto& [path, f] : files) EXPECT_EQ(sums[i++], f["sha256"]) << path;
    struct stat st {};
    // The restored time is checked on one file, the first in path order, against the manifest's
    // mtime in whole seconds.
    const auto& [firstPath, first] = *files.begin();
    ASSERT_EQ(::stat((out / firstPath).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, first["mtime"].get<int64_t>());
}

TEST_F(PartitionCommands, CatStatAndFilters) {
    auto files = LiveFiles();
    const auto& [path, f] = *files.begin();
    RunResult cat = Quendra({"cat", "--utf8", image, "-p", "0", path});
    ASSERT_EQ(cat.status, 0) << cat.err;
    // The output goes through a file because Sha256 is given a path.
    WriteFileBytes(dir / "cat.out", cat.out);
    EXPECT_EQ(Sha256(dir / "cat.out"), f["sha256"]);

    RunResult all = Quendra({"stat", image, "-p", "0"});
    ASSERT_EQ(all.status, 0) << all.err;
    // The newline is part of the searched text, so an expected count of 12 does not match a
    // printed 120.
    EXPECT_NE(all.out.find("  Files: " + std::to_string(files.size() + 1) + "\n"), std::string::npos)
        << all.out;  // the live files and the journal under "Extra Found Files"

    size_t txt = 0;
    for (const auto& [p, e] : files) {
        std::string lower = p;
        // The cast to unsigned char is required: bytes of UTF-8 names above 127 may be negative as
        // char, and tolower is undefined for such values.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.size() > 4 && lower.substr(lower.size() - 4) == ".txt") ++txt;
    }
    // The filter is given in capitals while the count above was made on lowered names, so the
    // numbers agree only if the extension is matched without regard to case.
    RunResult filtered = Quendra({"stat", "--utf8", image, "-p", "0", "--ext", "TXT"});
    ASSERT_EQ(filtered.status, 0) << filtered.err;
    EXPECT_NE(filtered.out.find("  Files: " + std::to_string(txt) + "\n"), std::string::npos) << filtered.out;

    RunResult ls = Quendra({"ls", "--json", "--utf8", image, "-p", "0", "--ext", "txt", "--min-size", "1K"});
    ASSERT_EQ(ls.status, 0) << ls.err;
    auto doc = nlohmann::json::parse(ls.out);
    for (const auto& e : doc["entries"]) {
        // Folders may stay in a filtered listing, so the size and extension checks apply to the
        // other entries only.
        if (e["kind"] == "Dir") continue;
        EXPECT_GE(e["size"].get<uint64_t>(), 1024u) << e["path"];
        std::string p = e["path"];
        EXPECT_EQ(p.substr(p.size() - 4), ".txt");
    }
}

TEST_F(PartitionCommands, SameNamesAreNumberedOrSkipped) {
    fsys::path out = dir / "out";
    // Copies the path, because the map returned by LiveFiles() is gone at the end of this
    // statement.
    const std::string file = LiveFiles().begin()->first;
    const std::string name = fsys::path(file).filename();
    // The first run creates the file under its own name. The second finds that name taken and must
    // add a number instead of overwriting: a.txt is followed by a#0.txt.
    for (int i = 0; i < 2; ++i) {
        RunResult r = Quendra({"save", "--utf8", image, "-p", "0", "--out", out.string(), file});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The third run finds the name taken again, but with --skip-same-name it must succeed and
    // write nothing.
    RunResult skip = Quendra({"save", "--utf8", image, "-p", "0", "--out", out.string(), "--skip-same-name", file});
    EXPECT_EQ(skip.status, 0) << skip.err;
    // A file named on the command line lands directly in the output folder, without its Root/
    // path.
    EXPECT_NE(skip.err.find("info Save File: Skip file: " + (out / name).string() + " already exists"),
              std::string::npos)
        << skip.err;
    // A skipped file must not also be reported as a failure to open or create it.
    EXPECT_EQ(skip.err.find("打开/创建设备失败"), std::string::npos) << skip.err;
    std::vector<std::string> made;
    for (const auto& e : fsys::directory_iterator(out)) made.push_back(e.path().filename());
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(made.begin(), made.end());
    fsys::path p(name);
    std::string numbered = p.stem().string() + "#0" + p.extension().string();
    // The numbered name comes first because '#' sorts before '.': a#0.txt precedes a.txt. Exactly
    // two files also shows that the skipping run added none.
    EXPECT_EQ(made, (std::vector<std::string>{numbered, name}));
}

TEST_F(PartitionCommands, UsageErrorsAndFailures) {
    struct Case {
        std::vector<std::string> args;
        // Exit status 2 stands for arguments that cannot be used, including a partition number the
        // image does not have; 1 stands for well-formed requests that fail when carried out.
        int status;
    };
    const std::string missing = (dir / "missing.img").string();
    const Case cases[] = {
        {{"ls", image}, 2},                             // no -p
        {{"ls", image, "-p", "7"}, 2},                  // no such partition
        {{"ls", image, "-p", "0", "--bogus"}, 2},
        {{"ls", image, "-p", "0", "--min-size", "ten"}, 2},
        {{"ls", image, "-p", "0", "--ext", "a", "--name", "b"}, 2},
        {{"save", image, "-p", "0"}, 2},                // no --out
        {{"ls", missing, "-p", "0"}, 1},
        {{"stat", image, "-p", "0", "Root/no such file"}, 1},
        {{"cat", image, "-p", "0", "Root"}, 1},         // a folder
        {{"cat", image, "-p", "0"}, 2},
    };
    for (const Case& c : cases) {
        RunResult r = Quendra(c.args);
        // The arguments are joined for the failure message, as the statuses alone would not tell
        // which row failed.
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(r.status, c.status) << joined << "\n" << r.err;
    }
}

}  // namespace
}  // namespace quendra::test
