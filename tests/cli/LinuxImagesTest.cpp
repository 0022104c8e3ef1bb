// File systems as this system's own tools make them: for every image of the table, `quendra ls
// --json` lists exactly the source tree (every name, every hard-link name, sizes and times) and
// `quendra save` gives every file back byte for byte with its time, links as links.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <cstring>

#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fsys = std::filesystem;

// The same size and seed give the same bytes on each run, so a failure can be repeated; files that
// must be told apart need different seeds.
std::string RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string data(size, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    return data;
}

// Sets access and modification time alike. AT_SYMLINK_NOFOLLOW stamps a link itself, so a dangling
// one works too. ASSERT here leaves just this helper; the test body has to look at
// HasFatalFailure() afterwards to stop.
void SetTime(const fsys::path& path, int64_t seconds, long ns) {
    struct timespec t[2] = {{static_cast<time_t>(seconds), ns}, {static_cast<time_t>(seconds), ns}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The time goes on after the bytes, because writing would move it to now. Creating the file also
// moves the time of its folder, so a folder that needs a fixed time is stamped after its children
// are written, as FillTimes does with "old".
void Write(const fsys::path& path, const std::string& bytes, int64_t mtime = 1600000000, long ns = 0) {
    WriteFileBytes(path, bytes);
    SetTime(path, mtime, ns);
}

// What the source tree holds, keyed as ls shows it ("Root/a/b").
struct Want {
    std::string kind;    // "Dir" or "File" (links are files holding their target)
    // For a link this is the length of its target text, as lstat gives it. Folders keep 0 and
    // their size is not compared.
    uint64_t size = 0;
    int64_t mtime = 0;
    // Compared on the saved files, not on the listing, and just where the case has both times and
    // nanoseconds set.
    long ns = 0;
    bool link = false;
    std::string target;
};

// Walks the tree without following links to folders, and uses lstat so that a link is described as
// itself. The key is "Root/" plus the relative path in the raw bytes of the source name; the test
// later swaps in the shown name where the two differ.
std::map<std::string, Want> SourceTree(const fsys::path& src) {
    std::map<std::string, Want> out;
    for (auto it = fsys::recursive_directory_iterator(src); it != fsys::recursive_directory_iterator(); ++it) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        Want w;
        w.kind = S_ISDIR(st.st_mode) ? "Dir" : "File";
        // A folder's st_size depends on the file system holding the source, not on the image, so
        // it is dropped.
        w.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
        w.mtime = st.st_mtim.tv_sec;
        w.ns = st.st_mtim.tv_nsec;
        w.link = S_ISLNK(st.st_mode);
        if (w.link) w.target = fsys::read_symlink(it->path()).string();
        out["Root/" + it->path().lexically_relative(src).string()] = w;
    }
    return out;
}

// The data regions of a sparse source (SEEK_DATA) read the same in the copy.
bool SameDataRegions(const fsys::path& source, const fsys::path& copy) {
    // Either file failing to open makes the result false. The loop then follows the regions of the
    // source alone, so a source that is one big hole compares equal without a byte being read.
    int a = ::open(source.c_str(), O_RDONLY), b = ::open(copy.c_str(), O_RDONLY);
    bool same = a >= 0 && b >= 0;
    off_t at = 0;
    std::string x(1 << 20, '\0'), y(1 << 20, '\0');
    while (same) {
        // Fails with ENXIO once there is no data after at, which is the normal end of the loop and
        // leaves same as it was.
        off_t data = ::lseek(a, at, SEEK_DATA);
        if (data < 0) break;
        off_t hole = ::lseek(a, data, SEEK_HOLE);
        for (off_t p = data; p < hole && same; p += static_cast<off_t>(x.size())) {
            // Regions are compared in pieces of up to 1 MiB; the last piece stops at the hole. A
            // region of 2.5 MiB is read as 1, 1 and 0.5 MiB.
            size_t n = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(x.size()), hole - p));
            // A short read counts as a difference, so a copy that ends inside a data region fails.
            same = ::pread(a, x.data(), n, p) == static_cast<ssize_t>(n) && ::pread(b, y.data(), n, p) == static_cast<ssize_t>(n) &&
                   std::memcmp(x.data(), y.data(), n) == 0;
        }
        at = hole;
    }
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
    return same;
}

// One row of the table. The test calls fill on an empty folder and then make, which returns false
// when the image could not be built. The fields after make have defaults, so a row names them just
// as far as the last one it changes.
struct Case {
    const char* name;
    // Fills src; the image is then made from it.
    std::function<void(const fsys::path& src)> fill;
    std::function<bool(const fsys::path& src, const fsys::path& image)> make;
    std::vector<std::string> lsOptions = {};
    // When false, neither the listing's nor the saved files' times are compared, and nanoseconds
    // has no effect.
    bool times = true;       // the tool keeps the source's times
    bool nanoseconds = true;
    // Source path -> the path ls shows (names decoded from another code page).
    std::map<std::string, std::string> shownAs = {};
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// mke2fs -d keeps only the low 32 bits of the seconds: debugfs then sets every inode's mtime
// as the source has it, with the epoch bits and nanoseconds of large inodes.
bool StampTimes(const fsys::path& src, const fsys::path& image) {
    std::string commands;
    for (auto it = fsys::recursive_directory_iterator(src); it != fsys::recursive_directory_iterator(); ++it) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) return false;
        std::string path = std::string("/").append(it->path().lexically_relative(src).string());
        if (path.find_first_of("\" \\") != std::string::npos) continue;  // debugfs cannot quote these
        int64_t seconds = st.st_mtim.tv_sec;
        // The part of the seconds that a signed 32-bit field loses, in units of 2^32. For
        // 4102445577 the low half reads as -192521719, the difference is 4294967296 and epoch is
        // 1. For -315606855 the low half already is the value and epoch is 0.
        int64_t epoch = (seconds - static_cast<int32_t>(static_cast<uint32_t>(seconds))) >> 32;
        // Nanoseconds sit above the two epoch bits: 999999999 with epoch 1 gives 3999999997, and
        // 250000000 with epoch 0 gives 1000000000.
        uint64_t extra = (static_cast<uint64_t>(st.st_mtim.tv_nsec) << 2) | (static_cast<uint64_t>(epoch) & 3);
        // The low half is written as a signed number to match the epoch computed above; an
        // unsigned one would be 2^32 off for times before 1970. The "@" tells debugfs that the
        // value is in seconds.
        commands += "sif \"" + path + "\" mtime @" + std::to_string(static_cast<int32_t>(static_cast<uint32_t>(seconds))) + "\n";
        commands += "sif \"" + path + "\" mtime_extra " + std::to_string(extra) + "\n";
    }
    // Kept beside the image, outside src, because the test reads the source tree again after the
    // image is made and would expect this file in it.
    fsys::path file = image.string() + ".debugfs";
    WriteFileBytes(file, commands);
    // Small inodes have no extra field: those commands fail and the rest go on.
    RunResult r = Run({"debugfs", "-w", "-f", file.string(), image.string()});
    return r.status == 0;
}

// Gives back a maker for the case table. The options and the size are captured by value, since the
// temporaries in the table's initializer are gone by the time a test runs the maker.
std::function<bool(const fsys::path&, const fsys::path&)> Mke2fs(std::vector<std::string> args,
                                                                   std::string size = "64M") {
    return [args, size](const fsys::path& src, const fsys::path& image) {
        std::vector<std::string> argv = {"mke2fs", "-q", "-F"};
        argv.insert(argv.end(), args.begin(), args.end());
        // Large inodes (with nanoseconds) unless the case picks its own; small file systems
        // would get 128-byte ones.
        if (std::find(args.begin(), args.end(), "-I") == args.end() && std::find(args.begin(), args.end(), "-r") == args.end())
            argv.insert(argv.end(), {"-I", "256"});
        argv.insert(argv.end(), {"-d", src.string(), image.string(), size});
        // The stamping edits the finished image in place, so it runs just after mke2fs has
        // succeeded.
        return MustRun(argv) && StampTimes(src, image);
    };
}

// Builds the image from a proto file, in which mkfs.xfs reads the tree to create. The lines
// written here carry modes, owners and sources but no times, which is why the XFS rows of the
// table turn the time checks off.
std::function<bool(const fsys::path&, const fsys::path&)> MkfsXfs(std::vector<std::string> args) {
    return [args](const fsys::path& src, const fsys::path& image) {
        // A proto file: every folder and file with its mode; links with their target.
        std::string proto = "/dev/null\n0 0\nd--755 0 0\n";
        // A std::function, so that the lambda can call itself; it appends to proto by reference
        // and the text comes out in depth-first order.
        std::function<void(const fsys::path&, int)> walk = [&](const fsys::path& dir, int depth) {
            std::vector<fsys::path> names;
            for (const auto& e : fsys::directory_iterator(dir)) names.push_back(e.path());
            // The directory iterator promises no order; sorting makes the same tree give the same
            // proto file.
            std::sort(names.begin(), names.end());
            for (const auto& p : names) {
                std::string indent(static_cast<size_t>(depth), ' ');
                struct stat st {};
                ::lstat(p.c_str(), &st);
                // The name goes in as it is. Proto files are split at white space, so a source
                // name with a space in it would break the lines; the fill functions used with XFS
                // have none.
                std::string n = p.filename().string();
                if (S_ISLNK(st.st_mode)) {
                    proto += indent + n + " l--777 0 0 " + fsys::read_symlink(p).string() + "\n";
                } else if (S_ISDIR(st.st_mode)) {
                    proto += indent + n + " d--755 0 0\n";
                    walk(p, depth + 1);
                    // Closes the folder opened two steps above. Without it the siblings that
                    // follow would land inside this folder.
                    proto += indent + "$\n";
                } else {
                    // The last field is the path of the source file, from which mkfs.xfs copies
                    // the content, so src must still be there when it runs.
                    proto += indent + n + " ---644 0 0 " + p.string() + "\n";
                }
            }
        };
        walk(src, 1);
        // Closes the root folder, which the header line opened before the walk.
        proto += "$\n";
        fsys::path protoFile = image.string() + ".proto";
        WriteFileBytes(protoFile, proto);
        // The image file has to exist with its full size first, as mkfs.xfs takes the size of the
        // file system from it. It is sparse, so it costs little space.
        if (!MustRun({"truncate", "-s", "512M", image.string()})) return false;
        std::vector<std::string> argv = {"mkfs.xfs", "-q", "-f", "-p", protoFile.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(image.string());
        // With these three variables set, mkfs.xfs leaves out its checks for the smallest
        // supported sizes.
        return MustRun(argv, {"TEST_DEV=1", "TEST_DIR=1", "QA_CHECK_FS=1"});
    };
}

const std::string kUtf8Long(255 / 3 * 3, 'x');

void FillNames(const fsys::path& src) {
    fsys::create_directories(src / "文档");
    Write(src / "文档" / "报告.txt", "utf-8 name");
    // These bytes are not valid UTF-8, so the name can be shown just by decoding it from the other
    // code page. NamesShownAs gives the name expected for it.
    Write(src / "\xcf\xe0\xb2\xe1.txt", "gbk name");  // "相册" in CP936
    // 255 bytes of UTF-8: the longest name there is.
    std::string longName;
    for (int i = 0; i < 83; ++i) longName += "文";
    longName += "12.t";
    Write(src / longName, "long");
    // StampTimes passes over this name because of the backslash. That does no harm as long as the
    // default time stays: 1600000000 fits in 31 bits and has no nanoseconds, so what mke2fs copied
    // is already right.
    Write(src / "back\\slash:colon*.txt", "backslash");
}

// Maps the raw source name to the decoded one. The test uses it both ways: forward to build the
// expected listing, backward to find the source file for comparing the content.
std::map<std::string, std::string> NamesShownAs() {
    return {{"Root/\xcf\xe0\xb2\xe1.txt", "Root/相册.txt"}};
}

// Four names for one inode, two of them in the same folder, so a reader that keeps one name per
// inode or per folder loses some. The names share the time set on the first, since adding a link
// does not change the modification time.
void FillHardLinks(const fsys::path& src) {
    for (const char* d : {"a", "b", "c"}) fsys::create_directories(src / d);
    Write(src / "a" / "one.bin", RandomBytes(70000, 1), 1500000000, 123456789);
    fsys::create_hard_link(src / "a" / "one.bin", src / "b" / "two.bin");
    fsys::create_hard_link(src / "a" / "one.bin", src / "c" / "three.bin");
    fsys::create_hard_link(src / "a" / "one.bin", src / "a" / "again.bin");
    Write(src / "b" / "plain.txt", "plain");
}

void FillInline(const fsys::path& src) {
    // The sizes lie around the 60 bytes of the inode's block map area, where inline data begins:
    // 59 and 60 fit there, 61 needs more room. 200 cannot fit in a 256-byte inode, whose first 128
    // bytes hold that area, and takes a block. Size and time grow with n, so mixed-up files show.
    for (size_t n : {0, 1, 59, 60, 61, 100, 200})
        Write(src / std::string("f").append(std::to_string(n)), RandomBytes(n, static_cast<uint32_t>(n)), 1600000000 + static_cast<int64_t>(n));
    fsys::create_directories(src / "small");
    // Folders can be inline as well. Four two-letter names take 12 bytes of entry each, 48
    // together, which still fit in the 60 bytes with the parent's number.
    for (int i = 0; i < 4; ++i) Write(src / "small" / ("n" + std::to_string(i)), "x");
    fsys::create_directories(src / "tiny");
    Write(src / "tiny" / "a", "ab");
}

void FillSpread(const fsys::path& src) {
    // Enough folders and data that mke2fs spreads them over many groups.
    for (int d = 0; d < 40; ++d) {
        fsys::path dir = src / std::string("d").append(std::to_string(d));
        fsys::create_directories(dir);
        // 40 files of 3 MiB make 120 MiB. With the 1 KiB blocks of the meta_bg row a group covers
        // 8 MiB, so the data reaches over at least 15 groups. Seed and time differ by folder.
        Write(dir / "data.bin", RandomBytes(3 << 20, static_cast<uint32_t>(d)), 1600000000 + d);
        Write(dir / "note.txt", "note " + std::to_string(d));
    }
}

// Sizes from one byte to 2 MiB. For ext2 the larger two need indirect blocks, as 300 KiB is 75
// blocks even at 4 KiB and an inode holds 12 directly. For bigalloc, 5000 bytes use part of one
// cluster, and 300 KiB ends inside a cluster of 16 or 64 KiB.
void FillPlain(const fsys::path& src) {
    fsys::create_directories(src / "docs" / "deep");
    Write(src / "top.txt", "x");
    Write(src / "docs" / "a.txt", RandomBytes(5000, 3));
    Write(src / "docs" / "deep" / "b.dat", RandomBytes(300 * 1024, 4));
    Write(src / "big.bin", RandomBytes(2 << 20, 5));
}

void FillSparse(const fsys::path& src) {
    // A 10 MiB file made by truncate, a file of zeros that mke2fs keeps as a hole, and a VM
    // image of 3 TiB with data at its start and far beyond 2 TiB.
    Write(src / "truncated.bin", "");
    ASSERT_EQ(::truncate((src / "truncated.bin").c_str(), 10 << 20), 0);
    // Extending the file moved its time, so it is set again.
    SetTime(src / "truncated.bin", 1600000001, 0);
    Write(src / "zeros.bin", std::string(256 << 10, '\0'));
    int fd = ::open((src / "vm.img").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    std::string head = RandomBytes(1 << 20, 7), tail = RandomBytes(1 << 20, 8);
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    // 2500 GiB is past the 2048 GiB where numbers of 512-byte sectors outgrow 32 bits: this offset
    // is sector 5242880000.
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), 2500ll << 30), static_cast<ssize_t>(tail.size()));
    // Extends the file with a hole after the tail, so the size of 3 TiB has to come from the inode
    // and not from the last data block.
    ASSERT_EQ(::ftruncate(fd, 3ll << 40), 0);
    ::close(fd);
    SetTime(src / "vm.img", 1600000002, 0);
}

void FillTimes(const fsys::path& src) {
    Write(src / "1960.txt", "old", -315619200 + 12345, 250000000);  // 1960
    // Above 2147483647, so this time comes back right just when the epoch bits are read;
    // StampTimes works out to epoch 1 for it.
    Write(src / "2100.txt", "new", 4102444800 + 777, 999999999);     // 2100
    Write(src / "1970.txt", "epoch", 0, 0);
    fsys::create_directories(src / "old");
    Write(src / "old" / "x", "x", -1000000000, 1);
    // Stamped last: writing "x" has just changed the folder's own time.
    SetTime(src / "old", -2000000000, 5);
}

// Times a 128-byte inode can hold: signed 32-bit seconds.
void FillTimes32(const fsys::path& src) {
    Write(src / "1960.txt", "old", -315619200 + 12345);
    // Just under 2147483647, the largest value of a signed 32-bit time.
    Write(src / "2037.txt", "late", 2145916800);
    fsys::create_directories(src / "old");
    Write(src / "old" / "x", "x", -1000000000);
    SetTime(src / "old", -2000000000, 0);
}

// Link targets are stored as text and need not exist. "short" has 10 bytes and fits in an ext4
// inode's 60-byte area; "long" has 214 and needs a block there. The links' own times are left as
// created, and SourceTree reads them back.
void FillLinks(const fsys::path& src) {
    Write(src / "target.txt", "the target");
    fsys::create_symlink("target.txt", src / "short");
    fsys::create_symlink(std::string(200, 'L') + "/../target.txt", src / "long");
    fsys::create_symlink("/nowhere/at/all", src / "dangling");
    // Too long for the inode: in a block (XFS version 5 puts a header in front of it).
    fsys::create_symlink(std::string(200, 'L') + "/" + std::string(300, 'M'), src / "longer");
    fsys::create_directories(src / "d");
    fsys::create_symlink("../target.txt", src / "d" / "up");
}

// The row names become parts of the test names, so they may hold just letters, digits and
// underscores. Rows with 128-byte inodes turn nanoseconds off, because such inodes have no field
// for them.
const Case kCases[] = {
    {"ext4_names", FillNames, Mke2fs({"-t", "ext4"}), {}, true, true, NamesShownAs()},
    {"ext4_hard_links", FillHardLinks, Mke2fs({"-t", "ext4"})},
    {"ext2_rev0", FillPlain, Mke2fs({"-t", "ext2", "-r", "0"}), {}, true, false},
    {"ext4_no_filetype", FillPlain, Mke2fs({"-t", "ext4", "-O", "^filetype"})},
    {"ext4_inline_data", FillInline, Mke2fs({"-t", "ext4", "-O", "inline_data", "-I", "256"})},
    {"ext4_meta_bg", FillSpread, Mke2fs({"-t", "ext4", "-b", "1024", "-O", "meta_bg,^resize_inode"}, "600M")},
    {"ext4_bigalloc_16k", FillPlain, Mke2fs({"-t", "ext4", "-O", "bigalloc", "-C", "16384"}, "128M")},
    {"ext4_bigalloc_64k", FillPlain, Mke2fs({"-t", "ext4", "-O", "bigalloc", "-C", "65536"}, "256M")},
    {"ext4_sparse", FillSparse, Mke2fs({"-t", "ext4", "-b", "4096"})},
    {"ext4_times", FillTimes, Mke2fs({"-t", "ext4", "-I", "256"})},
    {"ext3_times_small_inodes", FillTimes32, Mke2fs({"-t", "ext3", "-I", "128"}), {}, true, false},
    {"ext4_symlinks", FillLinks, Mke2fs({"-t", "ext4"})},
    {"xfs_names", FillNames, MkfsXfs({}), {}, false, false, NamesShownAs()},
    {"xfs_symlinks", FillLinks, MkfsXfs({}), {}, false, false},
    {"xfs_v4_symlinks", FillLinks, MkfsXfs({"-m", "crc=0"}), {}, false, false},
};

class LinuxImages : public ::testing::TestWithParam<Case> {};

TEST_P(LinuxImages, LsListsTheSourceTreeAndSaveGivesItBack) {
    const Case& c = GetParam();
    TempDir tmp;
    fsys::path src = tmp / "src", img = tmp / "fs.img", out = tmp / "out";
    fsys::create_directories(src);
    c.fill(src);
    // A failed ASSERT in a fill function returned from that function alone; without this check the
    // test would go on with half a tree.
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(c.make(src, img));
    std::map<std::string, Want> want;
    // Read after the image is made, which leaves the names and modification times of src
    // unchanged.
    for (auto& [path, w] : SourceTree(src)) {
        auto shown = c.shownAs.find(path);
        want[shown != c.shownAs.end() ? shown->second : path] = w;
    }

    std::vector<std::string> argv = {QuendraCli(), "ls", "--json", img.string(), "-p", "0"};
    argv.insert(argv.end(), c.lsOptions.begin(), c.lsOptions.end());
    RunResult ls = test::Run(argv);
    ASSERT_EQ(ls.status, 0) << ls.err;
    auto doc = nlohmann::json::parse(ls.out);
    std::map<std::string, nlohmann::json> listed;
    for (const auto& e : doc["entries"]) {
        std::string path = e["path"].get<std::string>();
        // mke2fs adds lost+found to the root, and the source has no such folder; the test would
        // otherwise report it as an extra name. Entries outside "Root/" are left out as well.
        if (path.rfind("Root/", 0) == 0 && path.rfind("Root/lost+found", 0) != 0) listed[path] = e;
    }
    for (const auto& [path, w] : want) {
        SCOPED_TRACE(path);
        auto it = listed.find(path);
        ASSERT_NE(it, listed.end()) << "not listed";
        EXPECT_EQ(it->second["kind"], w.kind);
        if (w.kind == "File") { EXPECT_EQ(it->second["size"], w.size); }
        if (c.times) { EXPECT_EQ(it->second["mtime"].get<int64_t>(), w.mtime); }
    }
    // The other direction of the loop above: together they demand that both sets of names are
    // equal.
    for (const auto& [path, e] : listed) EXPECT_TRUE(want.count(path)) << "listed but not in the source: " << path;

    RunResult save = test::Run({QuendraCli(), "save", img.string(), "-p", "0", "--out", out.string(), "Root"});
    ASSERT_EQ(save.status, 0) << save.err;
    for (const auto& [path, w] : want) {
        SCOPED_TRACE(path);
        fsys::path saved = out / path;
        struct stat st {};
        // lstat, so that a link is checked as a link; a dangling one would otherwise count as not
        // saved.
        ASSERT_EQ(::lstat(saved.c_str(), &st), 0) << "not saved";
        if (w.link) {
            ASSERT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_EQ(fsys::read_symlink(saved).string(), w.target);
        } else if (w.kind == "File") {
            ASSERT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(static_cast<uint64_t>(st.st_size), w.size);
            // Saved and listed paths use the shown name, but the source file has its raw name.
            // Where shownAs has an entry for the shown path, its key replaces this first guess.
            fsys::path source = src / fsys::path(path).lexically_relative("Root");
            if (auto back = std::find_if(c.shownAs.begin(), c.shownAs.end(), [&](auto& p) { return p.second == path; });
                back != c.shownAs.end())
                source = src / fsys::path(back->first).lexically_relative("Root");
            // Larger files are not read whole into memory, which for the 3 TiB image could not
            // work.
            if (w.size <= (64 << 20)) {
                EXPECT_EQ(ReadFileBytes(saved), ReadFileBytes(source));
            } else {
                // Huge sparse files: the source's data regions, and holes kept (little stored).
                EXPECT_TRUE(SameDataRegions(source, saved));
                // st_blocks counts units of 512 bytes. The large image has 2 MiB of data, so a
                // copy that keeps the holes stays far below the limit, while one that writes zeros
                // goes far over it.
                EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 64ull << 20);
            }
        }
        // This covers folders too, so save must set a folder's time after the last entry is put in
        // it.
        if (c.times) {
            EXPECT_EQ(st.st_mtim.tv_sec, w.mtime);
            if (c.nanoseconds) { EXPECT_EQ(st.st_mtim.tv_nsec, w.ns); }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LinuxImages, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quendra::test
