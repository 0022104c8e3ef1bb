/*
 * Gives a test process its scratch folders and runs external programs for it. The first TempDir
 * has ProcessDir sweep the leftovers of dead processes, create the process's folder and register
 * its removal; later ones only add a subfolder. Run combines a TempDir with Spawn: the child
 * writes to two files there, which are read back after waitpid. RequireTool, MustRun and Sha256
 * are built on Run. g_owner and g_processDir are shared state, and comparing the stored pid with
 * getpid() tells a forked child from its parent.
 */
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

extern char** environ;

namespace quendra::test {

namespace fs = std::filesystem;

namespace {

// The permission walk stops at the first error it gets through ec, also one from fs::permissions;
// remove_all is still tried then.
void RemoveTree(const fs::path& path) {
    std::error_code ec;
    // Tests may leave read-only files (sources); make them removable first.
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

// Every test process keeps its folders in one folder of its own, "p<pid>-<n>", removed when
// the process exits, so the images a suite shares for the whole binary do not outlive it.
// Folders of processes that are gone (killed by a timeout, crashed) are swept by the next
// process; a living process's folder is never touched, so parallel ctest runs stay apart.
pid_t g_owner = 0;
fs::path g_processDir;

void RemoveProcessDir() {
    // A forked child that exits must not take its parent's folders with it.
    if (::getpid() == g_owner && !g_processDir.empty()) RemoveTree(g_processDir);
}

// Only a p, digits and a dash count as a process folder: "p123-9" gives pid 123, while "p-1",
// "px1-2" and "pid" are left alone.
void SweepOrphans(const fs::path& base) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(base, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() < 2 || name[0] != 'p') continue;
        const auto dash = name.find('-');
        if (dash == std::string::npos) continue;
        const std::string pid = name.substr(1, dash - 1);
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // A pid reused by an unrelated process keeps the old folder until a later sweep.
        if (!fs::exists(fs::path("/proc") / pid)) RemoveTree(e.path());
    }
}

const fs::path& ProcessDir() {
    if (g_owner != ::getpid()) {
        fs::path base = fs::temp_directory_path() / "quendra-tests";
        fs::create_directories(base);
        SweepOrphans(base);
        std::random_device rd;
        fs::path dir;
        // The random part avoids the folder of a dead process that had this same pid, which the
        // sweep keeps while the pid is in use. create_directory returns false for a taken name,
        // and another number is drawn.
        do dir = base / std::string("p").append(std::to_string(::getpid())).append("-").append(std::to_string(rd()));
        while (!fs::create_directory(dir));
        g_processDir = dir;
        // A forked child inherits the registered handler together with g_owner, so it must not
        // register a second one.
        if (g_owner == 0) std::atexit(RemoveProcessDir);
        g_owner = ::getpid();
    }
    return g_processDir;
}

}  // namespace

TempDir::TempDir() {
    std::random_device rd;
    const fs::path& base = ProcessDir();
    for (;;) {
        m_path = base / std::string("t").append(std::to_string(rd()));
        if (fs::create_directory(m_path)) break;
    }
}

TempDir::~TempDir() { RemoveTree(m_path); }

int Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& outPath,
          const std::string& errPath) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
    for (const auto& e : env) envStore.push_back(e);
    // Pointers are taken only once envStore is complete, because push_back may move the strings.
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

RunResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    RunResult r;
    TempDir tmp;
    // With files instead of pipes the child cannot block on a full pipe while waitpid waits for
    // it.
    std::string outPath = (tmp / "out").string(), errPath = (tmp / "err").string();
    pid_t pid = Spawn(argv, env, outPath, errPath);
    if (pid < 0) return r;
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal becomes 128 plus the signal number, so SIGKILL (9) gives 137 and is not
    // taken for success.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadFileBytes(outPath);
    r.err = ReadFileBytes(errPath);
    return r;
}

bool RequireTool(const std::string& name) {
    // The name is passed as $0 and not pasted into the script, so it needs no quoting.
    RunResult r = Run({"sh", "-c", "command -v \"$0\" >/dev/null 2>&1 || test -x \"/sbin/$0\" || test -x \"/usr/sbin/$0\"", name});
    if (r.status != 0) {
        ADD_FAILURE() << "required tool '" << name << "' is not installed (scripts/install-deps installs it)";
        return false;
    }
    return true;
}

bool MustRun(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<std::string> withPath = env;
    // Image tools live in sbin folders, which a normal user's PATH may lack.
    const char* path = std::getenv("PATH");
    withPath.push_back(std::string("PATH=") + (path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin");
    RunResult r = Run(argv, withPath);
    if (r.status != 0) {
        std::string cmd;
        for (const auto& a : argv) cmd += a + " ";
        ADD_FAILURE() << "command failed (" << r.status << "): " << cmd << "\n" << r.out << r.err;
        return false;
    }
    return true;
}

std::string QuendraCli() { return QUENDRA_CLI; }
fs::path SourceDir() { return QUENDRA_SOURCE_DIR; }

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadFileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFileBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// sha256sum prints the 64 hex digits first, then the name; when it cannot run, the result is
// empty.
std::string Sha256(const fs::path& path) {
    RunResult r = Run({"sha256sum", path.string()});
    return r.out.substr(0, 64);
}

}  // namespace quendra::test
