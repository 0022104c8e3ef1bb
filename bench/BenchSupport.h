#pragma once
// Helpers shared by the benchmark programs.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>

#include <string>
#include <vector>

extern char** environ;

namespace quendra::bench {

// Bytes the file really holds on disk: an image that is mostly holes measures holes.
inline uint64_t AllocatedBytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : 0;
}

// Runs an image tool without a shell; sbin folders are on its PATH, extra "NAME=value" pairs in
// its environment. True when it exits 0.
inline bool RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    env.emplace_back("PATH=/usr/sbin:/sbin:/usr/bin:/bin");
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace quendra::bench
