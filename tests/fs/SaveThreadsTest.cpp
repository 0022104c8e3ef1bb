// Saving a real Ext4 tree of many folders on several threads: every file and link comes back
// byte for byte with its time, every folder with its own time (set after what it holds), and
// a stop reaches every thread without leaving a file that is not whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>

#include "core/Job.h"
#include "fs/EntryRef.h"
#include "fs/ExtImage.h"
#include "fs/SaveJob.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fsys = std::filesystem;

void Stamp(const fsys::path& path, time_t mtime) {
    struct timespec t[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// 3 x 8 folders of 15 files (empty to 40 KiB, one sparse), a link in each; times set last,
// deepest first, as a restored tree has them.
void MakeTree(const fsys::path& src) {
    std::mt19937 rng(7);
    time_t t = 1400000000;
    for (int top = 0; top < 3; ++top) {
        fsys::path a = src / ("top" + std::to_string(top));
        for (int sub = 0; sub < 8; ++sub) {
            fsys::path d = a / ("sub" + std::to_string(sub));
            fsys::create_directories(d);
            for (int f = 0; f < 15; ++f) {
                fsys::path file = d / ("f" + std::to_string(f) + ".bin");
                size_t size = f == 0 ? 0 : rng() % 40000;
                std::string bytes(size, '\0');
                for (auto& c : bytes) c = static_cast<char>(rng());
                WriteFileBytes(file, bytes);
                if (f == 1) {
                    ASSERT_EQ(::truncate(file.c_str(), 300000), 0);  // a hole after the data
                }
                Stamp(file, t += 37);
            }
            fsys::create_symlink("f2.bin", d / "link");
            Stamp(d / "link", t += 37);
            Stamp(d, t += 1000);
        }
        Stamp(a, t += 1000);
    }
}

time_t MtimeOf(const fsys::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

struct SaveThreads : ::testing::Test {
    void SetUp() override {
        MakeTree(src);
        ASSERT_TRUE(MakeExtImage(image, src, {"-t", "ext4", "-b", "4096"}, 32768));
        analysis = AnalyseExtImage(image);
        ASSERT_TRUE(analysis->result);
        root = FindEntryByPath(analysis->ctx, FsKind::Ext, "Root");
        ASSERT_FALSE(IsNull(root));
    }
    void TearDown() override { g_bCancel = 0; }

    JobResult Save(const fsys::path& out, unsigned writers, SaveProgress* progress, SaveOutcome& outcome) {
        fsys::create_directories(out);
        SaveJobRequest request;
        request.entries = {root};
        request.destination = out.string();
        request.writers = writers;
        request.progress = progress;
        SaveJob job(analysis->ctx, analysis->device, analysis->partition, std::move(request));
        CapturingTarget log;
        JobResult r = RunCommandJob(job, log);
        outcome = job.outcome();
        closing = log.records.empty() ? std::string() : log.records.back().text;
        return r;
    }

    TempDir tmp;
    fsys::path src = tmp / "src", image = tmp / "fs.img";
    std::unique_ptr<Analysis> analysis;
    EntryRef root;
    std::string closing;
};

TEST_F(SaveThreads, EveryFileLinkAndFolderComesBackWithItsTime) {
    for (unsigned writers : {1u, 8u}) {
        SCOPED_TRACE(writers);
        fsys::path out = tmp / ("out" + std::to_string(writers));
        SaveOutcome outcome;
        ASSERT_TRUE(Save(out, writers, nullptr, outcome).succeeded()) << closing;
        size_t files = 0;
        for (const auto& e : fsys::recursive_directory_iterator(src)) {
            fsys::path got = out / "Root" / e.path().lexically_relative(src);
            SCOPED_TRACE(got.string());
            ASSERT_TRUE(fsys::exists(fsys::symlink_status(got)));
            EXPECT_EQ(MtimeOf(got), MtimeOf(e.path()));
            if (e.is_symlink()) {
                EXPECT_EQ(fsys::read_symlink(got), fsys::read_symlink(e.path()));
            } else if (e.is_regular_file()) {
                ++files;
                EXPECT_EQ(ReadFileBytes(got), ReadFileBytes(e.path()));
            }
        }
        EXPECT_EQ(files, 3u * 8 * 15);
        EXPECT_EQ(MtimeOf(out / "Root"), static_cast<time_t>(std::get<ExtEntry*>(root)->mtime));
        EXPECT_EQ(outcome.saved, 3u * 8 * 16);
        // The hole stays a hole: the saved copy holds about its data, not its length.
        struct stat st {};
        ASSERT_EQ(::stat((out / "Root/top0/sub0/f1.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 300000);
        EXPECT_LT(st.st_blocks * 512, 100000);
    }
}

TEST_F(SaveThreads, AStopReachesEveryThreadAndNoFileIsLeftPartWritten) {
    // Stops when the 60th file is being written, while several folders are under way.
    struct StopAt final : SaveProgress {
        std::atomic<int> started{0};
        void range(uint32_t) override {}
        void step() override {}
        void file(const std::string&) override {
            if (++started == 60) g_bCancel = 1;
        }
    } stop;
    fsys::path out = tmp / "out";
    SaveOutcome outcome;
    JobResult r = Save(out, 8, &stop, outcome);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(closing.rfind("Save file: " + analysis->partition.name + " is canceled", 0), 0u) << closing;
    // The threads finish the file in hand and take no new one.
    EXPECT_LE(stop.started, 60 + static_cast<int>(kDefaultWriters));
    size_t files = 0, links = 0;
    for (const auto& e : fsys::recursive_directory_iterator(out)) {
        if (e.is_symlink()) {
            ++links;
            continue;
        }
        if (!e.is_regular_file()) continue;
        ++files;
        fsys::path rel = e.path().lexically_relative(out / "Root");
        EXPECT_EQ(ReadFileBytes(e.path()), ReadFileBytes(src / rel)) << rel;
    }
    EXPECT_LT(files, 60u);
    // Every file begun is saved whole or listed as not saved whole; links are saved unannounced.
    EXPECT_EQ(outcome.saved, files + links);
    EXPECT_EQ(files + outcome.incomplete.size(), static_cast<size_t>(stop.started.load()));
    for (const auto& f : outcome.incomplete) {
        EXPECT_FALSE(fsys::exists(f.path)) << f.path;
        EXPECT_NE(closing.find(f.path), std::string::npos) << f.path;
    }
}

}  // namespace
}  // namespace quendra::test
