// Deleted files of a disk that went on being used: the kernel deletes part of a tree, then new
// files take the freed inode numbers and one file is overwritten in place by a smaller one. The
// inodes now hold other files; the journal's older copies still map the deleted content. Images
// are made here through loop mounts.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <algorithm>

#include "fs/ExtImage.h"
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

struct Unmount {
    fsys::path p;
    ~Unmount() {
        if (!p.empty()) ::umount2(p.c_str(), MNT_DETACH);
    }
};

struct Case {
    const char* name;
    std::vector<std::string> mkfs;
    uint64_t blockSize;
    size_t minimumBack;  // deleted files back byte for byte at their paths
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class KernelVersions : public ::testing::TestWithParam<Case> {};

// What the kernel left: every deleted file the journal still maps comes back at its path byte
// for byte, also where a new file holds its inode number now; the overwritten file's previous
// version is offered beside it; and no block of any saved deleted file or version holds the
// bytes of another file.
TEST_P(KernelVersions, DeletedFilesAndPreviousVersionsAfterTheDiskWentOnBeingUsed) {
    const Case c = GetParam();
    if (::geteuid() != 0) FAIL() << "needs root: writes and deletes the files through a loop mount";
    TempDir tmp;
    const fsys::path image = tmp / "fs.img", mnt = tmp / "mnt", empty = tmp / "empty", out = tmp / "out";
    fsys::create_directories(empty);
    fsys::create_directories(mnt);
    std::vector<std::string> mkfs = c.mkfs;
    mkfs.insert(mkfs.end(), {"-J", "size=16"});
    ASSERT_TRUE(MakeExtImage(image, empty, mkfs, 96 << 10));

    // path -> content; every content ever written, by path (the overwritten file has two).
    std::map<std::string, std::string> live, deleted;
    std::string previous;  // the overwritten file's content before
    const std::string overwritten = "Root/keep/big.bin";
    {
        ASSERT_TRUE(MustRun({"mount", "-o", "loop", image.string(), mnt.string()}));
        Unmount unmount{mnt};
        std::mt19937 sizes(7);
        for (int d = 0; d < 6; ++d) {
            const std::string dir = d < 4 ? "keep/d" + std::to_string(d) : "gone/d" + std::to_string(d);
            fsys::create_directories(mnt / dir);
            for (int i = 0; i < 40; ++i) {
                const std::string path = dir + "/f" + std::to_string(i) + ".dat";
                const size_t size = i % 13 == 0 ? 0 : sizes() % (i % 5 == 0 ? 300000 : 40000) + 1;
                const std::string bytes = RandomBytes(size, static_cast<uint32_t>(d * 1000 + i));
                WriteFileBytes(mnt / path, bytes);
                // Every third file of the kept folders is deleted alone, the two last folders whole.
                (d >= 4 || i % 3 == 0 ? deleted : live)["Root/" + path] = bytes;
            }
        }
        previous = RandomBytes(700000, 99);
        WriteFileBytes(mnt / "keep/big.bin", previous);
        ASSERT_TRUE(MustRun({"sync"}));
        for (const auto& [path, bytes] : deleted)
            if (path.rfind("Root/keep/", 0) == 0) fsys::remove(mnt / fsys::path(path).lexically_relative("Root"));
        fsys::remove_all(mnt / "gone");
        ASSERT_TRUE(MustRun({"sync"}));
        // New files take the freed inode numbers (and some of the freed blocks).
        fsys::create_directories(mnt / "new");
        for (int i = 0; i < 250; ++i) {
            const std::string path = "new/n" + std::to_string(i) + ".txt";
            const std::string bytes = RandomBytes(i % 7 == 0 ? 20000 : 300, static_cast<uint32_t>(50000 + i));
            WriteFileBytes(mnt / path, bytes);
            live["Root/" + path] = bytes;
        }
        const std::string smaller = RandomBytes(5000, 98);
        WriteFileBytes(mnt / "keep/big.bin", smaller);
        live[overwritten] = smaller;
        ASSERT_TRUE(MustRun({"sync"}));
        unmount.p.clear();
        ASSERT_TRUE(MustRun({"umount", mnt.string()}));
    }

    RunResult ls = test::Run({QuendraCli(), "ls", "--json", "--utf8", image.string(), "-p", "0"});
    ASSERT_EQ(ls.status, 0) << ls.err;
    std::map<std::string, json> listed;
    const json doc = json::parse(ls.out);
    for (const auto& e : doc["entries"]) listed[e["path"].get<std::string>()] = e;
    RunResult save = test::Run({QuendraCli(), "save", "--utf8", image.string(), "-p", "0", "--deleted", "--out", out.string()});
    ASSERT_EQ(save.status, 0) << save.err;
    // The analysis and the save's closing record count what came back of the older files.
    EXPECT_NE(ls.err.find("earlier versions and files of reused inodes offered"), std::string::npos) << ls.err;
    EXPECT_NE(save.err.find("earlier versions saved, "), std::string::npos) << save.err;

    // Live files are as they are.
    for (const auto& [path, bytes] : live) {
        ASSERT_TRUE(listed.count(path)) << path;
        EXPECT_EQ(listed[path]["kind"], "File") << path;
    }
    size_t back = 0;
    for (const auto& [path, bytes] : deleted) {
        if (bytes.empty() || !listed.count(path)) continue;
        back += fsys::exists(out / path) && ReadFileBytes(out / path) == bytes;
    }
    // The previous version sits beside the live file under a name of its own.
    const std::string earlier = overwritten + ".~2~";
    if (listed.count(earlier)) {
        EXPECT_EQ(listed[earlier]["kind"], "DeletedFile");
        EXPECT_EQ(listed[earlier]["size"], previous.size());
        EXPECT_EQ(listed[earlier]["source"], "journal");
        EXPECT_NE(listed[earlier].value("note", "").find("earlier version"), std::string::npos) << listed[earlier].dump();
        EXPECT_EQ(ReadFileBytes(out / earlier), previous);
    } else {
        ADD_FAILURE() << "no " << earlier;
    }

    // No saved block holds what another file holds: every block of every content ever written
    // is known by its bytes, and a saved deleted file's blocks are its own or zeros.
    std::map<std::string, std::string> owner;  // block bytes -> path
    auto know = [&](const std::string& path, const std::string& bytes) {
        for (size_t at = 0; at < bytes.size(); at += c.blockSize) owner.emplace(bytes.substr(at, c.blockSize), path);
    };
    for (const auto& [path, bytes] : live) know(path, bytes);
    for (const auto& [path, bytes] : deleted) know(path, bytes);
    know(overwritten, previous);
    size_t checked = 0;
    for (const auto& [path, e] : listed) {
        if (e["kind"] != "DeletedFile" || !fsys::exists(out / path)) continue;
        // Where the path is known the blocks are that file's; elsewhere one file's at least.
        std::string own = path;
        if (const size_t tilde = own.rfind(".~"); tilde != std::string::npos) own.resize(tilde);
        if (own.rfind("Root/", 0) != 0) own.clear();
        const std::string saved = ReadFileBytes(out / path);
        for (size_t at = 0; at < saved.size(); at += c.blockSize) {
            const std::string block = saved.substr(at, c.blockSize);
            auto it = owner.find(block);
            if (it == owner.end()) continue;
            if (own.empty()) own = it->second;
            if (it->second != own) {
                ADD_FAILURE() << path << " holds a block of " << it->second << " at " << at;
                break;
            }
        }
        ++checked;
    }
    const size_t withContent =
        std::count_if(deleted.begin(), deleted.end(), [](const auto& d) { return !d.second.empty(); });
    std::cout << c.name << ": " << back << " of " << withContent << " deleted files back byte for byte at their paths, "
              << checked << " saved deleted files checked against the others\n";
    EXPECT_GE(back, c.minimumBack);
}

INSTANTIATE_TEST_SUITE_P(
    Images, KernelVersions,
    ::testing::Values(Case{"ext4_4k", {"-t", "ext4", "-b", "4096"}, 4096, 110},
                      Case{"ext4_1k", {"-t", "ext4", "-b", "1024"}, 1024, 60},
                      Case{"ext3", {"-t", "ext3", "-b", "4096"}, 4096, 110}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace quendra::test
