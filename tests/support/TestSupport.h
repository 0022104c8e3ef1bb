#pragma once
// Shared helpers for the suites: temporary folders, running real tools, the quendra binary.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Report.h"

namespace quendra::test {

// A fresh folder in this process's folder under /tmp/quendra-tests, removed when the object dies
// (and with the process's folder at exit, for objects a suite never deletes).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

struct RunResult {
    int status = -1;  // exit status, or -1 when the program could not run
    std::string out;
    std::string err;
};

// Runs argv without a shell (arguments are passed as they are). Environment additions are
// given as "NAME=value".
RunResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// Starts argv without a shell, stdin from /dev/null, stdout and stderr into the two files;
// the child's pid, or -1 when it could not start.
int Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& outPath,
          const std::string& errPath);

// Fails the current test (ADD_FAILURE) when a tool the test needs is missing; returns false then.
bool RequireTool(const std::string& name);

// Runs a tool and fails the test when it does not exit 0.
bool MustRun(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// A report target that keeps every log record.
struct LogRecorder final : ReportTarget {
    std::vector<LogRecord> records;
    void logRecord(const LogRecord& r) override { records.push_back(r); }
    void progressRange(uint32_t) override {}
    void progressPos(uint32_t) override {}
};

std::string QuendraCli();                    // path of the built quendra command
std::filesystem::path SourceDir();           // repository root
std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);
std::string Sha256(const std::filesystem::path& path);

}  // namespace quendra::test
