#pragma once
// A private folder for targets that write files: made once per process under $TMPDIR (or /tmp)
// and removed at exit. Every file the process writes is capped at kFileCap bytes (the
// write fails with EFBIG instead of raising SIGXFSZ), so a runaway write costs a little disk
// and shows up in the target's own checks, never as a full disk.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace quendra::fuzz {

// Larger than any input the targets are given, so libFuzzer's own files are never cut.
inline constexpr uint64_t kFileCap = 64ull << 20;

class Sandbox {
public:
    static Sandbox& get() {
        static Sandbox sandbox;
        return sandbox;
    }
    const std::string& root() const { return m_root; }
    // A path for name inside the folder.
    std::string path(const std::string& name) const { return m_root + "/" + name; }
    // Empties the folder.
    void clear() const {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(m_root, ec)) std::filesystem::remove_all(e.path(), ec);
    }

private:
    Sandbox() {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quendra-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) abort();
        m_root = pattern;
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{kFileCap, kFileCap};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~Sandbox() {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

    std::string m_root;
};

}  // namespace quendra::fuzz
