// What every command does at the edges of its command line: numbers read one way (no sign, no
// overflow, the units the help names, -p0 as -p 0), standard output that cannot be written is
// a failure, and an input that is no file or disk (a FIFO, a character device, a folder) is
// refused at once with a reason instead of blocking.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "cli/Numbers.h"
#include "fs/ExtImage.h"
#include "support/RaidStriper.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fsys = std::filesystem;
using cli::NumberKind;
using cli::ParseNumber;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Ended {
    int status = -1;
    bool timedOut = false;
    std::string err;
};

// Runs argv with standard output into outPath; a child still running after the deadline is
// killed and reported, so a command that blocks fails the test instead of hanging it.
Ended RunWithin(const std::vector<std::string>& argv, const std::string& outPath, const fsys::path& dir,
                std::chrono::seconds limit = std::chrono::seconds(20)) {
    Ended r;
    const std::string errPath = (dir / "stderr").string();
    pid_t pid = Spawn(argv, {}, outPath, errPath);
    if (pid < 0) return r;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            r.timedOut = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = ReadFileBytes(errPath);
    return r;
}

// One small Ext4 image with a file for every command to work on.
class CommandLineEdges : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new TempDir;
        fsys::path src = *s_dir / "src";
        fsys::create_directories(src / "d");
        WriteRandom(src / "d/a.bin", 5000, 3);
        WriteFileBytes(src / "small.txt", "small");
        s_image = (*s_dir / "e.img").string();
        s_ok = MakeExtImage(s_image, src, {"-t", "ext4", "-b", "4096"}, 8192);
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_ok); }

    static TempDir* s_dir;
    static std::string s_image;
    static bool s_ok;
    TempDir tmp;
    const std::string q = QuendraCli();
};
TempDir* CommandLineEdges::s_dir = nullptr;
std::string CommandLineEdges::s_image;
bool CommandLineEdges::s_ok = false;

TEST(CommandLineNumbers, OneReadingForIndicesCountsAndBytes) {
    struct Case {
        const char* text;
        NumberKind kind;
        std::optional<uint64_t> value;
    };
    const Case cases[] = {
        {"0", NumberKind::Index, 0},
        {"007", NumberKind::Index, 7},
        {"18446744073709551615", NumberKind::Index, UINT64_MAX},
        {"18446744073709551616", NumberKind::Index, std::nullopt},  // overflow
        {"-18446744073709551615", NumberKind::Index, std::nullopt},  // strtoull made this 1
        {"-1", NumberKind::Count, std::nullopt},
        {"-0", NumberKind::Index, std::nullopt},
        {"+1", NumberKind::Index, std::nullopt},
        {" 1", NumberKind::Index, std::nullopt},
        {"1 ", NumberKind::Index, std::nullopt},
        {"", NumberKind::Index, std::nullopt},
        {"0x1", NumberKind::Index, std::nullopt},  // indices and counts are decimal
        {"1K", NumberKind::Count, std::nullopt},
        {"4096", NumberKind::Bytes, 4096},
        {"0x400", NumberKind::Bytes, 1024},
        {"0X4fF", NumberKind::Bytes, 0x4ff},
        {"8M", NumberKind::Bytes, 8u << 20},
        {"1k", NumberKind::Bytes, 1024},
        {"3G", NumberKind::Bytes, 3ull << 30},
        {"2T", NumberKind::Bytes, 2ull << 40},
        {"0x10K", NumberKind::Bytes, 16 << 10},
        {"16777215T", NumberKind::Bytes, 16777215ull << 40},
        {"16777216T", NumberKind::Bytes, std::nullopt},  // 2^64: overflow through the unit
        {"0xFFFFFFFFFFFFFFFF", NumberKind::Bytes, UINT64_MAX},
        {"0x10000000000000000", NumberKind::Bytes, std::nullopt},
        {"-1", NumberKind::Bytes, std::nullopt},
        {"-0x1", NumberKind::Bytes, std::nullopt},
        {"0x", NumberKind::Bytes, std::nullopt},
        {"K", NumberKind::Bytes, std::nullopt},
        {"1KB", NumberKind::Bytes, std::nullopt},
        {"1.5M", NumberKind::Bytes, std::nullopt},
        {"1P", NumberKind::Bytes, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        EXPECT_EQ(ParseNumber(c.text, c.kind), c.value);
    }
}

// Refused numbers are usage errors on every command that reads them, and no text shows a
// number the operator did not give (the old -p -18446744073709551615 became "-p 1").
TEST_F(CommandLineEdges, NumbersAreReadOneWayByEveryCommand) {
    const std::string img = s_image, out = (tmp / "out").string();
    const std::string minus = "-18446744073709551615";
    struct Refused {
        std::vector<std::string> args;
        std::string message;
    };
    const Refused refused[] = {
        {{"ls", img, "-p", minus}, "-p " + minus + ": expected a partition index"},
        {{"stat", img, "-p", minus}, "expected a partition index"},
        {{"cat", img, "-p", minus, "Root/small.txt"}, "expected a partition index"},
        {{"save", img, "-p", minus, "--out", out}, "expected a partition index"},
        {{"scan", img, "-p", minus}, "expected a partition index"},
        {{"freespace", img, "-p", minus, "--out", out}, "expected a partition index"},
        {{"quickscan", img, "-p", minus}, "expected a partition index"},
        {{"carve", img, "-p", minus}, "expected a partition index"},
        {{"hexdump", img, "-p", minus, "--offset", "0"}, "are numbers"},
        {{"ls", img, "-p", "18446744073709551616"}, "expected a partition index"},
        {{"ls", img, "-p", "0x0"}, "expected a partition index"},
        {{"hexdump", img, "--offset", "18446744073709551616"}, "are numbers"},
        {{"hexdump", img, "--offset", "-1"}, "are numbers"},
        {{"hexdump", img, "--offset", "0", "--length", "-512"}, "are numbers"},
        {{"region", img, "--start", "0", "--size", "16777216T"}, "--start and --size are required"},
        {{"region", img, "--start", "-1", "--size", "4096"}, "--start and --size are required"},
        {{"ls", img, "-p", "0", "--min-size", "-1"}, "--min-size -1: expected bytes or N[KMGT]"},
        {{"ls", img, "-p", "0", "--max-size", "1KB"}, "--max-size 1KB: expected bytes or N[KMGT]"},
        {{"backup", img, "--start", "-1", "--size", "1K", "--to", out}, "--start BYTES is required"},
        {{"backup", img, "--start", "0", "--size", "-1", "--to", out}, "--size BYTES is required"},
        {{"save", img, "-p", "0", "--out", out, "--writers", "-1"}, "--writers -1: expected a number"},
        {{"ls", img, "-p", "0", "--region", "0:-4096"}, "expected START:SIZE"},
        {{"ls", "--volume", img + ":-1:4096", "-p", "0"}, "expected DEVICE:START:LENGTH"},
        {{"raid-grid", "--raid-type", "5", "--members", "-3"}, "--members -3: expected a count"},
        {{"raid-grid", "--raid-type", "5", "--block", "-64K", "--members", "3"}, "--block -64K"},
        {{"raid-grid", "--raid-type", "5", "--offset", "-1", "--members", "3"}, "--offset -1: expected bytes"},
        {{"raid-grid", "--raid-type", "hp", "--hp-repeat", "-2", "--members", "3"}, "--hp-repeat -2"},
    };
    for (const Refused& c : refused) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        std::vector<std::string> argv{q};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = test::Run(argv);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(Has(r.err, c.message)) << r.err;
        EXPECT_FALSE(Has(r.err, "-p 1:")) << r.err;
        EXPECT_FALSE(fsys::exists(out));
    }

    // An offset past the end is refused by its position, never shown as a negative one.
    RunResult far = test::Run({q, "hexdump", img, "--offset", "0xFFFFFFFFFFFFFF00"});
    EXPECT_EQ(far.status, 2);
    EXPECT_TRUE(Has(far.err, "byte 18446744073709551360 lies at or beyond the end of")) << far.err;
    EXPECT_FALSE(std::regex_search(far.err, std::regex("[ ,:]-[0-9]"))) << far.err;

    // Spellings that must mean the same: -p 0, -p0 and -p=0; decimal, 0x hex and K/M units.
    // {OUT} is a fresh file per run whose bytes must match as well.
    const std::vector<std::vector<std::vector<std::string>>> same = {
        {{"ls", img, "-p", "0"}, {"ls", img, "-p0"}, {"ls", img, "-p=0"}},
        {{"stat", img, "-p", "0"}, {"stat", img, "-p0"}, {"stat", "-p=0", img}},
        {{"scan", "--json", img, "-p", "0"}, {"scan", "--json", img, "-p0"}, {"scan", "--json", img, "-p=0"}},
        {{"carve", "--json", img, "-p", "0"}, {"carve", "--json", img, "-p0"}},
        {{"quickscan", "--json", img, "-p", "0"}, {"quickscan", "--json", img, "-p0"}},
        {{"cat", img, "-p", "0", "Root/small.txt"}, {"cat", img, "-p0", "Root/small.txt"}},
        {{"hexdump", img, "-p", "0", "--offset", "1024", "--length", "32"},
         {"hexdump", img, "-p0", "--offset", "1K", "--length", "0x20"},
         {"hexdump", img, "-p=0", "--offset=0x400", "--length=32"}},
        {{"region", img, "--start", "1048576", "--size", "4194304"},
         {"region", img, "--start", "1M", "--size", "4M"},
         {"region", img, "--start", "0x100000", "--size", "0x400000"}},
        {{"partitions", img, "--region", "1048576:4194304"}, {"partitions", img, "--region", "1M:4M"}},
        {{"partitions", "--volume", img + ":1048576:4194304"}, {"partitions", "--volume", img + ":1M:0x400000"}},
        {{"ls", img, "-p", "0", "--min-size", "4096"}, {"ls", img, "-p0", "--min-size", "4K"}},
        {{"raid-grid", "--raid-type", "5", "--block", "65536", "--offset", "1048576", "--members", "3"},
         {"raid-grid", "--raid-type", "5", "--block", "64K", "--offset", "1M", "--members", "3"}},
        {{"backup", img, "--start", "1024", "--size", "8192", "--to", "{OUT}", "--new"},
         {"backup", img, "--start", "1K", "--size", "8K", "--to", "{OUT}", "--new"},
         {"backup", img, "--start", "0x400", "--size", "0x2000", "--to", "{OUT}", "--new"}},
    };
    int run = 0;
    for (const auto& group : same) {
        std::string firstOut, firstFile;
        for (size_t k = 0; k < group.size(); ++k) {
            std::string line;
            for (const auto& a : group[k]) line += a + " ";
            SCOPED_TRACE(line);
            const std::string file = (tmp / ("out" + std::to_string(run++))).string();
            std::vector<std::string> argv{q};
            for (const auto& a : group[k]) argv.push_back(a == "{OUT}" ? file : a);
            RunResult r = test::Run(argv);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string bytes = fsys::exists(file) ? ReadFileBytes(file) : "";
            if (k == 0) {
                EXPECT_FALSE(r.out.empty() && bytes.empty());
                firstOut = r.out, firstFile = bytes;
            } else {
                EXPECT_EQ(r.out, firstOut);
                EXPECT_EQ(bytes, firstFile);
            }
        }
    }
}

// Every command that prints fails when what it printed cannot be written: exit 1 and one error
// line, the text cat already used.
TEST_F(CommandLineEdges, StandardOutputThatCannotBeWrittenIsAFailure) {
    const std::string img = s_image;
    // md members for raid-detect: RAID5 of three, 1.2 superblocks.
    std::vector<std::string> members;
    MdSpec md;
    md.level = 5, md.raidDisks = 3, md.dataOffset = 1 << 20, md.usedBytes = 1 << 20;
    for (int i = 0; i < 3; ++i) {
        fsys::path m = tmp / ("m" + std::to_string(i));
        WriteFileBytes(m, std::string(2 << 20, '\0'));
        WriteMd12Superblock(m, md, i);
        members.push_back(m.string());
    }
    const std::vector<std::vector<std::string>> printing = {
        {"ls", img, "-p", "0"},
        {"ls", "--json", img, "-p", "0"},
        {"partitions", img},
        {"partitions", "--json", img},
        {"stat", img, "-p", "0"},
        {"scan", img, "-p", "0"},
        {"quickscan", img},
        {"carve", "--json", img},
        {"region", img, "--start", "1M", "--size", "4M"},
        {"hexdump", img, "--offset", "0", "--length", "64"},
        {"raid-grid", "--raid-type", "5", "--members", "3"},
        {"raid-detect", members[0], members[1], members[2]},
        {"devices", "--json"},
        {"--help"},
        {"help", "ls"},
        {"ls", "--help"},
        {"--version"},
        {"--bash-completion"},
        {"--commands"},
        {"cat", img, "-p", "0", "Root/small.txt"},
    };
    for (const auto& args : printing) {
        std::string line;
        for (const auto& a : args) line += a + " ";
        SCOPED_TRACE(line);
        std::vector<std::string> argv{q};
        argv.insert(argv.end(), args.begin(), args.end());
        // The same command into a file is a success that prints something.
        RunResult ok = test::Run(argv);
        ASSERT_EQ(ok.status, 0) << ok.err;
        ASSERT_FALSE(ok.out.empty());
        Ended full = RunWithin(argv, "/dev/full", tmp.path());
        ASSERT_FALSE(full.timedOut);
        EXPECT_EQ(full.status, 1) << full.err;
        EXPECT_TRUE(Has(full.err, "error: Write to standard output failed (No space left on device)")) << full.err;
    }

    // A reader that went away: with SIGPIPE ignored (as under many supervisors) the write
    // fails with EPIPE, and that is a failure too.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    const std::string errPath = (tmp / "pipe-err").string();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_IGN);
        ::dup2(fds[1], STDOUT_FILENO);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, STDERR_FILENO);
        ::execl(q.c_str(), q.c_str(), "ls", img.c_str(), "-p", "0", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    ASSERT_GT(pid, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(Has(ReadFileBytes(errPath), "error: Write to standard output failed (Broken pipe)"))
        << ReadFileBytes(errPath);
}

// A FIFO blocks an open and a read forever, a character device never ends, a folder holds no
// disk bytes: each is refused at once with a reason, wherever a command takes an input file.
TEST_F(CommandLineEdges, InputsThatAreNoFileOrDiskAreRefusedAtOnce) {
    const std::string img = s_image;
    const fsys::path fifo = tmp / "fifo", folder = tmp / "folder";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fsys::create_directory(folder);
    struct Kind {
        std::string path;
        std::string reason;  // from the open itself
    } kinds[] = {
        {fifo.string(), "a FIFO, not an image file or a block device"},
        {"/dev/zero", "a character device, not an image file or a block device"},
        {folder.string(), "Is a directory"},
    };
    // X is the input under test; refusedByKind: the reason names the kind of file, otherwise
    // the device check's own text.
    struct Input {
        std::vector<std::string> args;
        bool refusedByKind;
    };
    const Input inputs[] = {
        {{"ls", "X", "-p", "0"}, false},
        {{"partitions", "X"}, false},
        {{"hexdump", "X", "--offset", "0"}, false},
        {{"ls", "--volume", "X:0:512", "-p", "0"}, false},
        {{"ls", img, "--scan-info", "X", "-p", "0"}, true},
        {{"partitions", img, "--scan-info", "X"}, true},
        {{"ls", "--raid-config", "X", "--member", img, "--member", img, "-p", "0"}, true},
        {{"raid-grid", "--raid-config", "X"}, true},
        {{"ls", "--raid-type", "0", "--member", "X", "--member", img, "-p", "0"}, true},
        {{"raid-detect", "X", img}, true},
    };
    for (const Kind& kind : kinds) {
        for (const Input& input : inputs) {
            std::vector<std::string> argv{q};
            std::string line;
            for (const auto& a : input.args) {
                std::string word = a;
                if (auto at = word.find('X'); at != std::string::npos && (word == "X" || word.rfind("X:", 0) == 0))
                    word.replace(at, 1, kind.path);
                argv.push_back(word);
                line += word + " ";
            }
            SCOPED_TRACE(line);
            Ended r = RunWithin(argv, (tmp / "stdout").string(), tmp.path(), std::chrono::seconds(10));
            ASSERT_FALSE(r.timedOut) << "blocked on " << kind.path;
            EXPECT_TRUE(r.status == 1 || r.status == 2) << r.status << "\n" << r.err;
            const std::string reason =
                input.refusedByKind ? kind.reason : kind.path + ": neither an image file nor a block device";
            EXPECT_TRUE(Has(r.err, reason)) << r.err;
        }
    }
}

}  // namespace
}  // namespace quendra::test
