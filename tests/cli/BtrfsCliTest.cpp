// quendra ls --json and quendra save over Btrfs images made by mkfs.btrfs --rootdir and by the
// kernel (subvolumes, snapshots, compression, reflinks, holes, hard links), compared with the
// tree the file system holds; and damaged copies: the primary superblock zeroed, a leaf's
// checksum broken.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <sstream>

#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string Random(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

std::string Text(size_t n) {
    std::string s;
    for (size_t i = 0; s.size() < n; ++i) s += std::to_string(i) + " a line of text that compresses well\n";
    s.resize(n);
    return s;
}

// Small files (inline), larger ones (regular extents, compressible and not), an empty file,
// a sparse file, a hard link, a symbolic link, UTF-8 names and nested folders.
void FillSource(const fs::path& root) {
    fs::create_directories(root / "docs" / "deep" / "er");
    fs::create_directories(root / "empty dir");
    fs::create_directories(root / "n\xC3\xA4me \xE2\x82\xAC");
    WriteFileBytes(root / "small.txt", "hello btrfs\n");
    WriteFileBytes(root / "docs" / "inline2k.txt", Text(2000));
    WriteFileBytes(root / "docs" / "text.txt", Text(700000));
    WriteFileBytes(root / "docs" / "deep" / "er" / "random.bin", Random(3 << 20, 7));
    WriteFileBytes(root / "n\xC3\xA4me \xE2\x82\xAC" / "gr\xC3\xBC\xC3\x9F" ".txt", "utf-8\n");
    WriteFileBytes(root / "empty", "");
    {
        // Data at 0 and after a hole of 5 MiB.
        std::string head = Random(10000, 3);
        WriteFileBytes(root / "sparse", head);
        fs::resize_file(root / "sparse", 5 << 20);
        FILE* f = std::fopen((root / "sparse").c_str(), "r+b");
        std::fseek(f, 0, SEEK_END);
        std::fputs("tail of the sparse file\n", f);
        std::fclose(f);
    }
    fs::create_hard_link(root / "docs" / "text.txt", root / "hardlink.txt");
    fs::create_symlink("docs/text.txt", root / "link");
}

bool MakeRootdirImage(const fs::path& image, const fs::path& src, const std::string& metadata, uint64_t bytes) {
    WriteFileBytes(image, "");
    fs::resize_file(image, bytes);
    return MustRun({"mkfs.btrfs", "-q", "-f", "-m", metadata, "--rootdir", src.string(), image.string()});
}

// A Btrfs the kernel writes: a loop mount with the given options, unmounted in the end.
class KernelBtrfs {
public:
    KernelBtrfs(const fs::path& dir, uint64_t bytes) : m_img(dir / "k.img"), m_mnt(dir / "mnt") {
        fs::create_directories(m_mnt);
        if (::geteuid() != 0) {
            ADD_FAILURE() << "mounting a loop device needs root";
            return;
        }
        if (!RequireTool("mkfs.btrfs") || !RequireTool("btrfs") || !RequireTool("mount")) return;
        WriteFileBytes(m_img, "");
        fs::resize_file(m_img, bytes);
        m_ok = MustRun({"mkfs.btrfs", "-q", "-f", m_img.string()});
    }
    ~KernelBtrfs() {
        if (m_mounted) Run({"umount", m_mnt.string()});
    }
    bool mount(const std::string& options) {
        std::string o = options.empty() ? "loop" : "loop," + options;
        return m_ok && (m_mounted = MustRun({"mount", "-o", o, m_img.string(), m_mnt.string()}));
    }
    bool umount() {
        m_mounted = !MustRun({"umount", m_mnt.string()});
        return !m_mounted;
    }
    const fs::path& image() const { return m_img; }
    const fs::path& mnt() const { return m_mnt; }

private:
    fs::path m_img, m_mnt;
    bool m_ok = false;
    bool m_mounted = false;
};

// The kernel's tree: source files copied in under the mount's compression, a subvolume with
// a snapshot of it, a snapshot of the top level (which shows the subvolume as an empty
// folder), a reflinked copy, a preallocated file, a file grown by truncate, extra hard links.
bool FillKernelTree(KernelBtrfs& k, const fs::path& src, const std::string& compress, const fs::path& ref) {
    if (!k.mount(compress.empty() ? "" : "compress-force=" + compress)) return false;
    const fs::path m = k.mnt();
    bool ok = MustRun({"cp", "-a", (src / ".").string(), m.string()}) &&
              MustRun({"btrfs", "-q", "subvolume", "create", (m / "home").string()});
    if (!ok) return false;
    fs::create_directories(m / "home" / "user");
    WriteFileBytes(m / "home" / "user" / "notes.txt", Text(300000));
    WriteFileBytes(m / "home" / "tiny", "x");
    ok = MustRun({"btrfs", "-q", "subvolume", "snapshot", (m / "home").string(), (m / "home-snap").string()}) &&
         MustRun({"cp", "--reflink=always", (m / "docs" / "deep" / "er" / "random.bin").string(),
                  (m / "reflinked.bin").string()}) &&
         MustRun({"fallocate", "-l", "1M", (m / "prealloc").string()}) &&
         MustRun({"truncate", "-s", "3M", (m / "home" / "user" / "notes.txt").string()});
    if (!ok) return false;
    fs::create_hard_link(m / "home" / "tiny", m / "home" / "user" / "tiny-again");
    WriteFileBytes(m / "home-snap" / "after-snapshot", "only in the snapshot\n");
    ok = MustRun({"btrfs", "-q", "subvolume", "snapshot", m.string(), (m / "top-snap").string()});
    if (!ok || !k.umount()) return false;
    // The reference is what the kernel shows after a fresh mount.
    if (!k.mount("ro")) return false;
    ok = MustRun({"cp", "-a", m.string(), ref.string()});
    return k.umount() && ok;
}

struct Listed {
    std::string kind;
    uint64_t size = 0;
    int64_t mtime = 0;
};

std::map<std::string, Listed> List(const fs::path& image, int& status, std::string& err) {
    RunResult ls = test::Run({QuendraCli(), "ls", "--json", "--utf8", image.string(), "-p", "0"});
    status = ls.status;
    err = ls.err;
    std::map<std::string, Listed> out;
    if (ls.status != 0 && ls.out.empty()) return out;
    json doc = json::parse(ls.out);
    EXPECT_EQ(doc["partition"]["fileSystem"], "Btrfs");
    for (const auto& e : doc["entries"])
        out[e["path"].get<std::string>()] = {e["kind"], e["size"].get<uint64_t>(), e["mtime"].get<int64_t>()};
    return out;
}

// Every name of the reference tree is listed (and nothing else), and the save gives back every
// file byte for byte, links as links, with the times to the nanosecond.
void CompareWithTree(const fs::path& image, const fs::path& ref, const fs::path& out, bool nanoseconds) {
    int status = 0;
    std::string err;
    auto listed = List(image, status, err);
    ASSERT_EQ(status, 0) << err;
    std::map<std::string, fs::file_type> want;
    for (auto it = fs::recursive_directory_iterator(ref); it != fs::recursive_directory_iterator(); ++it)
        want["Root/" + it->path().lexically_relative(ref).string()] = it->symlink_status().type();
    EXPECT_EQ(listed.size(), want.size());
    for (const auto& [path, type] : want) {
        auto l = listed.find(path);
        if (l == listed.end()) {
            ADD_FAILURE() << "not listed: " << path;
            continue;
        }
        EXPECT_EQ(l->second.kind, type == fs::file_type::directory ? "Dir" : "File") << path;
        if (type == fs::file_type::regular) {
            EXPECT_EQ(l->second.size, fs::file_size(ref / path.substr(5))) << path;
        }
    }
    for (const auto& [path, l] : listed)
        if (!want.count(path)) ADD_FAILURE() << "listed but not in the tree: " << path;

    fs::create_directories(out);
    RunResult save = test::Run({QuendraCli(), "save", "--utf8", image.string(), "-p", "0", "--out", out.string()});
    ASSERT_EQ(save.status, 0) << save.err;
    for (const auto& [path, type] : want) {
        const fs::path a = ref / path.substr(5), b = out / path;
        ASSERT_EQ(fs::symlink_status(b).type(), type) << path;
        struct stat sa {}, sb {};
        ASSERT_EQ(::lstat(a.c_str(), &sa), 0);
        ASSERT_EQ(::lstat(b.c_str(), &sb), 0);
        if (type == fs::file_type::symlink) {
            EXPECT_EQ(fs::read_symlink(a), fs::read_symlink(b)) << path;
        } else if (type == fs::file_type::regular) {
            EXPECT_TRUE(ReadFileBytes(a) == ReadFileBytes(b)) << path;
        }
        if (type != fs::file_type::directory || path.find("snap/home") == std::string::npos) {
            EXPECT_EQ(sa.st_mtim.tv_sec, sb.st_mtim.tv_sec) << path;
            if (nanoseconds) {
                EXPECT_EQ(sa.st_mtim.tv_nsec, sb.st_mtim.tv_nsec) << path;
            }
        }
    }
}

struct Case {
    const char* name;
    // Makes the image at dir/"k.img" or dir/"m.img" and the reference tree; the image's path.
    std::function<fs::path(const fs::path& dir, const fs::path& src, const fs::path& ref)> make;
    bool nanoseconds;  // mkfs.btrfs --rootdir stores whole seconds
};

fs::path Rootdir(const fs::path& dir, const fs::path& src, const fs::path& ref, const std::string& metadata) {
    if (!MustRun({"cp", "-a", src.string(), ref.string()})) return {};
    return MakeRootdirImage(dir / "m.img", src, metadata, 128ull << 20) ? dir / "m.img" : fs::path();
}

fs::path Kernel(const fs::path& dir, const fs::path& src, const fs::path& ref, const std::string& compress) {
    // Constructed per call: the mount ends with the object.
    KernelBtrfs k(dir, 400ull << 20);
    return FillKernelTree(k, src, compress, ref) ? k.image() : fs::path();
}

const Case kCases[] = {
    {"RootdirSingle", [](auto& d, auto& s, auto& r) { return Rootdir(d, s, r, "single"); }, false},
    {"RootdirDup", [](auto& d, auto& s, auto& r) { return Rootdir(d, s, r, "dup"); }, false},
    {"KernelPlain", [](auto& d, auto& s, auto& r) { return Kernel(d, s, r, ""); }, true},
    {"KernelZstd", [](auto& d, auto& s, auto& r) { return Kernel(d, s, r, "zstd"); }, true},
    {"KernelLzo", [](auto& d, auto& s, auto& r) { return Kernel(d, s, r, "lzo"); }, true},
    {"KernelZlib", [](auto& d, auto& s, auto& r) { return Kernel(d, s, r, "zlib"); }, true},
};

class BtrfsImages : public ::testing::TestWithParam<Case> {};

TEST_P(BtrfsImages, LsListsEveryNameAndSaveGivesEveryFileBack) {
    if (!RequireTool("mkfs.btrfs")) return;
    TempDir tmp;
    FillSource(tmp / "src");
    fs::path image = GetParam().make(tmp.path(), tmp / "src", tmp / "ref");
    ASSERT_FALSE(image.empty());
    CompareWithTree(image, tmp / "ref", tmp / "out", GetParam().nanoseconds);
}

INSTANTIATE_TEST_SUITE_P(Btrfs, BtrfsImages, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BtrfsImages, KernelSubvolumesAreFoldersAtTheirPaths) {
    TempDir tmp;
    FillSource(tmp / "src");
    fs::path image = Kernel(tmp.path(), tmp / "src", tmp / "ref", "zstd");
    ASSERT_FALSE(image.empty());
    int status = 0;
    std::string err;
    auto listed = List(image, status, err);
    ASSERT_EQ(status, 0) << err;
    EXPECT_EQ(listed["Root/home"].kind, "Dir");
    EXPECT_EQ(listed["Root/home/user/notes.txt"].size, 3u << 20);
    EXPECT_EQ(listed["Root/home-snap/after-snapshot"].kind, "File");
    EXPECT_FALSE(listed.count("Root/home/after-snapshot"));
    // The snapshot of the top level holds the subvolume as an empty folder, and all else.
    EXPECT_EQ(listed["Root/top-snap/home"].kind, "Dir");
    EXPECT_FALSE(listed.count("Root/top-snap/home/tiny"));
    EXPECT_EQ(listed["Root/top-snap/home-snap"].kind, "Dir");
    EXPECT_FALSE(listed.count("Root/top-snap/home-snap/tiny"));
    EXPECT_EQ(listed["Root/top-snap/docs/text.txt"].size, 700000u);
    EXPECT_EQ(listed["Root/top-snap/reflinked.bin"].size, 3u << 20);

    // Every file the file system's own restore tool gets back (snapshots included), this
    // program gives back too, byte for byte.
    ASSERT_TRUE(RequireTool("btrfs"));
    fs::create_directories(tmp / "restored");
    fs::create_directories(tmp / "out");
    // It gives up on some zstd inline files and says so; what it did restore is compared.
    RunResult restore = test::Run({"btrfs", "restore", "-i", "-s", "-S", image.string(), (tmp / "restored").string()});
    ASSERT_NE(restore.status, -1);
    RunResult save = test::Run({QuendraCli(), "save", "--utf8", image.string(), "-p", "0", "--out", (tmp / "out").string()});
    ASSERT_EQ(save.status, 0) << save.err;
    size_t compared = 0;
    for (auto it = fs::recursive_directory_iterator(tmp / "restored"); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file()) continue;
        const std::string rel = it->path().lexically_relative(tmp / "restored").string();
        // The tool goes on into the subvolumes a snapshot holds only as empty folders (as the
        // kernel shows them); those are the subvolumes themselves, compared at their own path.
        if (rel.starts_with("top-snap/home")) continue;
        // A file it says it could not copy (the same files compare with the mounted tree in
        // the table above).
        if (restore.err.find("copying data for " + it->path().string() + " failed") != std::string::npos) continue;
        EXPECT_TRUE(ReadFileBytes(it->path()) == ReadFileBytes(tmp / "out" / "Root" / rel)) << rel;
        ++compared;
    }
    EXPECT_GT(compared, 20u);
}

TEST(BtrfsImages, PartitionsShowTheSuperblockFields) {
    if (!RequireTool("mkfs.btrfs")) return;
    TempDir tmp;
    FillSource(tmp / "src");
    WriteFileBytes(tmp / "m.img", "");
    fs::resize_file(tmp / "m.img", 128ull << 20);
    ASSERT_TRUE(MustRun({"mkfs.btrfs", "-q", "-L", "my data", "-U", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "-n", "32768",
                         "--rootdir", (tmp / "src").string(), (tmp / "m.img").string()}));
    RunResult r = test::Run({QuendraCli(), "partitions", "--json", (tmp / "m.img").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    json p = json::parse(r.out)["devices"][0]["partitions"][0];
    EXPECT_EQ(p["fileSystem"], "Btrfs");
    EXPECT_EQ(p["label"], "my data");
    EXPECT_EQ(p["uuid"], "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    EXPECT_EQ(p["size"], 128ull << 20);
    EXPECT_EQ(p["blockSize"], 4096);
    EXPECT_EQ(p["metadataSize"], 32768);
    EXPECT_EQ(p["metadataPosition"], 65536);
}

// A tree block's device positions: the leaf of the top-level subvolume's tree that names
// "small.txt", from the file system's own tools.
std::vector<uint64_t> LeafCopies(const fs::path& image) {
    RunResult dump = test::Run({"btrfs", "inspect-internal", "dump-tree", "-t", "5", image.string()});
    EXPECT_EQ(dump.status, 0) << dump.err;
    std::smatch m;
    std::string leaf;
    std::regex leafLine(R"(^leaf (\d+) items)");
    std::istringstream in(dump.out);
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, m, leafLine)) leaf = m[1];
        if (line.find("name: small.txt") != std::string::npos) break;
    }
    RunResult map = test::Run({"btrfs-map-logical", "-l", leaf, image.string()});
    std::vector<uint64_t> out;
    std::regex physical(R"(physical (\d+))");
    for (auto it = std::sregex_iterator(map.out.begin(), map.out.end(), physical); it != std::sregex_iterator(); ++it)
        out.push_back(std::stoull((*it)[1]));
    return out;
}

void FlipByte(const fs::path& image, uint64_t at) {
    std::string b = ReadFileBytes(image);
    ASSERT_LT(at, b.size());
    b[at] = static_cast<char>(b[at] ^ 0x5A);
    WriteFileBytes(image, b);
}

TEST(BtrfsDamage, ZeroedPrimarySuperblockIsReadThroughTheMirror) {
    if (!RequireTool("mkfs.btrfs")) return;
    TempDir tmp;
    FillSource(tmp / "src");
    // The first mirror is at 64 MiB: the file system must be larger.
    fs::path image = tmp / "m.img";
    ASSERT_TRUE(MakeRootdirImage(image, tmp / "src", "dup", 160ull << 20));
    std::string b = ReadFileBytes(image);
    std::fill(b.begin() + 65536, b.begin() + 65536 + 4096, '\0');
    WriteFileBytes(image, b);

    RunResult parts = test::Run({QuendraCli(), "partitions", "--json", image.string()});
    ASSERT_EQ(parts.status, 0) << parts.err;
    json p = json::parse(parts.out)["devices"][0]["partitions"][0];
    EXPECT_EQ(p["fileSystem"], "Btrfs");
    EXPECT_EQ(p["metadataPosition"], 64ull << 20);

    fs::create_directories(tmp / "out");
    RunResult save = test::Run({QuendraCli(), "save", "--utf8", image.string(), "-p", "0", "--out", (tmp / "out").string()});
    ASSERT_EQ(save.status, 0) << save.err;
    EXPECT_NE(save.err.find("the primary superblock is damaged; the copy at byte 67108864 is used"), std::string::npos)
        << save.err;
    EXPECT_EQ(ReadFileBytes(tmp / "out" / "Root" / "docs" / "text.txt"), Text(700000));
    EXPECT_EQ(ReadFileBytes(tmp / "out" / "Root" / "small.txt"), "hello btrfs\n");
}

TEST(BtrfsDamage, LeafWithBrokenChecksumIsReportedAndNotUsed) {
    if (!RequireTool("mkfs.btrfs") || !RequireTool("btrfs-map-logical")) return;
    TempDir tmp;
    FillSource(tmp / "src");
    struct Damage {
        const char* metadata;
        bool breakBoth;
        bool listed;  // small.txt still listed
    };
    for (Damage d : {Damage{"single", false, false}, Damage{"dup", false, true}, Damage{"dup", true, false}}) {
        SCOPED_TRACE(std::string(d.metadata) + (d.breakBoth ? " both copies" : " one copy"));
        fs::path image = tmp / (std::string(d.metadata) + std::to_string(d.breakBoth) + ".img");
        ASSERT_TRUE(MakeRootdirImage(image, tmp / "src", d.metadata, 128ull << 20));
        std::vector<uint64_t> copies = LeafCopies(image);
        ASSERT_EQ(copies.size(), std::string(d.metadata) == "dup" ? 2u : 1u);
        FlipByte(image, copies[0] + 3000);
        if (d.breakBoth) FlipByte(image, copies[1] + 3000);
        int status = 0;
        std::string err;
        auto listed = List(image, status, err);
        EXPECT_EQ(listed.count("Root/small.txt") != 0, d.listed);
        if (d.listed) {
            EXPECT_EQ(status, 0) << err;
            EXPECT_NE(err.find("checksum mismatch; copy 2 is tried"), std::string::npos) << err;
        } else {
            EXPECT_EQ(status, 1);
            EXPECT_NE(err.find("checksum mismatch; it is not used"), std::string::npos) << err;
        }
    }
}

// Files the kernel deleted come back from the older tree generations the superblock keeps:
// listed where they were, with the source that found them, and saved whole. A file deleted
// after a snapshot stays live in the snapshot.
TEST(BtrfsDeleted, KernelDeletedFilesComeBackFromOlderGenerations) {
    TempDir tmp;
    KernelBtrfs k(tmp.path(), 300ull << 20);
    ASSERT_TRUE(k.mount(""));
    const fs::path m = k.mnt();
    fs::create_directories(m / "keep");
    fs::create_directories(m / "gone" / "inner");
    std::map<std::string, std::string> deleted = {
        {"keep/removed.txt", Text(30000)},
        {"gone/inner/small", "a small file\n"},
        {"gone/random.bin", Random(1 << 20, 11)},
    };
    WriteFileBytes(m / "keep" / "stays.txt", Text(5000));
    for (const auto& [rel, content] : deleted) WriteFileBytes(m / rel, content);
    WriteFileBytes(m / "keep" / "after-snap", "deleted after the snapshot\n");
    ASSERT_TRUE(MustRun({"btrfs", "-q", "subvolume", "snapshot", m.string(), (m / "snap").string()}));
    ASSERT_TRUE(k.umount());
    ASSERT_TRUE(k.mount(""));
    fs::remove(m / "keep" / "removed.txt");
    fs::remove_all(m / "gone");
    fs::remove(m / "keep" / "after-snap");
    ASSERT_TRUE(MustRun({"sync"}));
    WriteFileBytes(m / "later", "a later commit\n");
    ASSERT_TRUE(k.umount());

    RunResult ls = test::Run({QuendraCli(), "ls", "--json", k.image().string(), "-p", "0"});
    ASSERT_EQ(ls.status, 0) << ls.err;
    std::map<std::string, json> listed;
    const json doc = json::parse(ls.out);
    for (const auto& e : doc["entries"]) listed[e["path"].get<std::string>()] = e;
    for (const auto& [rel, content] : deleted) {
        ASSERT_TRUE(listed.count("Root/" + rel)) << rel;
        EXPECT_EQ(listed["Root/" + rel]["kind"], "DeletedFile") << rel;
        EXPECT_EQ(listed["Root/" + rel]["source"], "older-generation") << rel;
        EXPECT_EQ(listed["Root/" + rel]["size"], content.size()) << rel;
    }
    EXPECT_EQ(listed["Root/gone"]["kind"], "DeletedDir");
    EXPECT_EQ(listed["Root/keep/stays.txt"]["kind"], "File");
    EXPECT_EQ(listed["Root/snap/keep/after-snap"]["kind"], "File");
    EXPECT_EQ(listed["Root/snap/keep/removed.txt"]["kind"], "File");

    fs::create_directories(tmp / "out");
    RunResult save = test::Run({QuendraCli(), "save", "--deleted", k.image().string(), "-p", "0", "--out", (tmp / "out").string()});
    ASSERT_EQ(save.status, 0) << save.err;
    for (const auto& [rel, content] : deleted) EXPECT_TRUE(ReadFileBytes(tmp / "out" / "Root" / rel) == content) << rel;
    EXPECT_EQ(ReadFileBytes(tmp / "out" / "Root" / "keep" / "after-snap"), "deleted after the snapshot\n");

    // The source turned off: only the live tree.
    RunResult off = test::Run({QuendraCli(), "ls", "--json", "--no-source", "older-generation", k.image().string(), "-p", "0"});
    ASSERT_EQ(off.status, 0) << off.err;
    const json offDoc = json::parse(off.out);
    for (const auto& e : offDoc["entries"]) EXPECT_FALSE(e.contains("source")) << e["path"];
}

// A deleted file whose space the kernel gave to a newer file: the sectors written again fail
// the checksums of the deleted file's generation and are saved as zeros, never as its content.
TEST(BtrfsDeleted, RewrittenSectorsAreZeroedAndReported) {
    TempDir tmp;
    KernelBtrfs k(tmp.path(), 300ull << 20);
    const std::string victim = Random(4000000, 5);
    ASSERT_TRUE(k.mount(""));
    WriteFileBytes(k.mnt() / "victim", victim);
    ASSERT_TRUE(k.umount());
    ASSERT_TRUE(k.mount(""));
    fs::remove(k.mnt() / "victim");
    ASSERT_TRUE(MustRun({"sync"}));
    WriteFileBytes(k.mnt() / "newer", std::string(2000000, 'Z'));
    ASSERT_TRUE(k.umount());

    fs::create_directories(tmp / "out");
    RunResult save = test::Run({QuendraCli(), "save", "--deleted", k.image().string(), "-p", "0", "--out", (tmp / "out").string()});
    EXPECT_EQ(save.status, 1);
    EXPECT_NE(save.err.find("sector(s) were written again since the deletion"), std::string::npos) << save.err;
    const std::string saved = ReadFileBytes(tmp / "out" / "Root" / "victim");
    ASSERT_EQ(saved.size(), victim.size());
    size_t zeroed = 0, intact = 0;
    for (size_t at = 0; at < saved.size(); at += 4096) {
        const std::string a = saved.substr(at, 4096), b = victim.substr(at, 4096);
        if (a == b) ++intact;
        else if (a.find_first_not_of('\0') == std::string::npos) ++zeroed;
        else ADD_FAILURE() << "block at " << at << " is neither the file's nor zeros";
    }
    EXPECT_GT(zeroed, 0u);
    EXPECT_GT(intact, 0u);
}

}  // namespace
}  // namespace quendra::test
