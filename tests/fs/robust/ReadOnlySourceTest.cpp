// Sources are never written: every command that reads an image (Ext4, XFS, ReiserFS; listing,
// analysis, saving, cat, the hex dump, backups and free-space extraction, through a path, a
// region or a logical volume) leaves it byte for byte as it was.
// The image is made read-only on disk; root ignores file modes, so as root the commands run as
// nobody, where an attempt to open the source for writing fails the command, and the digest
// and modification time are compared as well.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "devices/Device.h"
#include "fs/robust/RobustSupport.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fs = std::filesystem;

struct Source {
    std::string name;
    std::string file;      // a file to cat, below Root
    std::string expected;  // its content; empty: compared with the saved copy only
};

std::vector<std::string> AsCaller(std::vector<std::string> argv) {
    if (::geteuid() != 0) return argv;
    std::vector<std::string> drop = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    drop.insert(drop.end(), argv.begin(), argv.end());
    return drop;
}

struct Stamp {
    std::string sha;
    struct timespec mtime {};
    bool operator==(const Stamp& o) const {
        return sha == o.sha && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

Stamp StampOf(const fs::path& p) {
    Stamp s;
    s.sha = Sha256(p);
    struct stat st {};
    ::stat(p.c_str(), &st);
    s.mtime = st.st_mtim;
    return s;
}

TEST(ReadOnlySource, CommandsLeaveTheImageAsItWas) {
    if (::geteuid() == 0 && !RequireTool("setpriv")) return;
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);  // nobody writes the saved copies here
    auto files = MakeSourceTree(dir / "tree");
    ASSERT_TRUE(MakeXfsSource(dir / "xfs4.img", dir / "tree", 4));
    ASSERT_TRUE(MakeXfsSource(dir / "xfs5.img", dir / "tree", 5));
    ASSERT_TRUE(UnpackReiserFixture(dir / "reiser.img"));
    ASSERT_TRUE(MakeExtSource(dir / "ext4-1k.img", dir / "tree", 1024));
    ASSERT_TRUE(MakeExtSource(dir / "ext4-4k.img", dir / "tree", 4096));
    const Source sources[] = {
        {"ext4-1k.img", "docs/deep/random.bin", files.at("docs/deep/random.bin")},
        {"ext4-4k.img", "big/two.bin", files.at("big/two.bin")},
        {"xfs4.img", "docs/numbers.txt", files.at("docs/numbers.txt")},
        {"xfs5.img", "big/one.bin", files.at("big/one.bin")},
        {"reiser.img", "work/projects/alpha/data.csv", ""},
    };
    const std::string q = QuendraCli();
    for (const Source& s : sources) {
        SCOPED_TRACE(s.name);
        fs::path image = dir / s.name;
        fs::permissions(image, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        Stamp before = StampOf(image);
        fs::path out = dir / (s.name + ".saved");
        const uint64_t size = fs::file_size(image), half = size / 2 / 4096 * 4096;
        std::string volume = image.string() + ":0:" + std::to_string(size);
        // The same bytes as a region and as a volume of two pieces.
        std::string region = "0:" + std::to_string(size - 1);
        std::string first = image.string() + ":0:" + std::to_string(half);
        std::string second = image.string() + ":" + std::to_string(half) + ":" + std::to_string(size - half);
        const std::vector<std::vector<std::string>> commands = {
            {q, "partitions", "--json", image.string()},
            {q, "ls", "--json", image.string(), "-p", "0"},
            {q, "ls", "--volume", volume, "-p", "0", "--repair"},
            {q, "stat", image.string(), "-p", "0"},
            {q, "save", image.string(), "-p", "0", "--out", out.string()},
            {q, "cat", image.string(), "-p", "0", "Root/" + s.file},
            {q, "scan", image.string(), "-p", "0"},
            {q, "stat", image.string(), "-p", "0", "--scan"},
            {q, "region", image.string(), "--start", "0", "--size", std::to_string(size - 1)},
            {q, "ls", image.string(), "--region", region},
            {q, "save", image.string(), "--region", region, "--out", out.string() + ".region"},
            {q, "save", "--volume", first, "--volume", second, "-p", "0", "--out", out.string() + ".volume"},
            {q, "hexdump", image.string(), "--offset", "1024", "--length", "8192"},
            {q, "hexdump", "--volume", first, "--volume", second, "--offset", std::to_string(half - 100)},
            {q, "backup", image.string(), "--start", "4096", "--size", "3M", "--to", (dir / (s.name + ".backup")).string(),
             "--new"},
            {q, "freespace", image.string(), "-p", "0", "--out", (dir / (s.name + ".free")).string()},
            {q, "freespace", image.string(), "-p", "0", "--out", (dir / (s.name + ".layout")).string(), "--keep-layout"},
        };
        RunResult cat;
        for (const auto& argv : commands) {
            RunResult r = test::Run(AsCaller(argv));
            EXPECT_EQ(r.status, 0) << argv[1] << "\n" << r.err;
            if (argv[1] == "cat") cat = r;
        }
        EXPECT_EQ(StampOf(image), before) << "the source changed";
        std::string saved = ReadFileBytes(out / "Root" / s.file);
        EXPECT_FALSE(saved.empty());
        EXPECT_EQ(cat.out, saved);
        EXPECT_EQ(ReadFileBytes(fs::path(out.string() + ".region") / "Root" / s.file), saved);
        EXPECT_EQ(ReadFileBytes(fs::path(out.string() + ".volume") / "Root" / s.file), saved);
        if (!s.expected.empty()) {
            EXPECT_EQ(saved, s.expected);
        }
    }
}

// Every descriptor a device open leaves behind for a source is read-only.
TEST(ReadOnlySource, DeviceHandlesAreOpenedForReading) {
    TempDir dir;
    WriteFileBytes(dir / "image", std::string(1 << 20, 'x'));
    DeviceRecord image;
    image.kind = DeviceKind::ImageFile;
    image.path = (dir / "image").string();
    image.sectorSize = 512;
    image.size = 1 << 20;
    DeviceHandle handle(&image);
    ASSERT_TRUE(OpenDevice(handle));
    ASSERT_GE(handle.os, 0);
    int flags = ::fcntl(handle.os, F_GETFL);
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
    CloseDevice(handle);
}

}  // namespace
}  // namespace quendra::test
