// The command list, the version, the manual pages and the bash completion all come from the
// command table: every command has its line, its page and its completion, options included.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "cli/HelpPages.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fsys = std::filesystem;

std::vector<std::string> CommandNames() {
    RunResult r = test::Run({QuendraCli(), "--commands"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> names;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) names.push_back(line);
    return names;
}

// Options named in a command's usage line (the first line of its help).
std::set<std::string> UsageOptions(const std::string& name) {
    RunResult help = test::Run({QuendraCli(), name, "--help"});
    std::string usage = help.out.substr(0, help.out.find('\n'));
    std::set<std::string> out;
    std::regex option("(^|[ \\[|(])(--?[a-z][a-z-]*)");
    for (std::sregex_iterator it(usage.begin(), usage.end(), option), end; it != end; ++it) out.insert((*it)[2]);
    return out;
}

// What the completion script offers for the words typed so far (the last one being completed).
std::set<std::string> Complete(const fsys::path& script, const std::vector<std::string>& words) {
    std::string array;
    for (const std::string& w : words) array += " '" + w + "'";
    std::string cmd = "source '" + script.string() + "'; COMP_WORDS=(" + array + "); COMP_CWORD=" +
                      std::to_string(words.size() - 1) + "; _quendra; printf '%s\\n' \"${COMPREPLY[@]}\"";
    RunResult r = test::Run({"bash", "-c", cmd});
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> out;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.insert(line);
    return out;
}

TEST(HelpPages, ListAndVersionComeFromTheTable) {
    std::vector<std::string> names = CommandNames();
    ASSERT_GE(names.size(), 10u);
    RunResult list = test::Run({QuendraCli(), "--help"});
    ASSERT_EQ(list.status, 0);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // One line: the name and a summary, never a cut sentence of the help.
        std::regex line("\n  " + name + " +([^\n]+)\n");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(list.out, m, line)) << list.out;
        EXPECT_GE(m[1].length(), 10);
        EXPECT_LE(m[1].length(), 90);
    }
    RunResult version = test::Run({QuendraCli(), "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("quendra [0-9]+\\.[0-9][0-9]\n"))) << version.out;
    RunResult unknown = test::Run({QuendraCli(), "frobnicate"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("  carve "), std::string::npos) << unknown.err;
}

TEST(HelpPages, CommandWithoutSummaryUsesItsFirstSentence) {
    cli::Command c{"x", "x IMAGE", nullptr, "Reads a device and\nprints it. Then more.\n  --json  a\n"};
    EXPECT_EQ(cli::CommandSummary(c), "Reads a device and prints it");
    cli::Command withHyphen{"y", "y [--json]", nullptr, "Does\\things.\n.dot\n"};
    std::string page = cli::CommandManPage(withHyphen, "1.2.3");
    // roff would take the backslash as an escape and ".dot" as a request.
    EXPECT_NE(page.find("Does\\ethings"), std::string::npos) << page;
    EXPECT_NE(page.find("\\&.dot"), std::string::npos) << page;
    EXPECT_NE(page.find("\\-\\-json"), std::string::npos) << page;
}

// The pages the build made (and the package installs): one per command, each rendering with
// its name line and every option of its usage line.
TEST(HelpPages, EveryCommandHasAManualPage) {
    ASSERT_TRUE(RequireTool("man"));
    const fsys::path dir = fsys::path(QUENDRA_BINARY_DIR) / "packaging/man";
    std::vector<std::string> pages = {"quendra"};
    for (const std::string& name : CommandNames()) pages.push_back("quendra-" + name);
    for (const std::string& page : pages) {
        SCOPED_TRACE(page);
        fsys::path file = dir / (page + ".1.gz");
        ASSERT_TRUE(fsys::exists(file));
        RunResult r = test::Run({"man", "-l", file.string()}, {"MANWIDTH=200", "MAN_KEEP_FORMATTING=0", "LANG=C.UTF-8"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find(page + " - "), std::string::npos) << r.out.substr(0, 400);
        if (page == "quendra") continue;
        for (const std::string& option : UsageOptions(page.substr(8)))
            EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
    RunResult overview = test::Run({"man", "-l", (dir / "quendra.1.gz").string()}, {"MANWIDTH=200", "LANG=C.UTF-8"});
    for (const std::string& name : CommandNames()) EXPECT_NE(overview.out.find("quendra " + name), std::string::npos);
}

TEST(HelpPages, BashCompletionOffersCommandsAndTheirOptions) {
    ASSERT_TRUE(RequireTool("bash"));
    const fsys::path script = fsys::path(QUENDRA_BINARY_DIR) / "packaging/quendra.bash-completion";
    ASSERT_TRUE(fsys::exists(script));
    std::vector<std::string> names = CommandNames();
    std::set<std::string> first = Complete(script, {"quendra", ""});
    std::set<std::string> expected(names.begin(), names.end());
    expected.insert({"help", "--help", "--version"});
    EXPECT_EQ(first, expected);
    EXPECT_EQ(Complete(script, {"quendra", "ra"}), (std::set<std::string>{"raid-grid", "raid-detect"}));
    EXPECT_EQ(Complete(script, {"quendra", "help", "sa"}), (std::set<std::string>{"save"}));
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::set<std::string> options = Complete(script, {"quendra", name, "image.img", "-"});
        for (const std::string& option : UsageOptions(name)) EXPECT_TRUE(options.count(option)) << option;
        EXPECT_TRUE(options.count("--help"));
        // A word that is no option is left to file-name completion.
        EXPECT_TRUE(Complete(script, {"quendra", name, "ima"}).empty());
    }
}

}  // namespace
}  // namespace quendra::test
