// How the commands besides ls, cat and save end when they do not simply succeed: stopped by a
// signal in the middle of their work, given a destination that fills up, or saving files that
// came back damaged or as nothing but zeros. No such end is exit 0 with a plain "completed",
// and no output left behind can pass for a whole one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "fs/ExtImage.h"
#include "support/RaidStriper.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fsys = std::filesystem;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string LastLine(const std::string& text) {
    if (text.size() < 2) return text;
    size_t at = text.rfind('\n', text.size() - 2);
    return at == std::string::npos ? text : text.substr(at + 1);
}

// Whether pid has its handler for SIGINT in place (quendra installs it first thing).
bool CatchesSigint(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
    return false;
}

// The regular files under dir, with their sizes.
std::map<std::string, uint64_t> FilesUnder(const fsys::path& dir) {
    std::map<std::string, uint64_t> out;
    std::error_code ec;
    for (auto it = fsys::recursive_directory_iterator(dir, ec); !ec && it != fsys::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec)) out[it->path().string()] = it->file_size(ec);
    return out;
}

struct Stopped {
    int status = -1;  // exit status, 128 + N when killed by signal N
    std::string out, err;
    bool caught = false;  // the child was frozen while its work was under way
};

// Starts argv, polls until underWay says the work has begun, freezes the child and asks
// stillWorking whether it was caught before the end; then sends sig and lets it go on.
Stopped StopMidRun(const std::vector<std::string>& argv, const fsys::path& dir, int sig,
                   const std::function<bool(pid_t, const std::string& err)>& underWay,
                   const std::function<bool(const std::string& err, const std::string& out)>& stillWorking) {
    Stopped r;
    const std::string outPath = (dir / "stdout").string(), errPath = (dir / "stderr").string();
    pid_t pid = Spawn(argv, {}, outPath, errPath);
    if (pid < 0) return r;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        if (underWay(pid, ReadFileBytes(errPath))) {
            ::kill(pid, SIGSTOP);
            siginfo_t info{};
            ::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOWAIT);
            r.caught = stillWorking(ReadFileBytes(errPath), ReadFileBytes(outPath));
            ::kill(pid, sig);
            ::kill(pid, SIGCONT);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!ended) ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadFileBytes(outPath);
    r.err = ReadFileBytes(errPath);
    return r;
}

struct Mounted {
    fsys::path p;
    ~Mounted() {
        if (!p.empty()) ::umount2(p.c_str(), MNT_DETACH);
    }
};

// A signal in the middle of the quick scan, of carving's save, of a free-space layout and of
// RAID detection: exit 128 + N, the cancel record, no completion, and nothing left that could
// pass for a whole result (no scan file, no carved file, no full-size layout, no grid).
TEST(EveryEnd, SignalsStopEachCommandAndLeaveNothingThatPassesForWhole) {
    TempDir tmp;
    const std::string q = QuendraCli();
    // 8 GiB of nothing: the quick scan takes seconds over it.
    const fsys::path sparse = tmp / "sparse.img";
    { std::ofstream(sparse).close(); }
    fsys::resize_file(sparse, 8ull << 30);
    // A JPG header and no end: carving gives one file of 512 MiB to save.
    const fsys::path jpg = tmp / "jpg.img";
    WriteFileBytes(jpg, std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11));
    fsys::resize_file(jpg, 512ull << 20);
    // A 4 GiB Ext4 with old data in its free space at 3 GiB.
    const fsys::path ext = tmp / "ext.img", empty = tmp / "empty";
    fsys::create_directory(empty);
    {
        std::mt19937 rng(5);
        std::string junk(16 << 20, '\0');
        for (auto& c : junk) c = static_cast<char>(rng());
        std::fstream f(ext, std::ios::out | std::ios::binary);
        f.seekp(3ull << 30);
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    ASSERT_TRUE(MakeExtImage(ext, empty, {"-t", "ext4", "-E", "nodiscard", "-O", "^has_journal"}, 4ull << 20));
    // Many members of nothing: detection is quick for each, not for all of them.
    const fsys::path member = tmp / "m";
    WriteFileBytes(member, std::string(1 << 20, '\0'));

    struct Case {
        const char* name;
        int sig;
        std::function<std::vector<std::string>(const fsys::path& out)> args;
        std::function<bool(pid_t, const std::string& err, const fsys::path& out)> underWay;
        std::function<bool(const std::string& err, const std::string& stdoutText, const fsys::path& out)> stillWorking;
        std::function<void(const Stopped& r, const fsys::path& out)> check;
    };
    const Case cases[] = {
        {"quickscan --save-scan", SIGINT,
         [&](const fsys::path& out) {
             return std::vector<std::string>{q, "quickscan", sparse.string(), "--save-scan", out.string()};
         },
         [](pid_t, const std::string& err, const fsys::path&) { return Has(err, "Quick scan: "); },
         [](const std::string& err, const std::string&, const fsys::path&) { return !Has(err, "completed"); },
         [&](const Stopped& r, const fsys::path& out) {
             EXPECT_TRUE(Has(r.err, "info Quick Scan: Quick scan: " + sparse.string() + " is canceled\n")) << r.err;
             EXPECT_FALSE(Has(r.err, "completed")) << r.err;
             EXPECT_FALSE(fsys::exists(out)) << "a scan file of a stopped scan opens as a whole one";
             EXPECT_TRUE(Has(r.err, "warning: Save scan information: " + out.string() +
                                        " not written: the scan was stopped before its end"))
                 << r.err;
         }},
        {"carve --out", SIGTERM,
         [&](const fsys::path& out) {
             return std::vector<std::string>{q, "carve", jpg.string(), "--types", "JPG", "--out", out.string()};
         },
         [](pid_t, const std::string&, const fsys::path& out) { return !FilesUnder(out).empty(); },
         [](const std::string&, const std::string&, const fsys::path& out) {
             auto files = FilesUnder(out);
             return files.size() == 1 && files.begin()->second < (512ull << 20);
         },
         [&](const Stopped& r, const fsys::path& out) {
             EXPECT_TRUE(Has(LastLine(r.err), "info Save File: Save file: Partition1 is canceled; not saved whole, removed: " +
                                                  (out / "Root/JPG0/0.JPG").string()))
                 << r.err;
             EXPECT_TRUE(Has(r.err, "Scan file type: " + jpg.string() + " completed")) << r.err;
             EXPECT_FALSE(Has(r.err, "Save file: Partition1 completed")) << r.err;
             EXPECT_TRUE(FilesUnder(out).empty()) << "a carved file cut short was left";
         }},
        {"freespace --keep-layout", SIGINT,
         [&](const fsys::path& out) {
             return std::vector<std::string>{q, "freespace", ext.string(), "-p", "0", "--out", out.string(), "--keep-layout"};
         },
         [](pid_t, const std::string& err, const fsys::path& out) {
             return Has(err, "free space ,please wait") && fsys::exists(out);
         },
         [](const std::string& err, const std::string&, const fsys::path&) { return !Has(err, "completed"); },
         [&](const Stopped& r, const fsys::path& out) {
             EXPECT_TRUE(Has(LastLine(r.err), "free space is canceled")) << r.err;
             EXPECT_FALSE(Has(r.err, "completed")) << r.err;
             EXPECT_FALSE(fsys::exists(out)) << "a layout with holes where nothing was written";
             const fsys::path kept = out.string() + ".partial";
             ASSERT_TRUE(fsys::exists(kept)) << r.err;
             EXPECT_LT(fsys::file_size(kept), 4ull << 30);
             EXPECT_TRUE(Has(r.err, "info free space: Extract free space: " + out.string() +
                                        " is not whole, kept: " + kept.string() + " (" +
                                        std::to_string(fsys::file_size(kept)) + " bytes)"))
                 << r.err;
         }},
        {"raid-detect --save", SIGINT,
         [&](const fsys::path& out) {
             std::vector<std::string> argv{q, "raid-detect", "--save", out.string()};
             argv.insert(argv.end(), 20000, member.string());
             return argv;
         },
         [](pid_t pid, const std::string&, const fsys::path&) { return CatchesSigint(pid); },
         [](const std::string&, const std::string& stdoutText, const fsys::path&) { return stdoutText.empty(); },
         [&](const Stopped& r, const fsys::path& out) {
             EXPECT_TRUE(Has(LastLine(r.err), "info RAID detect: RAID detect is canceled; nothing was printed or saved"))
                 << r.err;
             EXPECT_EQ(r.out, "");
             EXPECT_FALSE(fsys::exists(out));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stopped r;
        fsys::path out;
        // A run that ended before it was frozen is tried again.
        for (int attempt = 0; attempt < 5 && !r.caught; ++attempt) {
            out = tmp / ("out" + std::to_string(attempt) + "-" + std::string(c.name).substr(0, 5));
            r = StopMidRun(
                c.args(out), tmp.path(), c.sig, [&](pid_t pid, const std::string& err) { return c.underWay(pid, err, out); },
                [&](const std::string& err, const std::string& stdoutText) { return c.stillWorking(err, stdoutText, out); });
        }
        ASSERT_TRUE(r.caught) << "never caught in the middle of its work";
        EXPECT_EQ(r.status, 128 + c.sig) << r.err;
        c.check(r, out);
    }
}

// Carving and a free-space layout into a destination that fills up: the carved file that did
// not fit is removed and the closing record counts the failed write; the layout is kept only
// as NAME.partial. Both exit 1.
TEST(EveryEnd, CarvingAndALayoutIntoAFullDestinationAreErrors) {
    if (::geteuid() != 0) FAIL() << "needs root: mounts a 1 MiB tmpfs as the full destination";
    TempDir tmp;
    const fsys::path jpg = tmp / "jpg.img", full = tmp / "full";
    WriteFileBytes(jpg, std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11));
    fsys::resize_file(jpg, 8 << 20);
    fsys::create_directory(full);
    ASSERT_EQ(::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    Mounted unmount{full};
    RunResult r = test::Run({QuendraCli(), "carve", jpg.string(), "--types", "JPG", "--out", (full / "c").string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "error: Write file failed: " + (full / "c").string() + "/")) << r.err;
    EXPECT_TRUE(Has(r.err, "(No space left on device); removed")) << r.err;
    EXPECT_TRUE(Has(LastLine(r.err), "info Save File: Save file: Partition1 completed with 1 errors; not saved whole, removed: " +
                                         (full / "c/Root/JPG0/0.JPG").string()))
        << r.err;
    EXPECT_TRUE(FilesUnder(full).empty());

    // 8 MiB of old data in the free space of a 64 MiB Ext4.
    const fsys::path ext = tmp / "ext.img", empty = tmp / "empty", layout = full / "free.img";
    fsys::create_directory(empty);
    {
        std::mt19937 rng(6);
        std::string junk(8 << 20, '\0');
        for (auto& c : junk) c = static_cast<char>(rng());
        std::fstream f(ext, std::ios::out | std::ios::binary);
        f.seekp(32 << 20);
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    ASSERT_TRUE(MakeExtImage(ext, empty, {"-t", "ext4", "-E", "nodiscard"}, 64 << 10));
    RunResult free = test::Run({QuendraCli(), "freespace", ext.string(), "-p", "0", "--out", layout.string(), "--keep-layout"});
    EXPECT_EQ(free.status, 1) << free.err;
    EXPECT_TRUE(Has(free.err, "error: Extract free space: writing the output failed at ")) << free.err;
    EXPECT_FALSE(Has(free.err, "completed")) << free.err;
    EXPECT_FALSE(fsys::exists(layout));
    const fsys::path kept = layout.string() + ".partial";
    ASSERT_TRUE(fsys::exists(kept)) << free.err;
    EXPECT_TRUE(Has(free.err, "Extract free space: " + layout.string() + " is not whole, kept: " + kept.string()))
        << free.err;
}

// Files deleted from a mounted Ext4 whose blocks were then trimmed: the journal's inode copies
// still map them, but every free block they map reads as zeros. They are not offered as
// recovered files (the analysis says how many were left out); live files, also one that
// really is all zeros, are untouched.
TEST(EveryEnd, DeletedFilesOfATrimmedExt4AreNotOfferedAsRecovered) {
    if (::geteuid() != 0) FAIL() << "needs root: writes and deletes the files through a loop mount";
    ASSERT_TRUE(RequireTool("fstrim"));
    TempDir tmp;
    const fsys::path image = tmp / "trim.img", mnt = tmp / "mnt", empty = tmp / "empty", out = tmp / "out";
    fsys::create_directories(empty);
    fsys::create_directories(mnt);
    ASSERT_TRUE(MakeExtImage(image, empty, {"-t", "ext4"}, 64 << 10));
    {
        ASSERT_TRUE(MustRun({"mount", "-o", "loop", image.string(), mnt.string()}));
        Mounted unmount{mnt};
        std::mt19937 rng(9);
        for (const char* name : {"gone1.bin", "gone2.bin", "kept.bin"}) {
            std::string bytes(300000, '\0');
            for (auto& c : bytes) c = static_cast<char>(rng());
            WriteFileBytes(mnt / name, bytes);
        }
        WriteFileBytes(mnt / "zeros.bin", std::string(8192, '\0'));
        ASSERT_TRUE(MustRun({"sync"}));
        fsys::remove(mnt / "gone1.bin");
        fsys::remove(mnt / "gone2.bin");
        ASSERT_TRUE(MustRun({"sync"}));
        ASSERT_TRUE(MustRun({"fstrim", mnt.string()}));
        unmount.p.clear();
        ASSERT_TRUE(MustRun({"umount", mnt.string()}));
    }
    RunResult r = test::Run({QuendraCli(), "save", image.string(), "-p", "0", "--out", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"gone1.bin", "gone2.bin"}) {
        SCOPED_TRACE(name);
        const fsys::path saved = out / "Root" / name;
        // At most the wiped inode, which holds nothing.
        EXPECT_TRUE(!fsys::exists(saved) || fsys::file_size(saved) == 0) << r.err;
    }
    EXPECT_TRUE(Has(r.err, "Journal: 2 deleted files left out: every free block they map reads as zeros")) << r.err;
    EXPECT_FALSE(Has(r.err, "No recovered data")) << r.err;
    EXPECT_FALSE(Has(r.err, "kept.bin")) << r.err;
    EXPECT_FALSE(Has(r.err, "zeros.bin")) << r.err;
    EXPECT_EQ(ReadFileBytes(out / "Root/zeros.bin"), std::string(8192, '\0'));
    EXPECT_EQ(fsys::file_size(out / "Root/kept.bin"), 300000u);
}

// A RAID5 with one member missing and another cut short: the blocks of the file that lay on
// the lost part can neither be read nor rebuilt. The save names that file after the device
// offsets, and does not end as a clean one.
TEST(EveryEnd, AFileARaidCannotRebuildIsNamed) {
    TempDir tmp;
    const fsys::path src = tmp / "src", image = tmp / "ext4.img";
    fsys::create_directories(src);
    WriteFileBytes(src / "small.txt", "small");
    std::mt19937 rng(3);
    std::string big(6 << 20, '\0');
    for (auto& c : big) c = static_cast<char>(rng());
    WriteFileBytes(src / "big.bin", big);
    ASSERT_TRUE(MakeExtImage(image, src, {"-t", "ext4", "-b", "4096", "-O", "^has_journal"}, 16384));
    StripeGeometry g;
    g.layout = StripeLayout::Raid5;
    g.members = 3;
    g.block = 65536;
    std::vector<fsys::path> members{tmp / "m0", tmp / "m1", tmp / "m2"};
    const uint64_t held = StripeImage(g, ReadFileBytes(image), members);
    fsys::remove(members[1]);
    // Member 2 past its first quarter is lost: what lay there, and what member 1 held beside it.
    fsys::resize_file(members[2], held / 4);
    RunResult r = test::Run({QuendraCli(), "save", "-p", "0", "--out", (tmp / "out").string(), "--raid-type", "5", "--block",
                       "64K", "--member", members[0].string(), "--member", "missing", "--member", members[2].string()});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string saved = (tmp / "out/Root/big.bin").string();
    const size_t failed = r.err.find("读取设备失败");
    const size_t named = r.err.find("warning: Damaged content: " + saved + " (");
    ASSERT_NE(failed, std::string::npos) << r.err;
    ASSERT_NE(named, std::string::npos) << r.err;
    EXPECT_LT(failed, named);
    EXPECT_TRUE(Has(r.err, "failed reads above; those bytes are zeros)")) << r.err;
    // Named exactly when it came back different: wherever mke2fs put it, small.txt tells both ways.
    for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"small.txt", "small"}, {"big.bin", big}}) {
        const fsys::path file = tmp / "out/Root" / name;
        EXPECT_EQ(Has(r.err, "warning: Damaged content: " + file.string() + " ("), ReadFileBytes(file) != bytes) << name;
    }
    EXPECT_TRUE(Has(LastLine(r.err), "Save file: Partition0 completed with ")) << r.err;
}

}  // namespace
}  // namespace quendra::test
