/*
 * Builds a folder tree with repeatable content, packs it into ext4 or XFS images with the mkfs
 * tools and unpacks a ReiserFS fixture. The builders return false when a tool is missing, so
 * callers check them before using an image. From there, AnalyseImage opens an image in process,
 * while RunLimited starts a command as a child and ReadTree collects the files it saved, for
 * comparison with the map from MakeSourceTree.
 */
#include "fs/robust/RobustSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <sstream>
#include <thread>

#include "devices/PartitionTable.h"
#include "fs/AnalysePartition.h"
#include "support/TestSupport.h"

extern char** environ;

namespace quendra::test {

namespace fs = std::filesystem;

std::map<std::string, std::string> MakeSourceTree(const fs::path& dir) {
    // The fixed seed gives the same bytes on every call. Braced initializers are evaluated left to
    // right, so a new random() entry changes the content of every random file listed after it.
    std::mt19937 rng(8);
    auto random = [&](size_t n) {
        std::string s(n, '\0');
        for (auto& c : s) c = static_cast<char>(rng());
        return s;
    };
    std::string numbers;
    for (int i = 1; i <= 4000; ++i) numbers += std::to_string(i) + "\n";
    std::map<std::string, std::string> files = {
        {"hello.txt", "hello\n"},
        {"zero", ""},
        {"docs/numbers.txt", numbers},
        {"docs/deep/random.bin", random(70000)},
        {"docs/deep/deeper/small.bin", random(3000)},
        {"docs/" + std::string(120, 'n'), std::string(200, 'x')},
        {"big/one.bin", random(300000)},
        {"big/two.bin", random(150000)},
    };
    for (int i = 0; i < 40; ++i) files["many/f" + std::to_string(i) + ".txt"] = "file " + std::to_string(i) + "\n";
    // Only on disk: the returned map holds files, so a comparison against it says nothing about
    // this folder.
    fs::create_directories(dir / "empty");
    for (const auto& [path, content] : files) {
        fs::create_directories((dir / path).parent_path());
        WriteFileBytes(dir / path, content);
    }
    return files;
}

// The size carries a "k" suffix because mke2fs, given -b, would count a bare number in blocks:
// 16384k is 16 MiB at either block size.
bool MakeExtSource(const fs::path& image, const fs::path& tree, uint32_t blockSize, uint64_t sizeKiB) {
    if (!RequireTool("mke2fs")) return false;
    return MustRun({"mke2fs", "-q", "-F", "-t", "ext4", "-b", std::to_string(blockSize), "-d", tree.string(),
                    image.string(), std::to_string(sizeKiB) + "k"});
}

namespace {

// Writes one directory level in mkfs.xfs prototype syntax, recursing between a folder's line and
// its closing "$". Fields are separated by spaces, so names below dir must contain none.
void ProtoLines(std::ostringstream& out, const fs::path& dir) {
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(dir)) entries.push_back(e.path());
    // directory_iterator has no defined order; sorting keeps the prototype the same from run to
    // run.
    std::sort(entries.begin(), entries.end());
    for (const auto& p : entries) {
        if (fs::is_directory(p)) {
            out << p.filename().string() << " d--755 0 0\n";
            ProtoLines(out, p);
            out << "$\n";
        } else {
            out << p.filename().string() << " ---644 0 0 " << fs::absolute(p).string() << "\n";
        }
    }
}

}  // namespace

bool MakeXfsSource(const fs::path& image, const fs::path& tree, int version) {
    if (!RequireTool("mkfs.xfs")) return false;
    std::ostringstream proto;
    proto << "/dev/null\n0 0\nd--755 0 0\n";
    ProtoLines(proto, tree);
    proto << "$\n";
    fs::path protoPath = image.string() + ".proto";
    WriteFileBytes(protoPath, proto.str());
    // resize_file needs an existing file, so an empty one is written first and then extended with
    // zeros to 64 MiB.
    WriteFileBytes(image, "");
    fs::resize_file(image, 64ull << 20);
    // mkfs.xfs refuses file systems this small outside its own test environment.
    return MustRun({"mkfs.xfs", "-q", "-f", "-m", version == 4 ? "crc=0" : "crc=1", "-p", protoPath.string(),
                    image.string()},
                   {"TEST_DEV=1", "TEST_DIR=1", "QA_CHECK_FS=1"});
}

bool UnpackReiserFixture(const fs::path& image) {
    if (!RequireTool("zstd")) return false;
    return MustRun({"zstd", "-q", "-d", "-f", (SourceDir() / "tests/fixtures/reiserfs/reiser36-small.img.zst").string(),
                    "-o", image.string()});
}

// A failed ASSERT only returns from this function, leaving ok false, so callers must check it. ctx
// points into a.device and its partitions vector: do not copy or move a, or grow that vector,
// while ctx is in use.
void AnalyseImage(AnalysedImage& a, const fs::path& image) {
    a.device.kind = DeviceKind::ImageFile;
    a.device.path = a.device.displayName = image.string();
    a.device.sectorSize = 512;
    a.device.size = fs::file_size(image);
    DeviceHandle handle(&a.device);
    ASSERT_TRUE(OpenDevice(handle));
    DeviceList list;
    DetectPartitions(a.device, list, handle);
    CloseDevice(handle);
    ASSERT_FALSE(a.device.partitions.empty());
    a.ctx.device = &a.device;
    a.ctx.partition = &a.device.partitions.front();
    a.ctx.options = kUtf8Names;
    a.kind = FsKindOf(a.ctx.partition->fileSystem);
    a.ok = AnalysePartition(a.ctx, FilterSettings{}, 0);
}

// Output goes to files rather than pipes, so a talkative child cannot block on a full pipe. If the
// spawn fails, status stays -1.
LimitedRun RunLimited(const std::vector<std::string>& argv, unsigned seconds) {
    LimitedRun r;
    TempDir tmp;
    std::string outPath = (tmp / "out").string(), errPath = (tmp / "err").string();
    pid_t pid = Spawn(argv, {}, outPath, errPath);
    if (pid < 0) return r;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The peak is read from the child's own high-water mark while it runs: the rusage of a
    // spawned child also counts the memory of the parent it was cloned from.
    const std::string statusPath = "/proc/" + std::to_string(pid) + "/status";
    int status = 0;
    for (;;) {
        // Until waitpid reaps the child its pid cannot be reused. An exited child has no VmHWM
        // line, so the last peak stands.
        std::string text = ReadFileBytes(statusPath);
        if (size_t at = text.find("VmHWM:"); at != std::string::npos)
            r.peakRssKiB = std::max(r.peakRssKiB, std::strtol(text.c_str() + at + 6, nullptr, 10));
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            r.timedOut = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child killed at the limit by SIGKILL (9) reports 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadFileBytes(outPath);
    r.err = ReadFileBytes(errPath);
    return r;
}

std::map<std::string, std::string> ReadTree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // is_regular_file follows links, hence the extra symlink test. A missing dir sets ec and gives
    // an empty map.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file() && !it->is_symlink()) {
            // A damaged size makes a huge sparse file; its content is of no interest.
            std::error_code sizeError;
            // On failure file_size returns the largest value, so such a file also counts as huge.
            bool huge = fs::file_size(it->path(), sizeError) > kMaxTreeFile;
            out[fs::relative(it->path(), dir).string()] = huge ? std::string("(huge)") : ReadFileBytes(it->path());
        }
    return out;
}

}  // namespace quendra::test
