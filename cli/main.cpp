#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "cli/CommandTable.h"
#include "cli/Errors.h"
#include "cli/HelpPages.h"
#include "cli/Signals.h"
#include "cli/Output.h"

using namespace quendra::cli;

namespace {

void Usage(FILE* out) {
    if (out == stdout) Print(CommandListText(AllCommands()));
    else std::fputs(CommandListText(AllCommands()).c_str(), out);
}

const Command* Find(const char* name) { return FindCommand(name); }

void CommandHelp(const Command& c) { Print(CommandHelpText(c)); }

bool IsHelp(const char* a) { return !std::strcmp(a, "--help") || !std::strcmp(a, "-h"); }

int Run(int argc, char** argv) {
    if (argc < 2) {
        Usage(stderr);
        return 2;
    }
    if (!std::strcmp(argv[1], "--version")) {
        Print(std::string("quendra ") + QUENDRA_VERSION + "\n");
        return 0;
    }
    // For the build: the completion script and the manual pages come from this table.
    if (!std::strcmp(argv[1], "--commands")) {
        for (const Command& c : AllCommands()) Print(std::string(c.name) + "\n");
        return 0;
    }
    if (!std::strcmp(argv[1], "--bash-completion")) {
        Print(BashCompletion(AllCommands()));
        return 0;
    }
    if (!std::strcmp(argv[1], "--man-pages") && argc == 3) return WriteManPages(AllCommands(), QUENDRA_VERSION, argv[2]) ? 0 : 1;
    if (IsHelp(argv[1]) || !std::strcmp(argv[1], "help")) {
        if (argc < 3) {
            Usage(stdout);
            return 0;
        }
        const Command* c = Find(argv[2]);
        if (!c) {
            std::fprintf(stderr, "quendra help: unknown command '%s'\n", argv[2]);
            Usage(stderr);
            return 2;
        }
        CommandHelp(*c);
        return 0;
    }
    const Command* c = Find(argv[1]);
    if (!c) {
        std::fprintf(stderr, "quendra: unknown command '%s'\n", argv[1]);
        Usage(stderr);
        return 2;
    }
    SetCommandName(c->name);
    // Help wins over everything else given, up to a "--" that ends the options.
    for (int i = 2; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (IsHelp(argv[i])) {
            CommandHelp(*c);
            return 0;
        }
    return c->run(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
    InstallSignalHandlers();
    // Whatever ran, output that did not reach standard output makes the command fail.
    return ExitStatus(FinishOutput(Run(argc, argv)));
}
