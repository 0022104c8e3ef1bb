// The scratch folders of the suites: a process's folders go when it exits, even those a suite
// never deletes; a forked child does not take its parent's with it; the folder of a process
// that died without cleaning up is swept by the next one, and a living one's never is.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fsys = std::filesystem;

// Runs body in a forked child that then exits normally; returns the child's pid.
template <class Body>
pid_t InChild(Body body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        body();
        std::exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return pid;
}

TEST(TempDir, ProcessFoldersGoAtExitAndOnlyTheDeadAreSwept) {
    TempDir mine;
    const fsys::path base = mine.path().parent_path().parent_path();
    ASSERT_EQ(base.filename(), "quendra-tests");
    const std::string myFolder = mine.path().parent_path().filename().string();

    // A child that leaks a folder: gone with the child, the parent's stays.
    const fsys::path leaked = mine / "leaked-path";
    pid_t first = InChild([&] {
        static TempDir* dir = nullptr;  // never deleted, as a suite's shared images
        dir = new TempDir;
        WriteFileBytes(leaked, dir->path().string());
    });
    const fsys::path childFolder = fsys::path(ReadFileBytes(leaked)).parent_path();
    EXPECT_EQ(childFolder.filename().string().rfind("p" + std::to_string(first) + "-", 0), 0u);
    EXPECT_FALSE(fsys::exists(childFolder));
    EXPECT_TRUE(fsys::exists(mine.path()));

    // A folder left by a process that is gone is swept when the next process starts its own.
    const fsys::path orphan = base / ("p" + std::to_string(first) + "-1");
    fsys::create_directories(orphan / "image");
    InChild([] { TempDir t; });
    EXPECT_FALSE(fsys::exists(orphan));
    EXPECT_TRUE(fsys::exists(base / myFolder));
    EXPECT_TRUE(fsys::exists(mine.path()));
}

}  // namespace
}  // namespace quendra::test
