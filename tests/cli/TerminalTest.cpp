// Progress goes to stderr only on a terminal, and a dumb terminal gets no escape sequences.
#include <gtest/gtest.h>

#include <filesystem>

#include "fs/ExtImage.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fsys = std::filesystem;

TEST(Terminal, TheBarNeedsATerminalAndADumbOneGetsNoEscapes) {
    ASSERT_TRUE(RequireTool("script"));
    TempDir tmp;
    fsys::create_directories(tmp / "src");
    WriteRandom(tmp / "src/a.bin", 300000, 7);
    const std::string image = (tmp / "e.img").string();
    ASSERT_TRUE(MakeExtImage(image, tmp / "src", {"-t", "ext4"}, 8192));
    // script runs the command on a pseudo-terminal, where stdout and stderr arrive together, so
    // the checks below read out. With -e it passes on the command's exit status; the typescript
    // goes to /dev/null.
    auto onTerminal = [&](const std::string& term, const std::string& out) {
        const std::string command = "'" + QuendraCli() + "' save '" + image + "' -p 0 --out '" + (tmp / out).string() + "'";
        return test::Run({"script", "-qec", command, "/dev/null"}, {"TERM=" + term});
    };
    RunResult dumb = onTerminal("dumb", "o1");
    ASSERT_EQ(dumb.status, 0) << dumb.out;
    // A carriage return alone redraws the line here; no escape byte may appear anywhere in the
    // output.
    EXPECT_NE(dumb.out.find("\rAnalyse ["), std::string::npos) << dumb.out;
    EXPECT_EQ(dumb.out.find('\x1b'), std::string::npos) << dumb.out;
    RunResult xterm = onTerminal("xterm", "o2");
    ASSERT_EQ(xterm.status, 0) << xterm.out;
    // ESC [K erases to the end of the line, so a shorter redraw leaves nothing behind.
    EXPECT_NE(xterm.out.find("\r\x1b[K"), std::string::npos) << xterm.out;
    // Not a terminal: no bar at all.
    RunResult piped = test::Run({QuendraCli(), "save", image, "-p", "0", "--out", (tmp / "o3").string()});
    // Here stderr is captured separately, and a single carriage return would betray a bar.
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err.find('\r'), std::string::npos) << piped.err;
}

}  // namespace
}  // namespace quendra::test
