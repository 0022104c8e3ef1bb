// The one-line recovery `quendra save IMAGE -p 0 --scan --out DIR` over real images whose
// metadata was damaged as a user meets it: the scanned copy gives back, byte for byte, the
// files the normal walk lost (by name where their directory blocks survive).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include "fs/ExtImage.h"
#include "fs/XfsTestImage.h"
#include "fs/reiser/ReiserFixture.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fs = std::filesystem;

// Small tree: a file in the root folder, files one and two folders down, one over a chunk.
std::map<std::string, std::string> MakeSource(const fs::path& root) {
    std::map<std::string, std::string> files;
    // Writes one file and keeps its bytes, read back from disk, under its relative path. Each call
    // has its own seed and size, so a digest identifies one source file, and the base names differ
    // too, which the lookups by bare name rely on.
    auto put = [&](const std::string& rel, size_t size, uint32_t seed) {
        fs::create_directories((root / rel).parent_path());
        WriteRandom(root / rel, size, seed);
        files[rel] = ReadFileBytes(root / rel);
    };
    put("top.txt", 6000, 1);
    put("docs/a.bin", 70000, 2);
    // The size is no multiple of a block: 140001 is 34 blocks of 4096 plus 737 bytes. A save that
    // kept the rest of the last block would change the digest.
    put("docs/b.bin", 140001, 3);
    put("docs/deep/big.bin", 3000000, 4);
    put("pics/c.bin", 9000, 5);
    return files;
}

// Overwrites length bytes at offset with zeros.
void Zero(const fs::path& image, uint64_t offset, uint64_t length) {
    // Loads the whole image into memory and writes it all back, so each call costs the full image
    // size.
    std::string bytes = ReadFileBytes(image);
    // Without this check the fill could run past the buffer. On failure only this helper returns,
    // with the image untouched, and the caller goes on.
    ASSERT_LE(offset + length, bytes.size());
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), length, '\0');
    WriteFileBytes(image, bytes);
}

// Returns the first capture group of the first match, so the pattern needs one. Base 0 lets the
// prefix decide: "0x600" gives 1536 and "1057" gives 1057. Without a match it records a failure
// and returns 0, and the caller continues with that value.
uint64_t Number(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) {
        ADD_FAILURE() << "no " << pattern << " in " << text;
        return 0;
    }
    return std::stoull(m[1].str(), nullptr, 0);
}

// Byte offset of an Ext inode, from debugfs.
uint64_t ExtInodeOffset(const fs::path& image, uint32_t inode, uint32_t blockSize) {
    RunResult r = test::Run({"debugfs", "-R", "imap <" + std::to_string(inode) + ">", image.string()});
    // debugfs gives a block number and a hexadecimal offset inside that block. Block 37 with
    // offset 0x100 and 4096-byte blocks gives 37 * 4096 + 256 = 151808.
    return Number(r.out, "located at block (\\d+)") * blockSize + Number(r.out, "offset (0x[0-9a-f]+)");
}

// Runs the commands in one read-only xfs_db session and picks a number from the output. Their
// order matters: "sb 0" or "agi N" selects the structure that the following "p" prints from.
uint64_t XfsValue(const fs::path& image, const std::vector<std::string>& commands, const std::string& pattern) {
    std::vector<std::string> argv = {"xfs_db", "-r"};
    for (const auto& c : commands) argv.insert(argv.end(), {"-c", c});
    argv.push_back(image.string());
    RunResult r = test::Run(argv);
    return Number(r.out, pattern);
}

// Contents by SHA-256 of every regular file below dir, with their paths.
std::multimap<std::string, std::string> SavedByDigest(const fs::path& dir) {
    std::vector<fs::path> files;
    for (auto& f : fs::recursive_directory_iterator(dir))
        if (f.is_regular_file()) files.push_back(f.path());
    std::vector<std::string> sums = Sha256Files(files);
    // The function returns a value, so it cannot stop with ASSERT here; the loop is bounded by
    // both sizes instead and stays in range when digests are missing.
    EXPECT_EQ(sums.size(), files.size());
    // Allows several paths per digest, since the same content may be saved both under its name and
    // elsewhere.
    std::multimap<std::string, std::string> out;
    for (size_t i = 0; i < sums.size() && i < files.size(); ++i)
        out.emplace(sums[i], fs::relative(files[i], dir).string());
    return out;
}

std::string Digest(const TempDir& tmp, const std::string& content) {
    // The scratch file is overwritten by each call and lies beside the output folder, so it is not
    // taken for a saved file.
    WriteFileBytes(tmp / "digest.tmp", content);
    return Sha256(tmp / "digest.tmp");
}

// Lists partition 0, or its scanned copy, as a set of bare file names: "Root/docs/a.bin" becomes
// "a.bin". A file found under another folder therefore still counts as present. A failed run
// records a failure and gives an empty set.
std::set<std::string> Listed(const fs::path& image, bool scan) {
    std::vector<std::string> argv = {QuendraCli(), "ls", "--json", image.string(), "-p", "0"};
    if (scan) argv.push_back("--scan");
    RunResult r = test::Run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> names;
    if (r.status != 0) return names;
    const auto doc = nlohmann::json::parse(r.out);
    for (const auto& e : doc["entries"])
        if (e["kind"] == "File") names.insert(fs::path(e["path"].get<std::string>()).filename().string());
    return names;
}

// One test case: make builds an intact image from the source tree and damage then zeroes part of
// its metadata in place.
struct Damage {
    const char* name;
    std::function<bool(const fs::path& image, const fs::path& source)> make;  // builds the image
    std::function<void(const fs::path& image)> damage;
    bool normalLoses;  // the normal walk loses files (inode B+tree damage does not touch it)
};

bool MakeExt(const fs::path& image, const fs::path& source, const std::string& type, const std::string& block) {
    return MakeExtImage(image, source, {"-t", type, "-b", block}, 65536);
}

bool MakeXfs(const fs::path& image, const fs::path& source, bool v5) {
    // The result false stops the test at its assertion, before the damage step runs on an image
    // that was not built.
    if (!RequireTool("mkfs.xfs") || !RequireTool("xfs_db")) return false;
    std::vector<std::string> args;
    // Turning metadata checksums off selects the V4 format; for V5 no option is passed and the
    // default of mkfs.xfs applies.
    if (!v5) args = {"-m", "crc=0"};
    return MakeXfsImage(image, source, args, 96ull << 20);
}

// The first block of the group-descriptor table, as partition detection places it.
void ZeroExtDescriptors(const fs::path& image) {
    // The position comes from the tool's own partition detection, so it has to be asked for while
    // the image is still intact.
    RunResult r = test::Run({QuendraCli(), "partitions", "--json", image.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto p = nlohmann::json::parse(r.out)["devices"][0]["partitions"][0];
    Zero(image, p["metadataPosition"].get<uint64_t>(), p["blockSize"].get<uint64_t>());
}

// Reads the root inode number and inode size from the superblock, lets xfs_db turn the number into
// a byte position, and only then clears that one inode. The directory blocks and other inodes stay
// as they were.
void ZeroXfsRoot(const fs::path& image) {
    uint64_t root = XfsValue(image, {"sb 0", "p rootino"}, "rootino = (\\d+)");
    uint64_t size = XfsValue(image, {"sb 0", "p inodesize"}, "inodesize = (\\d+)");
    uint64_t at = XfsValue(image, {"convert inode " + std::to_string(root) + " byte"}, "(0x[0-9a-f]+)");
    Zero(image, at, size);
}

// Clears the root block of the inode B+tree in each allocation group. The header naming that block
// is left alone, so the next group can still be queried after the image was rewritten.
void ZeroXfsInodeBtrees(const fs::path& image) {
    uint64_t agCount = XfsValue(image, {"sb 0", "p agcount"}, "agcount = (\\d+)");
    uint64_t block = XfsValue(image, {"sb 0", "p blocksize"}, "blocksize = (\\d+)");
    uint64_t agBlocks = XfsValue(image, {"sb 0", "p agblocks"}, "agblocks = (\\d+)");
    for (uint64_t ag = 0; ag < agCount; ++ag) {
        const std::string agi = "agi " + std::to_string(ag);
        uint64_t root = XfsValue(image, {agi, "p root"}, "root = (\\d+)");
        // The root block number counts from the start of its group. With 6144 blocks per group,
        // group 2, root 3 and 4096-byte blocks the position is (2 * 6144 + 3) * 4096 = 50343936.
        Zero(image, (ag * agBlocks + root) * block, block);
    }
}

// GoogleTest finds this overload by the argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class ScanRecovery : public ::testing::TestWithParam<Damage> {};

// Damages a fresh image, lists it with and without the scan, then saves the scanned copy and looks
// up each source file by its content.
TEST_P(ScanRecovery, TheScannedCopySavesWhatTheWalkLost) {
    const Damage& d = GetParam();
    TempDir tmp;
    auto files = MakeSource(tmp / "src");
    const fs::path image = tmp / "image";
    ASSERT_TRUE(d.make(image, tmp / "src"));
    d.damage(image);

    std::set<std::string> normal = Listed(image, false);
    std::set<std::string> scanned = Listed(image, true);
    size_t lost = 0;
    // Each comparison adds 0 or 1, so this counts the source files whose name the normal walk no
    // longer shows.
    for (const auto& [rel, content] : files) lost += normal.count(fs::path(rel).filename().string()) == 0;
    // Proves that the damage took effect; otherwise the test could pass on an image that needed no
    // recovery. For the inode B+tree cases the count is not checked.
    if (d.normalLoses) {
        EXPECT_GT(lost, 0u) << "the damage should hide files from the normal walk";
    }

    const fs::path out = tmp / "out";
    fs::create_directory(out);
    RunResult save = test::Run({QuendraCli(), "save", image.string(), "-p", "0", "--scan", "--out", out.string()});
    ASSERT_EQ(save.status, 0) << save.err;
    auto saved = SavedByDigest(out);
    for (const auto& [rel, content] : files) {
        // Searching by digest finds a file wherever it was saved. For top.txt, which has no slash
        // in its path, this is the whole check; the others must also keep their name.
        auto range = saved.equal_range(Digest(tmp, content));
        ASSERT_NE(range.first, range.second) << rel << " not saved\n" << save.err;
        // Files below a folder whose directory block survived keep their names.
        if (rel.find('/') != std::string::npos) {
            // One path with the right name is enough; further copies of the same content may be
            // called anything.
            bool named = false;
            for (auto it = range.first; it != range.second; ++it)
                named = named || fs::path(it->second).filename() == fs::path(rel).filename();
            EXPECT_TRUE(named) << rel << " saved without its name";
            EXPECT_TRUE(scanned.count(fs::path(rel).filename().string())) << rel;
        }
    }
}

// Inode 2 is the root directory on Ext, so clearing it cuts the tree at its top while the folders
// below keep their blocks. The descriptor cases instead hide where the inode tables lie.
const Damage kDamages[] = {
    {"Ext4RootInode",
     [](const fs::path& i, const fs::path& s) { return MakeExt(i, s, "ext4", "4096"); },
     [](const fs::path& i) { Zero(i, ExtInodeOffset(i, 2, 4096), 256); }, true},
    {"Ext2RootInode1K",
     [](const fs::path& i, const fs::path& s) { return MakeExt(i, s, "ext2", "1024"); },
     [](const fs::path& i) { Zero(i, ExtInodeOffset(i, 2, 1024), 256); }, true},
    {"Ext4Descriptors", [](const fs::path& i, const fs::path& s) { return MakeExt(i, s, "ext4", "4096"); },
     ZeroExtDescriptors, true},
    // Eight groups of one flexible group: the tables of groups without a directory follow.
    {"Ext4Descriptors1K", [](const fs::path& i, const fs::path& s) { return MakeExt(i, s, "ext4", "1024"); },
     ZeroExtDescriptors, true},
    {"Ext3Descriptors1K", [](const fs::path& i, const fs::path& s) { return MakeExt(i, s, "ext3", "1024"); },
     ZeroExtDescriptors, true},
    {"XfsV4RootInode", [](const fs::path& i, const fs::path& s) { return MakeXfs(i, s, false); }, ZeroXfsRoot, true},
    {"XfsV5RootInode", [](const fs::path& i, const fs::path& s) { return MakeXfs(i, s, true); }, ZeroXfsRoot, true},
    {"XfsV4InodeBtrees", [](const fs::path& i, const fs::path& s) { return MakeXfs(i, s, false); }, ZeroXfsInodeBtrees,
     false},
    {"XfsV5InodeBtrees", [](const fs::path& i, const fs::path& s) { return MakeXfs(i, s, true); }, ZeroXfsInodeBtrees,
     false},
};

// The case name becomes the end of the test name, so names in the table must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Damaged, ScanRecovery, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// The shared ReiserFS 3.6 image with its root node zeroed: the walk finds nothing, the scanned
// leaves give back every file of the manifest.
TEST(ScanRecoveryReiser, RootNodeZeroed) {
    TempDir tmp;
    fs::path image = UnpackReiserImage(tmp);
    ASSERT_FALSE(image.empty());
    RunResult parts = test::Run({QuendraCli(), "partitions", "--json", image.string()});
    ASSERT_EQ(parts.status, 0) << parts.err;
    // Taken from the intact image; the fields give the byte position and length of the root node
    // to clear.
    auto p = nlohmann::json::parse(parts.out)["devices"][0]["partitions"][0];
    Zero(image, p["clusterBase"].get<uint64_t>(), p["blockSize"].get<uint64_t>());
    // The walk has nothing but the journal left.
    EXPECT_EQ(Listed(image, false), std::set<std::string>{"Journal"});

    const fs::path out = tmp / "out";
    fs::create_directory(out);
    RunResult save =
        test::Run({QuendraCli(), "save", "--utf8", image.string(), "-p", "0", "--scan", "--out", out.string()});
    ASSERT_EQ(save.status, 0) << save.err;
    auto saved = SavedByDigest(out);
    size_t checked = 0;
    const auto manifest = ReiserManifest();
    for (const auto& e : manifest["files"]) {
        // Folders have no content to compare, and deleted files are not required to come back.
        if (e["type"] != "file" || e["deleted"].get<bool>()) continue;
        std::string sha = e["sha256"];
        auto range = saved.equal_range(sha);
        ASSERT_NE(range.first, range.second) << e["path"];
        bool named = false;
        // Files with equal content share a digest, so the whole range is searched for the expected
        // name.
        for (auto it = range.first; it != range.second; ++it)
            named = named || fs::path(it->second).filename() == fs::path(e["path"].get<std::string>()).filename();
        EXPECT_TRUE(named) << e["path"];
        ++checked;
    }
    // Keeps the test from passing when the loop above skipped nearly everything, as with an empty
    // manifest.
    EXPECT_GT(checked, 10u);
}

}  // namespace
}  // namespace quendra::test
