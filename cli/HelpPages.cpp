/*
 * Builds the help texts, the roff manual pages and the bash completion as strings from the command
 * table. CommandSummary feeds both the command list and the manual pages, and CommandOptions feeds
 * the completion. The help text of a command is the common source: its column layout decides how
 * ManBody marks it up, and its wording decides which options are completed. Only WriteManPages
 * touches the file system.
 */
#include "cli/HelpPages.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

namespace quendra::cli {

namespace {

constexpr const char* kExitStatusText =
    "Exit status: 0 done, 1 failed or done with errors, 2 usage error, 128 + N stopped by\n"
    "signal N (130 for Ctrl-C). A first SIGINT, SIGTERM or SIGHUP stops at the next unit of\n"
    "work; a second one ends at once.\n";

// Option lines of the help texts: two blanks, the option, its text from this column on.
constexpr size_t kTextColumn = 31;

// A final line break yields no extra entry: "a\n\nb\n" gives "a", "" and "b". ManBody relies on
// the empty entries to end paragraphs.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string Trim(std::string s) {
    size_t b = s.find_first_not_of(' ');
    // Without this return, text made of blanks alone would reach substr with npos, which throws.
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

// roff takes a backslash as an escape and a leading dot or quote as a request.
std::string Roff(const std::string& text) {
    // A hyphen becomes \- so that option names are set with a real minus sign. The request check
    // looks at the first character only, so text of several lines must not have a later line
    // starting with a dot or a quote.
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

std::string Upper(std::string s) {
    // Plain ASCII arithmetic, so the result does not depend on the locale.
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

std::string ManHeader(const std::string& title, const std::string& version) {
    // No hyphenation and a ragged right edge: option names must stay whole to be copied.
    return fmt::format(".TH {} 1 \"\" \"quendra {}\" \"User Commands\"\n.nh\n.ad l\n", Upper(title), version);
}

// The help text as man sections: plain lines as paragraphs, "name:" lines as subsections,
// option lines as tagged paragraphs with their continuation lines.
std::string ManBody(const std::string& help) {
    std::string out;
    // True while the lines belong to an option's tagged paragraph, so that a following plain line
    // knows it must close it.
    bool inParagraph = false;
    for (const std::string& line : Lines(help)) {
        if (line.empty()) {
            out += ".PP\n";
            inParagraph = false;
        } else if (line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ') {
            std::string term, text;
            // Three layouts are accepted. With a blank in column 30 the option is cut from columns
            // 2 to 30 and its text starts at column 31; a longer option is split at the first
            // double blank after it; otherwise the whole line is the option and its text comes
            // from the continuation lines.
            if (line.size() > kTextColumn && line[kTextColumn - 1] == ' ') {
                term = Trim(line.substr(2, kTextColumn - 2));
                text = Trim(line.substr(kTextColumn));
            } else if (size_t gap = line.find("  ", 2); gap != std::string::npos) {
                term = Trim(line.substr(2, gap - 2));
                text = Trim(line.substr(gap));
            } else {
                term = Trim(line);
            }
            out += ".TP\n\\fB" + Roff(term) + "\\fR\n";
            if (!text.empty()) out += Roff(text) + "\n";
            inParagraph = true;
        } else if (line.rfind("   ", 0) == 0) {
            // A continuation line gets no request of its own, so roff fills it into the paragraph
            // above.
            out += Roff(Trim(line)) + "\n";
        } else if (line.back() == ':' && line.find(' ') == std::string::npos) {
            // "Filters:" becomes a subsection, while "Filters are:" contains a blank and stays
            // ordinary text.
            out += ".SS " + Roff(line.substr(0, line.size() - 1)) + "\n";
            inParagraph = false;
        } else {
            // Without .PP the line would be indented as part of the last option's description.
            if (inParagraph) out += ".PP\n";
            inParagraph = false;
            out += Roff(line) + "\n";
        }
    }
    return out;
}

bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so the test below also catches a write that fails late, such as
    // on a full disk.
    out.close();
    if (!out) {
        std::fprintf(stderr, "quendra: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

std::string CommandSummary(const Command& c) {
    if (c.summary && *c.summary) return c.summary;
    std::string help = c.help ? c.help : "";
    // The sentence ends at the earlier of ".\n" and ". ", and the period is dropped: "List files.
    // Use -l.\n" gives "List files". If neither occurs, both are npos and the whole help is taken.
    size_t end = help.find(".\n");
    if (size_t blank = help.find(". "); blank < end) end = blank;
    std::string first = help.substr(0, end);
    for (char& ch : first)
        if (ch == '\n') ch = ' ';
    return first;
}

std::string CommandListText(CommandTable commands) {
    // The longest name sets the column: with "ls" and "partitions" it is 10, so "ls" is padded by
    // 8 blanks before its summary.
    size_t width = 0;
    for (const Command& c : commands) width = std::max(width, std::strlen(c.name));
    std::string out =
        "usage: quendra COMMAND [OPTIONS]\n"
        "       quendra help COMMAND, quendra COMMAND --help, quendra --version\n"
        "commands:\n";
    for (const Command& c : commands) out += fmt::format("  {:<{}}  {}\n", c.name, width, CommandSummary(c));
    return out;
}

std::string CommandHelpText(const Command& c) {
    std::string out = fmt::format("usage: quendra {}\n\n", c.usage);
    if (c.help) out += c.help;
    out += "\n";
    out += kExitStatusText;
    return out;
}

std::vector<std::string> CommandOptions(const Command& c) {
    std::vector<std::string> out;
    std::string text = std::string(c.usage) + "\n" + (c.help ? c.help : "");
    // An option must follow a blank, bracket, bar, parenthesis or comma, or start the text, so the
    // hyphen inside "read-only" does not match. The usage is searched before the help, which puts
    // options in order of first mention; the second group leaves the separator out.
    static const std::regex option("(^|[ \\[|(,])(--?[a-z][a-z0-9-]*)");
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) {
        std::string o = (*it)[2];
        if (std::find(out.begin(), out.end(), o) == out.end()) out.push_back(o);
    }
    if (std::find(out.begin(), out.end(), "--help") == out.end()) out.push_back("--help");
    return out;
}

std::string OverviewManPage(CommandTable commands, const std::string& version) {
    std::string out = ManHeader("quendra", version);
    out += ".SH NAME\nquendra \\- recover lost and deleted files from Linux file systems\n";
    out += ".SH SYNOPSIS\n.B quendra\n\\fICOMMAND\\fR [\\fIOPTIONS\\fR]\n.br\n.B quendra help\n\\fICOMMAND\\fR\n";
    out += ".SH DESCRIPTION\n";
    out += "quendra reads disks, image files and virtual devices (RAID arrays, logical volumes) that "
           "held Ext2/3/4, ReiserFS or XFS file systems, finds their live and deleted files and saves "
           "them into a folder. Sources are opened read only and never written.\n";
    out += ".PP\nLog records go to standard error as \\fILEVEL TITLE: TEXT\\fR; with \\fB\\-\\-json\\fR a "
           "command prints one JSON document on standard output. Reading a physical disk needs the rights "
           "to open it, usually root.\n";
    out += ".SH COMMANDS\n";
    for (const Command& c : commands)
        out += fmt::format(".TP\n\\fBquendra {}\\fR\n{}\n.br\nSee \\fBquendra\\-{}\\fR(1).\n", Roff(c.name),
                           Roff(CommandSummary(c)), Roff(c.name));
    out += ".SH OPTIONS\n.TP\n\\fB\\-\\-help\\fR, \\fB\\-h\\fR\nthe list of commands\n"
           ".TP\n\\fB\\-\\-version\\fR\nthe version of quendra\n";
    // Can be escaped in one call because no line of this text starts with a dot or a quote.
    out += ".SH EXIT STATUS\n" + Roff(kExitStatusText);
    out += ".SH SEE ALSO\n";
    for (size_t i = 0; i < commands.size(); ++i)
        out += fmt::format("\\fBquendra\\-{}\\fR(1){}\n", Roff(commands[i].name), i + 1 < commands.size() ? "," : "");
    return out;
}

std::string CommandManPage(const Command& c, const std::string& version) {
    std::string out = ManHeader(std::string("quendra-") + c.name, version);
    out += fmt::format(".SH NAME\nquendra\\-{} \\- {}\n", Roff(c.name), Roff(CommandSummary(c)));
    std::string usage = c.usage;
    // The usage is expected to begin with the command's name, which is cut off here because the
    // synopsis prints it in bold: "ls IMAGE" leaves "IMAGE". A usage of the name alone leaves
    // nothing.
    std::string rest = usage.size() > std::strlen(c.name) ? Trim(usage.substr(std::strlen(c.name))) : "";
    out += fmt::format(".SH SYNOPSIS\n.B quendra {}\n{}\n", Roff(c.name), Roff(rest));
    out += ".SH DESCRIPTION\n" + ManBody(c.help ? c.help : "");
    out += ".SH EXIT STATUS\n" + Roff(kExitStatusText);
    out += ".SH SEE ALSO\n\\fBquendra\\fR(1)\n";
    return out;
}

bool WriteManPages(CommandTable commands, const std::string& version, const std::string& dir) {
    bool ok = WriteFile(dir + "/quendra.1", OverviewManPage(commands, version));
    // WriteFile stands before && so that the remaining pages are still written after one fails.
    // The folder must already exist, as opening a file does not create it.
    for (const Command& c : commands)
        ok = WriteFile(dir + "/quendra-" + c.name + ".1", CommandManPage(c, version)) && ok;
    return ok;
}

std::string BashCompletion(CommandTable commands) {
    std::string names;
    for (const Command& c : commands) names.append(names.empty() ? "" : " ").append(c.name);
    // Joined with + rather than fmt::format, so the shell's braces need no doubling. Names and
    // options go into the script unquoted and must therefore be plain shell words.
    std::string out =
        "# bash completion for quendra (made from its command table)\n"
        "_quendra() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} opts\n"
        "    if [[ $COMP_CWORD -eq 1 ]]; then\n"
        "        COMPREPLY=($(compgen -W \"" + names + " help --help --version\" -- \"$cur\"))\n"
        "        return\n"
        "    fi\n"
        "    case ${COMP_WORDS[1]} in\n"
        "    help) [[ $COMP_CWORD -eq 2 ]] && COMPREPLY=($(compgen -W \"" + names + "\" -- \"$cur\")); return ;;\n";
    for (const Command& c : commands) {
        std::string opts;
        for (const std::string& o : CommandOptions(c)) opts += (opts.empty() ? "" : " ") + o;
        // Each command becomes one case branch that only sets opts; the shared lines after esac do
        // the matching.
        out += fmt::format("    {}) opts=\"{}\" ;;\n", c.name, opts);
    }
    out +=
        "    *) return ;;\n"
        "    esac\n"
        "    # Options by name; anything else falls back to file names (images, folders).\n"
        "    if [[ $cur == -* ]]; then COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\")); fi\n"
        "}\n"
        "complete -o default -F _quendra quendra\n";
    return out;
}

}  // namespace quendra::cli
