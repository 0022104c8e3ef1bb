// Files deleted by the kernel on XFS version 5: freed inodes keep no size or extent count, so
// the content comes back from the log's inode copies, from inodes of freed chunks and from the
// extent records left in freed inodes, the names from logged and freed directory entries.
// Images are the committed fixture and ones this machine's kernel writes and deletes through
// a loop mount.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>

#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fsys = std::filesystem;
using nlohmann::json;

std::string RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string data(size, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    return data;
}

std::map<std::string, json> Listed(const std::string& out) {
    std::map<std::string, json> listed;
    const json doc = json::parse(out);
    for (const auto& e : doc["entries"]) listed[e["path"].get<std::string>()] = e;
    return listed;
}

RunResult Ls(const fsys::path& img, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {QuendraCli(), "ls", "--json", "--utf8", img.string(), "-p", "0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return Run(argv);
}

RunResult SaveDeleted(const fsys::path& img, const fsys::path& out, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {QuendraCli(), "save", "--utf8", img.string(), "-p", "0", "--deleted", "--out", out.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return Run(argv);
}

TEST(XfsDeleted, KernelDeletedFixtureComesBackWithNamesAndContent) {
    TempDir tmp;
    fsys::path img = tmp / "kdel-xfs.img", out = tmp / "out";
    ASSERT_TRUE(MustRun({"zstd", "-q", "-d", "-f", (SourceDir() / "tests/fixtures/kernel-deleted/kdel-xfs.img.zst").string(),
                         "-o", img.string()}));
    const json manifest = json::parse(ReadFileBytes(SourceDir() / "tests/fixtures/kernel-deleted/kdel-xfs.json"));

    RunResult ls = Ls(img);
    ASSERT_EQ(ls.status, 0) << ls.err;
    auto listed = Listed(ls.out);
    RunResult save = SaveDeleted(img, out);
    ASSERT_EQ(save.status, 0) << save.err;

    size_t deleted = 0, named = 0, exact = 0;
    for (const auto& f : manifest["files"]) {
        std::string path = "Root/" + f["path"].get<std::string>();
        if (!f["deleted"].get<bool>()) {
            ASSERT_TRUE(listed.count(path)) << path;
            EXPECT_EQ(listed[path]["kind"], "File") << path;
            continue;
        }
        ++deleted;
        if (!listed.count(path)) continue;
        ++named;
        const json& e = listed[path];
        EXPECT_EQ(e["kind"], "DeletedFile") << path;
        EXPECT_EQ(e["id"], f["inode"]) << path;
        EXPECT_EQ(e["size"], f["size"]) << path;
        EXPECT_EQ(e["mtime"], f["mtime"]) << path;
        EXPECT_EQ(e["source"], "journal") << path;
        if (fsys::exists(out / path) && Sha256(out / path) == f["sha256"]) ++exact;
    }
    std::cout << "xfs fixture: " << named << " of " << deleted << " deleted files named, " << exact
              << " with exact content\n";
    EXPECT_EQ(named, deleted);
    EXPECT_EQ(exact, deleted);
    // The deleted folder is there as one, and nothing live is marked deleted.
    ASSERT_TRUE(listed.count("Root/gone"));
    EXPECT_EQ(listed["Root/gone"]["kind"], "DeletedDir");
    EXPECT_EQ(listed["Root/keep"]["kind"], "Dir");

    // Every source off: only the live files.
    RunResult off = Ls(img, {"--no-source", "inode,journal,leftover-extents,slack"});
    ASSERT_EQ(off.status, 0) << off.err;
    for (const auto& [path, e] : Listed(off.out)) EXPECT_NE(e["kind"].get<std::string>().rfind("Deleted", 0), 0u) << path;
}

// A file system the kernel writes and deletes in: mkfs.xfs, a loop mount, the kernel's own
// rm. Unmounting between writing and deleting puts the inodes on disk, as on a machine that
// ran for a while, so the freed inodes keep their extent records.
class KernelXfs {
public:
    explicit KernelXfs(const fsys::path& dir) : m_img(dir / "k.img"), m_mnt(dir / "mnt") {
        fsys::create_directories(m_mnt);
        if (::geteuid() != 0) {
            ADD_FAILURE() << "mounting a loop device needs root";
            return;
        }
        if (!RequireTool("mkfs.xfs") || !RequireTool("mount") || !RequireTool("umount")) return;
        WriteFileBytes(m_img, "");
        fsys::resize_file(m_img, 160ull << 20);
        // mkfs.xfs refuses small file systems outside its own test environment.
        m_ok = MustRun({"mkfs.xfs", "-q", "-f", m_img.string()}, {"TEST_DEV=1", "TEST_DIR=1", "QA_CHECK_FS=1"});
    }
    ~KernelXfs() {
        if (m_mounted) Run({"umount", m_mnt.string()});
    }
    bool ok() const { return m_ok; }
    const fsys::path& image() const { return m_img; }
    const fsys::path& mnt() const { return m_mnt; }
    bool mount() { return m_ok && (m_mounted = MustRun({"mount", "-o", "loop", m_img.string(), m_mnt.string()})); }
    bool umount() {
        m_mounted = !MustRun({"umount", m_mnt.string()});
        return !m_mounted;
    }

private:
    fsys::path m_img, m_mnt;
    bool m_ok = false;
    bool m_mounted = false;
};

struct Expected {
    std::string content;
    bool deleted;
};

// Counts the deleted files that are listed with their name and, saved, give their content back:
// exactly, or (leftover extents, whose size is whole blocks) followed by zeros only.
struct Tally {
    size_t named = 0, exact = 0, padded = 0;
};
Tally Count(const std::map<std::string, Expected>& files, const std::map<std::string, json>& listed, const fsys::path& out,
            const std::string& source) {
    Tally t;
    for (const auto& [path, f] : files) {
        if (!f.deleted || !listed.count(path)) continue;
        const json& e = listed.at(path);
        EXPECT_EQ(e["kind"], "DeletedFile") << path;
        ++t.named;
        std::string saved = fsys::exists(out / path) ? ReadFileBytes(out / path) : std::string("\x01");
        if (saved == f.content) ++t.exact;
        else if (e.value("source", "") == source && saved.size() >= f.content.size() &&
                 saved.compare(0, f.content.size(), f.content) == 0 &&
                 saved.find_first_not_of('\0', f.content.size()) == std::string::npos)
            ++t.padded;
    }
    return t;
}

TEST(XfsDeleted, KernelDeletedFilesComeBackFromEachSource) {
    TempDir tmp;
    KernelXfs k(tmp.path());
    ASSERT_TRUE(k.ok());
    ASSERT_TRUE(k.mount());
    // 300 files in one folder (a node directory), 20 in a folder deleted as a whole.
    std::map<std::string, Expected> files;
    fsys::create_directories(k.mnt() / "d");
    fsys::create_directories(k.mnt() / "d" / "sub");
    for (int i = 0; i < 300; ++i) {
        std::string name = "d/file_" + std::to_string(i) + ".bin";
        size_t size = i % 10 == 0 ? 0 : static_cast<size_t>((i * 7919) % 400000 + i);
        files["Root/" + name] = {RandomBytes(size, static_cast<uint32_t>(i)), i % 2 == 1};
    }
    for (int i = 0; i < 20; ++i)
        files["Root/d/sub/s" + std::to_string(i) + ".txt"] = {RandomBytes(1000 + 5000 * i, 1000 + i), true};
    for (const auto& [path, f] : files) WriteFileBytes(k.mnt() / fsys::path(path).lexically_relative("Root"), f.content);
    ASSERT_TRUE(k.umount());
    ASSERT_TRUE(k.mount());
    for (const auto& [path, f] : files)
        if (f.deleted && path.find("/sub/") == std::string::npos)
            fsys::remove(k.mnt() / fsys::path(path).lexically_relative("Root"));
    fsys::remove_all(k.mnt() / "d" / "sub");
    ASSERT_TRUE(k.umount());
    const size_t deleted = 150 + 20;

    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string source;  // the source whose size is whole blocks
        size_t minimumNamed, minimumContent;
    };
    for (const Case& c : {Case{"every source", {}, "", deleted, deleted},
                          Case{"without the log", {"--no-source", "journal"}, "leftover-extents", deleted * 9 / 10,
                               deleted * 9 / 10}}) {
        SCOPED_TRACE(c.what);
        RunResult ls = Ls(k.image(), c.options);
        ASSERT_EQ(ls.status, 0) << ls.err;
        auto listed = Listed(ls.out);
        fsys::path out = tmp / ("out-" + std::to_string(c.options.size()));
        RunResult save = SaveDeleted(k.image(), out, c.options);
        ASSERT_EQ(save.status, 0) << save.err;
        Tally t = Count(files, listed, out, c.source);
        std::cout << "xfs kernel-deleted, " << c.what << ": " << t.named << " of " << deleted << " named, " << t.exact
                  << " exact, " << t.padded << " exact up to the block-rounded size\n";
        EXPECT_GE(t.named, c.minimumNamed);
        EXPECT_GE(t.exact + t.padded, c.minimumContent);
        // Live files stay live.
        for (const auto& [path, f] : files)
            if (!f.deleted) { EXPECT_EQ(listed[path]["kind"], "File") << path; }
        EXPECT_EQ(listed["Root/d/sub"]["kind"], "DeletedDir");
    }
}

TEST(XfsDeleted, ReusedBlocksAreNotPassedOffAsIntact) {
    TempDir tmp;
    KernelXfs k(tmp.path());
    ASSERT_TRUE(k.ok());
    ASSERT_TRUE(k.mount());
    const std::string gone = RandomBytes(3 << 20, 1);
    // A folder of some size keeps the freed name in its block; the newer file exists (empty)
    // before the deletion, so it cannot take the freed inode.
    fsys::create_directories(k.mnt() / "a");
    for (int i = 0; i < 40; ++i) WriteFileBytes(k.mnt() / "a" / ("other_" + std::to_string(i)), "");
    WriteFileBytes(k.mnt() / "a" / "gone.bin", gone);
    WriteFileBytes(k.mnt() / "newer.bin", "");
    // Fill the rest, so the newer content can only go where the deleted file was.
    {
        FILE* f = std::fopen((k.mnt() / "filler").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::string block(1 << 20, 'f');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {}
        std::fclose(f);
    }
    ASSERT_TRUE(k.umount());
    ASSERT_TRUE(k.mount());
    fsys::remove(k.mnt() / "a" / "gone.bin");
    ASSERT_TRUE(MustRun({"sync"}));
    const std::string newer = RandomBytes(3 << 20, 2);
    {
        FILE* f = std::fopen((k.mnt() / "newer.bin").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(newer.data(), 1, newer.size(), f);
        std::fclose(f);
    }
    ASSERT_TRUE(k.umount());

    for (std::vector<std::string> options : {std::vector<std::string>{}, {"--no-source", "journal"}}) {
        SCOPED_TRACE(options.empty() ? "every source" : "without the log");
        RunResult ls = Ls(k.image(), options);
        ASSERT_EQ(ls.status, 0) << ls.err;
        auto listed = Listed(ls.out);
        ASSERT_TRUE(listed.count("Root/newer.bin"));
        fsys::path out = tmp / ("out" + std::to_string(options.size()));
        RunResult save = SaveDeleted(k.image(), out, options);
        ASSERT_EQ(save.status, 0) << save.err;
        ASSERT_TRUE(listed.count("Root/a/gone.bin"));
        const json& e = listed["Root/a/gone.bin"];
        EXPECT_NE(e.value("note", "").find("reused"), std::string::npos) << e.dump();
        EXPECT_NE(save.err.find("Incomplete content: " + out.string() + "/Root/a/gone.bin"), std::string::npos) << save.err;
        std::string saved = ReadFileBytes(out / "Root/a/gone.bin");
        EXPECT_NE(saved.substr(0, gone.size()), gone);
        // Nothing of the newer file's content is passed off as the deleted one's.
        EXPECT_EQ(saved.find(newer.substr(0, 4096)), std::string::npos);
    }
}

}  // namespace
}  // namespace quendra::test
