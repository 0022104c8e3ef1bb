// One style for what the front end says about itself: a usage error is "quendra CMD: usage:
// TEXT" (then the usage line) with exit 2, an error of its own "quendra CMD: error: TEXT";
// never the log form "error usage:".
#include <gtest/gtest.h>

#include <sstream>

#include "support/TestSupport.h"

namespace quendra::test {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs the program once per case. For "devices stray", stdout must be empty, the status 2, and
// stderr must begin with "quendra devices: usage: " and contain "unexpected argument 'stray'".
TEST(ErrorStyle, EveryCommandsUsageErrorsHaveOneForm) {
    TempDir tmp;
    const std::string file = (tmp / "plain").string();
    // A readable 64 KiB image lets cases get as far as checks against the device itself: an offset
    // of 1M lies past its end.
    WriteFileBytes(file, std::string(64 << 10, '\0'));
    // The first word of args is the command and also goes into the expected prefix; says is only a
    // fragment, so the rest of the message may change freely.
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // Where a case is about one option, the words around it are valid, so that option is what gets
    // reported: "--rotation up" comes with a good RAID type and member count.
    const Case cases[] = {
        {{"devices", "stray"}, "unexpected argument 'stray'"},
        {{"devices", "--bogus"}, "unknown option 'bogus'"},
        {{"partitions"}, "no device given"},
        {{"partitions", file, file, "--region", "0:512"}, "need exactly one device"},
        {{"ls", file}, "-p INDEX is required"},
        {{"ls", "-p", "0", "--volume", "nonsense"}, "--volume nonsense: expected DEVICE:START:LENGTH"},
        {{"ls", file, "-p", "0", "--region", "0:0"}, "must be non-empty"},
        {{"save", file, "-p", "0"}, "--out DIR is required"},
        {{"save", file, "-p", "0", "--out", (tmp / "o").string(), "--writers", "0"}, "--writers 0"},
        {{"cat", file, "--to", "never"}, "--to never"},
        {{"stat", file, "--min-size", "lots"}, "--min-size lots"},
        {{"quickscan", file, "-p", "x"}, "-p x: expected a partition index"},
        {{"quickscan", file, "-p", "3"}, "the device has"},
        {{"raid-grid", "--raid-type", "5"}, "--members N"},
        {{"raid-grid", "--raid-type", "5", "--members", "3", "--rotation", "up"}, "--rotation up"},
        {{"raid-detect"}, "name the member images"},
        {{"scan", file}, "-p INDEX is required"},
        {{"scan", file, "-p", "0", "--json=yes"}, "option --json takes no value"},
        {{"carve", file, "--types", "NOPE"}, "unknown type 'NOPE'"},
        {{"region", file}, "--start and --size are required"},
        {{"region", file, "--start", "0", "--size", "512", "stray"}, "unexpected argument 'stray'"},
        {{"hexdump", file}, "--offset is required"},
        {{"hexdump", file, "--offset", "1M"}, "lies at or beyond the end"},
        {{"backup", file}, "--start BYTES is required"},
        {{"freespace", file, "--out", (tmp / "f").string()}, "-p INDEX is required"},
    };
    for (const Case& c : cases) {
        const std::string& command = c.args.front();
        std::vector<std::string> argv = {QuendraCli()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = test::Run(argv);
        // Tags a failure of any check below with the case and the full stderr, since the loop
        // shares the same lines.
        SCOPED_TRACE(command + ": " + c.says + "\n" + r.err);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        const std::string prefix = "quendra " + command + ": usage: ";
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // stderr begins with the prefix.
        EXPECT_EQ(r.err.rfind(prefix, 0), 0u);
        EXPECT_TRUE(Has(r.err, c.says));
        EXPECT_FALSE(Has(r.err, "error usage"));
        // Nothing else: the problem lines and the usage text.
        std::istringstream lines(r.err);
        // A message that wraps onto a second line without one of these three beginnings fails
        // here, as does a stray log record.
        for (std::string line; std::getline(lines, line);)
            EXPECT_TRUE(line.rfind(prefix, 0) == 0 || line.rfind("usage: quendra " + command, 0) == 0 ||
                        line.rfind("types: ", 0) == 0)
                << line;
    }
}

TEST(ErrorStyle, TheFrontEndsOwnErrorsNameTheCommand) {
    TempDir tmp;
    const std::string file = (tmp / "plain").string();
    WriteFileBytes(file, std::string(64 << 10, '\0'));
    RunResult none = test::Run({QuendraCli(), "raid-detect", file});
    // Status 1, not 2: the command line was valid, but the zero-filled member holds no md
    // superblock. The newline in the expected text pins the end of the message too.
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(Has(none.err, "quendra raid-detect: error: no md superblock on any member\n")) << none.err;
    // The first path is the value of --save and the second is the member, so the destination is
    // the member itself. The text after "RAID configuration: " is left open.
    RunResult onMember = test::Run({QuendraCli(), "raid-detect", "--save", file, file});
    EXPECT_EQ(onMember.status, 1);
    EXPECT_TRUE(Has(onMember.err, "quendra raid-detect: error: RAID configuration: ")) << onMember.err;
}

}  // namespace
}  // namespace quendra::test
