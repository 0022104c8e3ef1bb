// The command line on an XFS whose inode numbers pass 2^32, written and deleted in by this
// machine's kernel through a loop mount of a 4 TiB sparse image: the kernel spreads new
// folders over the four AGs, and what is made in AGs 2 and 3 is numbered above 2^32.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fsys = std::filesystem;
using nlohmann::json;

constexpr uint64_t kHighNumbers = 1ull << 32;

std::string RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string data(size, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    return data;
}

uint64_t InodeOf(const fsys::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_ino;
}

std::map<std::string, json> Listed(const RunResult& ls) {
    std::map<std::string, json> listed;
    const json doc = json::parse(ls.out);
    for (const auto& e : doc["entries"]) listed[e["path"].get<std::string>()] = e;
    return listed;
}

class LargeKernelXfs {
public:
    explicit LargeKernelXfs(const fsys::path& dir) : m_img(dir / "large.img"), m_mnt(dir / "mnt") {
        fsys::create_directories(m_mnt);
        if (::geteuid() != 0) {
            ADD_FAILURE() << "mounting a loop device needs root";
            return;
        }
        if (!RequireTool("mkfs.xfs") || !RequireTool("mount") || !RequireTool("umount")) return;
        WriteFileBytes(m_img, "");
        fsys::resize_file(m_img, 4ull << 40);
        // The smallest log: the default one for 4 TiB would take 2 GiB on disk.
        m_ok = MustRun({"mkfs.xfs", "-q", "-f", "-l", "size=64m", m_img.string()});
    }
    ~LargeKernelXfs() {
        if (m_mounted) Run({"umount", m_mnt.string()});
        std::error_code ec;
        fsys::remove(m_img, ec);
    }
    bool ok() const { return m_ok; }
    const fsys::path& image() const { return m_img; }
    const fsys::path& mnt() const { return m_mnt; }
    bool mount() { return m_ok && (m_mounted = MustRun({"mount", "-o", "loop,inode64", m_img.string(), m_mnt.string()})); }
    bool umount() {
        m_mounted = !MustRun({"umount", m_mnt.string()});
        return !m_mounted;
    }

private:
    fsys::path m_img, m_mnt;
    bool m_ok = false;
    bool m_mounted = false;
};

TEST(XfsHighInodeCli, NumbersAbove2To32ListReadSaveAndComeBackDeleted) {
    TempDir tmp;
    LargeKernelXfs k(tmp.path());
    ASSERT_TRUE(k.ok());
    ASSERT_TRUE(k.mount());
    // Live files by path with their content; the inode numbers the kernel gave them.
    std::map<std::string, std::string> files;
    std::map<std::string, uint64_t> numbers;
    // Each new folder goes to the next AG: of eight top folders those in AGs 2 and 3 are high.
    std::vector<std::string> high;
    for (int t = 0; t < 8; ++t) {
        const std::string top = "d" + std::to_string(t);
        fsys::create_directories(k.mnt() / top);
        if (InodeOf(k.mnt() / top) >= kHighNumbers) high.push_back(top);
    }
    ASSERT_GE(high.size(), 2u) << "the kernel did not spread the folders over the AGs";
    // A short-form folder (its entries hold 8-byte numbers) with high folders in it, and a
    // folder of one directory block. Files are made in their folder's AG.
    const std::string shortForm = high[0], block = high[1];
    files[shortForm + "/data.bin"] = RandomBytes(300000, 1);
    for (int i = 0; i < 3; ++i) files[shortForm + "/s" + std::to_string(i)] = RandomBytes(5000 + i, 2 + i);
    size_t nestedHigh = 0;
    for (int i = 0; i < 4; ++i) {
        const std::string sub = shortForm + "/n" + std::to_string(i);
        fsys::create_directories(k.mnt() / sub);
        if (InodeOf(k.mnt() / sub) < kHighNumbers) continue;
        files[sub + "/inner.txt"] = RandomBytes(3000 + i, 10 + i);
        ++nestedHigh;
    }
    ASSERT_GE(nestedHigh, 1u);
    for (int i = 0; i < 40; ++i)
        files[block + "/entry_" + std::to_string(i) + ".txt"] = RandomBytes(1000 + 37 * i, 20 + i);
    for (const auto& [path, content] : files) WriteFileBytes(k.mnt() / path, content);
    // A further name of a high file in the other folder.
    const std::string link = block + "/alias.bin";
    fsys::create_hard_link(k.mnt() / shortForm / "data.bin", k.mnt() / link);
    // Files deleted below, one in each folder.
    const std::string goneBlock = block + "/gone.bin", goneShort = shortForm + "/gone_short.bin";
    const std::string goneBlockBytes = RandomBytes(200000, 77), goneShortBytes = RandomBytes(70000, 78);
    WriteFileBytes(k.mnt() / goneBlock, goneBlockBytes);
    WriteFileBytes(k.mnt() / goneShort, goneShortBytes);
    for (const auto& entry : fsys::recursive_directory_iterator(k.mnt()))
        numbers[fsys::relative(entry.path(), k.mnt()).string()] = InodeOf(entry.path());
    ASSERT_GE(numbers.at(goneBlock), kHighNumbers);
    ASSERT_GE(numbers.at(goneShort), kHighNumbers);
    ASSERT_TRUE(k.umount());
    // Unmounting first puts the inodes on disk, so the freed ones keep their extent records.
    ASSERT_TRUE(k.mount());
    fsys::remove(k.mnt() / goneBlock);
    fsys::remove(k.mnt() / goneShort);
    ASSERT_TRUE(k.umount());

    const std::string img = k.image().string();
    RunResult ls = test::Run({QuendraCli(), "ls", "--json", "--utf8", img, "-p", "0"});
    ASSERT_EQ(ls.status, 0) << ls.err;
    auto listed = Listed(ls);
    size_t highListed = 0;
    for (const auto& [rel, ino] : numbers) {
        const std::string path = "Root/" + rel;
        ASSERT_TRUE(listed.count(path)) << path;
        if (rel == goneBlock || rel == goneShort) continue;
        // Of the two names of the linked file, the first one the walk meets shows the number.
        if (rel == link || rel == shortForm + "/data.bin") continue;
        EXPECT_EQ(listed[path]["id"].get<uint64_t>(), ino) << path;
        highListed += ino >= kHighNumbers;
    }
    EXPECT_EQ(highListed, high.size() + 3 + nestedHigh * 2 + 40);
    std::set<uint64_t> linkIds = {listed["Root/" + link]["id"].get<uint64_t>(),
                                  listed["Root/" + shortForm + "/data.bin"]["id"].get<uint64_t>()};
    EXPECT_TRUE(linkIds.count(numbers.at(link)));

    // Content byte for byte, through cat and through save.
    RunResult cat = test::Run({QuendraCli(), "cat", "--utf8", img, "-p", "0", "Root/" + shortForm + "/data.bin"});
    ASSERT_EQ(cat.status, 0) << cat.err;
    EXPECT_EQ(cat.out, files.at(shortForm + "/data.bin"));
    const fsys::path out = tmp / "out";
    RunResult save = test::Run({QuendraCli(), "save", "--utf8", img, "-p", "0", "--out", out.string()});
    ASSERT_EQ(save.status, 0) << save.err;
    for (const auto& [path, content] : files) EXPECT_TRUE(ReadFileBytes(out / "Root" / path) == content) << path;
    EXPECT_EQ(ReadFileBytes(out / "Root" / link), files.at(shortForm + "/data.bin"));

    // The deleted files under their names and numbers: both from the log, and the one in the
    // block folder also without it (leftover extents, named by the freed entry that kept only
    // the low half of its number).
    for (const std::string& gone : {goneBlock, goneShort}) {
        const json& e = listed["Root/" + gone];
        EXPECT_EQ(e["kind"], "DeletedFile") << gone;
        EXPECT_EQ(e["id"].get<uint64_t>(), numbers.at(gone)) << gone;
    }
    EXPECT_EQ(ReadFileBytes(out / "Root" / goneBlock), goneBlockBytes);
    EXPECT_EQ(ReadFileBytes(out / "Root" / goneShort), goneShortBytes);
    RunResult noLog = test::Run({QuendraCli(), "ls", "--json", "--utf8", img, "-p", "0", "--no-source", "journal"});
    ASSERT_EQ(noLog.status, 0) << noLog.err;
    auto withoutLog = Listed(noLog);
    ASSERT_TRUE(withoutLog.count("Root/" + goneBlock));
    EXPECT_EQ(withoutLog["Root/" + goneBlock]["id"].get<uint64_t>(), numbers.at(goneBlock));
    EXPECT_EQ(withoutLog["Root/" + goneBlock]["source"], "leftover-extents");
}

}  // namespace
}  // namespace quendra::test
