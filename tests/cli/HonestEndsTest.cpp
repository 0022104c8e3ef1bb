// How quendra ends when it does not simply succeed: stopped by a signal in the middle of its
// work, starved by a full destination, refused a source it may not open, or given arguments
// that make no sense. None of these may end with exit 0, a "completed" record or a file that
// claims bytes it does not have.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <cctype>
#include <regex>
#include <set>
#include <thread>

#include "fs/ExtImage.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fsys = std::filesystem;

constexpr size_t kBigBytes = 64 << 20;
const char* const kEvilName = "esc\x1b[31mred\x07.txt";

bool IsRoot() { return ::geteuid() == 0; }

// One image for the whole binary: a 64 MiB file on a 32 GiB sparse Ext4, so the analysis reads
// 2 GiB of inode tables and the save and cat have a long file to be caught in.
class HonestEnds : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new TempDir;
        fsys::path src = *s_dir / "src";
        fsys::create_directories(src);
        WriteRandom(src / "big.bin", kBigBytes, 77);
        WriteFileBytes(src / "small.txt", "small");
        WriteFileBytes(src / kEvilName, "x");
        s_image = (*s_dir / "big.img").string();
        s_ok = MakeExtImage(s_image, src, {"-t", "ext4", "-O", "^has_journal"}, 32ull << 20);
        s_big = ReadFileBytes(src / "big.bin");
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_ok); }

    static TempDir* s_dir;
    static std::string s_image;
    static std::string s_big;
    static bool s_ok;
    TempDir tmp;
};
TempDir* HonestEnds::s_dir = nullptr;
std::string HonestEnds::s_image;
std::string HonestEnds::s_big;
bool HonestEnds::s_ok = false;

struct Stopped {
    int status = -1;  // exit status, 128 + N when killed by signal N
    std::string out, err;
    bool caught = false;  // the child was frozen while its work was under way
};

// Starts argv, polls until underWay() says the work has begun, freezes the child and asks
// stillWorking() whether it was caught before the end; then sends sig and lets it go on.
Stopped StopMidWork(const std::vector<std::string>& argv, const fsys::path& dir, int sig,
                    const std::function<bool(const std::string& err, uint64_t outBytes)>& underWay,
                    const std::function<bool(const std::string& err, uint64_t outBytes)>& stillWorking) {
    Stopped r;
    std::string outPath = (dir / "stdout").string(), errPath = (dir / "stderr").string();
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
        // Standard output may be long: only its size is looked at while the child runs.
        std::error_code ec;
        if (underWay(ReadFileBytes(errPath), fsys::file_size(outPath, ec))) {
            ::kill(pid, SIGSTOP);
            // A stopped process is only stopped once the kernel says so.
            siginfo_t info{};
            ::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOWAIT);
            r.caught = stillWorking(ReadFileBytes(errPath), fsys::file_size(outPath, ec));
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

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A signal ends ls, cat and save within one unit of work: exit 128 + N, the cancel record, no
// completion, and no byte that was not really read.
TEST_F(HonestEnds, SignalsStopTheWorkAndNothingClaimsToBeWhole) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int sig;
    };
    const Case cases[] = {
        {"ls", {"ls", s_image, "-p", "0"}, SIGINT},
        {"cat", {"cat", s_image, "-p", "0", "Root/big.bin"}, SIGTERM},
        {"save", {"save", s_image, "-p", "0", "Root/big.bin"}, SIGHUP},
        {"save --keep-partial", {"save", s_image, "-p", "0", "--keep-partial", "Root/big.bin"}, SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool save = c.args[0] == "save", cat = c.args[0] == "cat";
        Stopped r;
        fsys::path out;
        // The work is fast; a run that finished before it was frozen is tried again.
        for (int attempt = 0; attempt < 5 && !r.caught; ++attempt) {
            out = tmp / (std::string("out") + std::to_string(attempt) + c.name);
            std::vector<std::string> argv{QuendraCli()};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            if (save) argv.insert(argv.end(), {"--out", out.string()});
            fsys::path big = out / "big.bin";
            r = StopMidWork(
                argv, tmp.path(), c.sig,
                [&](const std::string& err, uint64_t outBytes) {
                    if (save) return fsys::exists(big);
                    if (cat) return outBytes > 0;
                    return Has(err, "Analyse: ");
                },
                [&](const std::string& err, uint64_t outBytes) {
                    std::error_code ec;
                    if (save) return fsys::file_size(big, ec) < kBigBytes && !ec;
                    if (cat) return outBytes < kBigBytes;
                    return !Has(err, "completed");
                });
        }
        ASSERT_TRUE(r.caught) << "never caught in the middle of its work";
        EXPECT_EQ(r.status, 128 + c.sig) << r.err;
        // The cancel record closes the command; what was stopped is never called completed.
        std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
        EXPECT_TRUE(Has(last, "is canceled")) << r.err;
        EXPECT_FALSE(Has(r.err, "Save file: Partition0 completed")) << r.err;
        if (!save && !cat) {
            EXPECT_FALSE(Has(r.err, "completed")) << r.err;
        }
        if (cat) {
            EXPECT_LT(r.out.size(), kBigBytes);
            EXPECT_EQ(r.out, s_big.substr(0, r.out.size())) << "bytes that were never read went out";
        }
        if (save) {
            EXPECT_FALSE(fsys::exists(out / "big.bin"));
            EXPECT_TRUE(Has(r.err, "info Save File: Save file: Partition0 is canceled; not saved whole")) << r.err;
            if (c.args[4] == "--keep-partial") {
                std::string kept = ReadFileBytes(out / "big.bin.partial");
                EXPECT_LT(kept.size(), kBigBytes);
                EXPECT_EQ(kept, s_big.substr(0, kept.size()));
                EXPECT_TRUE(Has(r.err, "kept: " + (out / "big.bin.partial").string())) << r.err;
            } else {
                EXPECT_TRUE(Has(r.err, "removed: " + (out / "big.bin").string())) << r.err;
                EXPECT_FALSE(fsys::exists(out / "big.bin.partial"));
            }
        }
    }
}

// A destination that fills up: the file that did not fit is removed (or kept as partial), the
// others are saved, the closing record counts the errors and the exit status is 1.
TEST_F(HonestEnds, AFullDestinationIsAnErrorAndLeavesNoFullSizeFile) {
    if (!IsRoot()) FAIL() << "needs root: mounts a 1 MiB tmpfs as the full destination";
    fsys::path full = tmp / "full";
    fsys::create_directory(full);
    ASSERT_EQ(::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    struct Unmount {
        fsys::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{full};
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "--keep-partial" : "default");
        fsys::path out = full / (keep ? "keep" : "plain");
        std::vector<std::string> argv{QuendraCli(), "save", s_image, "-p", "0", "--out", out.string(),
                                      "Root/small.txt", "Root/big.bin"};
        if (keep) argv.push_back("--keep-partial");
        RunResult r = test::Run(argv);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(Has(r.err, "error: Write file failed: " + (out / "big.bin").string() +
                                   " (No space left on device); "))
            << r.err;
        EXPECT_TRUE(Has(r.err, "Save file: Partition0 completed with 1 errors; not saved whole")) << r.err;
        EXPECT_FALSE(fsys::exists(out / "big.bin"));
        EXPECT_EQ(ReadFileBytes(out / "small.txt"), "small");
        if (keep) {
            std::string kept = ReadFileBytes(out / "big.bin.partial");
            EXPECT_GT(kept.size(), 0u);
            EXPECT_LE(kept.size(), 1u << 20);
            EXPECT_EQ(kept, s_big.substr(0, kept.size()));
        }
        fsys::remove_all(out);
    }
}

// A source that may not be opened says why.
TEST_F(HonestEnds, OpenFailuresGiveTheSystemsReason) {
    fsys::path image = tmp / "private.img";
    WriteFileBytes(image, std::string(1 << 20, '\0'));
    std::vector<std::string> argv{QuendraCli(), "ls", image.string(), "-p", "0"};
    if (IsRoot()) {
        // Root opens anything: the test runs quendra as nobody instead.
        ASSERT_TRUE(RequireTool("setpriv"));
        fsys::permissions(image, fsys::perms::owner_read | fsys::perms::owner_write);
        argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    } else {
        fsys::permissions(image, fsys::perms::none);
    }
    RunResult r = test::Run(argv);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "error: 打开/创建设备失败:" + image.string() + " (Permission denied)")) << r.err;
    RunResult missing = test::Run({QuendraCli(), "cat", (tmp / "gone.img").string(), "-p", "0", "Root/a"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(Has(missing.err, "(No such file or directory)")) << missing.err;
}

// Every command explains every option of its usage line, by --help and by help COMMAND.
TEST(HonestHelp, EveryCommandExplainsEveryOption) {
    RunResult list = test::Run({QuendraCli(), "--commands"});
    ASSERT_EQ(list.status, 0);
    std::regex line("([a-z-]+)\n");
    std::set<std::string> seen;
    for (std::sregex_iterator it(list.out.begin(), list.out.end(), line), end; it != end; ++it) {
        const std::string name = (*it)[1];
        SCOPED_TRACE(name);
        seen.insert(name);
        RunResult a = test::Run({QuendraCli(), name, "--help"});
        RunResult b = test::Run({QuendraCli(), "help", name});
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(b.status, 0);
        EXPECT_EQ(a.out, b.out);
        EXPECT_EQ(a.out.rfind("usage: quendra " + name, 0), 0u) << a.out;
        const std::string usage = a.out.substr(0, a.out.find('\n'));
        std::regex option("(^|[ \\[|(])(--?[a-z][a-z-]*)");
        for (std::sregex_iterator o(usage.begin(), usage.end(), option), oe; o != oe; ++o) {
            const std::string opt = (*o)[2];
            // Once in the usage line, once where it is explained.
            size_t count = 0;
            for (size_t at = a.out.find(opt); at != std::string::npos; at = a.out.find(opt, at + 1)) {
                char next = at + opt.size() < a.out.size() ? a.out[at + opt.size()] : ' ';
                if (!std::isalnum(static_cast<unsigned char>(next)) && next != '-') ++count;
            }
            EXPECT_GE(count, 2u) << opt << " is not explained";
        }
    }
    EXPECT_TRUE(seen.count("save") && seen.count("ls") && seen.count("cat")) << list.out;
    RunResult unknown = test::Run({QuendraCli(), "help", "frobnicate"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(Has(unknown.err, "unknown command 'frobnicate'"));
}

// Arguments that cannot mean anything are refused with the reason, before anything is read.
TEST_F(HonestEnds, StrayArgumentsAndImpossibleFiltersAreRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"ls", s_image, "-p", "0", "Root/small.txt"}, "unexpected argument 'Root/small.txt'"},
        {{"cat", s_image, "-p", "0", "Root/small.txt", "Root/big.bin"}, "unexpected argument 'Root/big.bin'"},
        {{"ls", s_image, "-p", "0", "--min-size", "10M", "--max-size", "1M"}, "--min-size 10M is above --max-size 1M"},
        {{"ls", s_image, "-p", "0", "--from", "2023-02-29"}, "--from 2023-02-29: expected"},
        {{"stat", s_image, "-p", "0", "--to", "2024-04-31"}, "--to 2024-04-31: expected"},
        {{"ls", s_image, "-p", "0", "--from", "2024-01-02", "--to", "2024-01-01"}, "--from 2024-01-02 is after --to"},
        {{"ls", s_image, "-p", "0", "--from", "2200-01-01"}, "after the last time an entry can carry"},
        {{"save", s_image, "-p", "0", "--out", (tmp / "o").string(), "--bogus"}, "unknown option 'bogus'"},
        {{"save", s_image, "-p", "0", "--out", (tmp / "o").string(), "--writers", "0"}, "--writers 0: expected a number"},
        {{"save", s_image, "-p", "0", "--out", (tmp / "o").string(), "--writers", "4x"}, "--writers 4x: expected a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> argv{QuendraCli()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = test::Run(argv);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(Has(r.err, c.message)) << r.err;
        EXPECT_FALSE(Has(r.err, "error error")) << r.err;
        // Refused before the analysis started, not after the operator waited for it.
        EXPECT_FALSE(Has(r.err, "please wait")) << r.err;
    }
    RunResult leap = test::Run({QuendraCli(), "stat", s_image, "-p", "0", "--from", "2024-02-29"});
    EXPECT_EQ(leap.status, 0) << leap.err;
}

// A name from the disk cannot drive the terminal: text output shows its control bytes escaped.
TEST_F(HonestEnds, TextListingEscapesControlCharactersInNames) {
    RunResult r = test::Run({QuendraCli(), "ls", s_image, "-p", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "Root/esc\\x1b[31mred\\x07.txt")) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.out.find('\x07'), std::string::npos);
    // Log records name entries too.
    RunResult cat = test::Run({QuendraCli(), "cat", s_image, "-p", "0", std::string("Root/") + kEvilName + "/x"});
    EXPECT_EQ(cat.status, 1);
    EXPECT_TRUE(Has(cat.err, "esc\\x1b[31mred\\x07.txt/x: no such entry")) << cat.err;
    EXPECT_EQ(cat.err.find('\x1b'), std::string::npos);
    // JSON keeps the name exactly, escaped the JSON way.
    RunResult json = test::Run({QuendraCli(), "ls", "--json", s_image, "-p", "0"});
    EXPECT_TRUE(Has(json.out, "esc\\u001b[31mred\\u0007.txt")) << json.out.substr(0, 2000);
}

// Saving into a file system mounted from the source itself is refused unless asked for; the
// mount table and the block devices' parents find it, for the image (through its loop device)
// and for the loop device read as a disk.
TEST_F(HonestEnds, SavingOntoTheSourceIsRefusedUnlessAllowed) {
    if (!IsRoot()) FAIL() << "needs root: mounts an Ext4 image through a loop device";
    fsys::path src = tmp / "src", image = tmp / "small.img", mnt = tmp / "mnt";
    fsys::create_directories(src);
    WriteFileBytes(src / "a.txt", "recover me");
    ASSERT_TRUE(MakeExtImage(image, src, {"-t", "ext4"}, 8192));
    fsys::create_directory(mnt);
    ASSERT_TRUE(MustRun({"mount", "-o", "loop", image.string(), mnt.string()}));
    struct Unmount {
        fsys::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{mnt};
    RunResult found = test::Run({"findmnt", "-n", "-o", "SOURCE", mnt.string()});
    ASSERT_EQ(found.status, 0);
    const std::string loop = found.out.substr(0, found.out.find('\n'));
    ASSERT_EQ(loop.rfind("/dev/loop", 0), 0u) << loop;

    for (const std::string& source : {image.string(), loop}) {
        SCOPED_TRACE(source);
        fsys::path out = mnt / "out";
        RunResult refused = test::Run({QuendraCli(), "save", source, "-p", "0", "--out", out.string()});
        EXPECT_EQ(refused.status, 1) << refused.err;
        EXPECT_TRUE(Has(refused.err, "error: Save file: " + out.string() + " is on ")) << refused.err;
        EXPECT_TRUE(Has(refused.err, "--allow-same-device")) << refused.err;
        EXPECT_FALSE(Has(refused.err, "Analyse:")) << "refused only after the analysis";
        EXPECT_FALSE(fsys::exists(out));
        RunResult allowed =
            test::Run({QuendraCli(), "save", source, "-p", "0", "--allow-same-device", "--out", out.string()});
        EXPECT_EQ(allowed.status, 0) << allowed.err;
        EXPECT_EQ(ReadFileBytes(out / "Root/a.txt"), "recover me");
        fsys::remove_all(out);
    }
    // Beside the image, on the file system that holds it, saving is normal.
    RunResult beside = test::Run({QuendraCli(), "save", image.string(), "-p", "0", "--out", (tmp / "out").string()});
    EXPECT_EQ(beside.status, 0) << beside.err;
}

// Every group descriptor pointing at one inode table used to list each inode once per group
// (and exhaust memory on large images); the table is read once, the damage is an error record,
// and the listing is the real one.
TEST_F(HonestEnds, DescriptorsSharingOneInodeTableAreReadOnce) {
    fsys::path src = tmp / "src", image = tmp / "shared.img";
    fsys::create_directories(src);
    for (int i = 0; i < 300; ++i) WriteFileBytes(src / std::string("f").append(std::to_string(i)).append(".txt"), std::string("file ").append(std::to_string(i)));
    // 128 groups of 512 inodes, each group with its own table.
    ASSERT_TRUE(MakeExtImage(image, src, {"-t", "ext4", "-O", "^flex_bg,^has_journal", "-b", "1024", "-N", "65536"},
                             1 << 20));
    RunResult clean = test::Run({QuendraCli(), "ls", image.string(), "-p", "0"});
    ASSERT_EQ(clean.status, 0) << clean.err;
    uint32_t table = 0;
    {
        // Descriptor 0 in block 2 (1 KiB blocks), inode table low half at offset 8.
        std::ifstream in(image, std::ios::binary);
        in.seekg(2048 + 8);
        unsigned char b[4] = {};
        in.read(reinterpret_cast<char*>(b), 4);
        table = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    }
    ASSERT_GT(table, 0u);
    std::vector<std::string> requests;
    for (int g = 1; g < 128; ++g) requests.push_back("set_bg " + std::to_string(g) + " inode_table " + std::to_string(table));
    ASSERT_TRUE(DebugfsWrite(image, requests));
    RunResult r = test::Run({QuendraCli(), "ls", image.string(), "-p", "0"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "error: Ext: the inode table of group 1 (block " + std::to_string(table) +
                               ") lies on one already read"))
        << r.err;
    EXPECT_EQ(r.out, clean.out);
}

}  // namespace
}  // namespace quendra::test
