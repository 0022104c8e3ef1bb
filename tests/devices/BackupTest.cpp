// Backups of byte ranges: what lands in the destination (new file, existing file at an offset),
// the refusals that keep a backup from destroying its own source, unreadable sectors, a
// destination that runs out of space, and Stop.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "devices/Backup.h"
#include "devices/Device.h"
#include "fs/ExtImage.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fs = std::filesystem;

// Most tests run the `quendra` command line and judge it by exit status, its error stream and the
// bytes on disk: 0 for a finished backup, 1 for one refused or failed, 2 for bad arguments. The
// unreadable-sector test instead calls CreateBackup in process, since it has to inject a failing
// source and inspect log and progress calls. SetUp builds a new source image for each test and
// keeps its bytes in memory, and expected results are cut from such in-memory copies rather than
// read back through the code under test.
constexpr uint64_t kMiB = 1 << 20;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A 16 MiB Ext4 image made by mke2fs from a folder of random files: real bytes everywhere the
// ranges below fall.
class Backup : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_dir / "tree");
        std::string noise;
        // The fixed seed and the wrapping 32-bit arithmetic give the same bytes on every run, so a
        // failure can be reproduced.
        for (uint32_t i = 0, x = 12345; i < 6 * kMiB; ++i) {
            x = x * 1103515245u + 12345u;
            // Bits 16 to 23 are taken because the lowest bits of such a generator repeat after
            // very few steps.
            noise.push_back(static_cast<char>(x >> 16));
        }
        WriteFileBytes(m_dir / "tree" / "noise.bin", noise);
        // -d fills the filesystem from the folder without mounting it, so this step needs no root;
        // -F makes mke2fs accept a regular file.
        ASSERT_TRUE(MustRun({"mke2fs", "-q", "-F", "-t", "ext4", "-d", (m_dir / "tree").string(), image(), "16M"}));
        m_bytes = ReadFileBytes(image());
    }
    std::string image() const { return (m_dir / "src.img").string(); }
    std::string range(uint64_t start, uint64_t size) const { return m_bytes.substr(start, size); }

    TempDir m_dir;
    // The image as SetUp made it; a test that writes into image() has to read the file again.
    std::string m_bytes;
};

TEST_F(Backup, CopiesTheRangeIntoANewFileAndIntoAnExistingFileAtAnOffset) {
    // With 2 MiB chunks this is 2 + 2 MiB and then 1 MiB + 512 bytes. The record checked below
    // shows the values in bytes: 1048576 + 512 = 1049088 and 5242880 + 512 = 5243392.
    const uint64_t start = kMiB + 512, size = 5 * kMiB + 512;  // two whole chunks and a rest
    const std::string q = QuendraCli();
    fs::path fresh = m_dir / "new.img";
    RunResult r = test::Run({q, "backup", image(), "--start", std::to_string(start), "--size", std::to_string(size), "--to",
                       fresh.string(), "--new"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "Create backup: source:" + image() + " start position: 1049088 size: 5243392,destination: " +
                               fresh.string() + " start position: 0,please wait..."))
        << r.err;
    EXPECT_TRUE(Has(r.err, "Create backup completed")) << r.err;
    EXPECT_EQ(fs::file_size(fresh), size);
    // Comparing digests keeps a mismatch from printing 5 MiB of binary data.
    WriteFileBytes(m_dir / "expected", range(start, size));
    EXPECT_EQ(Sha256(fresh), Sha256(m_dir / "expected"));

    // Into an existing file: the bytes around the range stay as they were.
    fs::path existing = m_dir / "existing.img";
    const std::string filler(8 * kMiB, 'x');
    WriteFileBytes(existing, filler);
    // Without --new the file is written in place, and offset 1000 is deliberately no multiple of
    // 512.
    r = test::Run({q, "backup", image(), "--start", "3M", "--size", "2M", "--to", existing.string(), "--dest-start", "1000"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string got = ReadFileBytes(existing);
    // This has to stop the test on a wrong size, because substr below throws when its start lies
    // past the end.
    ASSERT_EQ(got.size(), filler.size());
    EXPECT_EQ(got.substr(0, 1000), filler.substr(0, 1000));
    EXPECT_TRUE(got.substr(1000, 2 * kMiB) == range(3 * kMiB, 2 * kMiB));
    EXPECT_EQ(got.substr(1000 + 2 * kMiB), filler.substr(1000 + 2 * kMiB));
}

// A destination on the source itself is refused at any range, created anew or written into,
// and also past the source's end; the source stays as it was.
TEST_F(Backup, RefusesADestinationThatWouldDestroyItsSource) {
    struct Case {
        const char* what;
        std::vector<std::string> extra;
        int status;
        const char* record;
    };
    const Case cases[] = {
        {"overlapping ahead", {"--start", "1M", "--size", "2M", "--dest-start", "2M"}, 1,
         "is the source itself; the copy would overwrite the source"},
        {"overlapping behind", {"--start", "2M", "--size", "2M", "--dest-start", "1M"}, 1,
         "is the source itself; the copy would overwrite the source"},
        {"the source emptied", {"--start", "0", "--size", "1M", "--dest-start", "8M", "--new"}, 1,
         "is the source itself; creating it anew would destroy the source"},
        {"apart", {"--start", "0", "--size", "1M", "--dest-start", "15M"}, 1,
         "is the source itself; the copy would overwrite the source"},
        {"past the end", {"--start", "15M", "--size", "2M", "--dest-start", "0"}, 1,
         "start position or size error: 2097152 bytes from 15728640 reach past the end of"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = ReadFileBytes(image());
        std::vector<std::string> argv = {QuendraCli(), "backup", image(), "--to", image()};
        argv.insert(argv.end(), c.extra.begin(), c.extra.end());
        RunResult r = test::Run(argv);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(Has(r.err, c.record)) << r.err;
        EXPECT_FALSE(Has(r.err, "Create backup completed")) << r.err;
        EXPECT_TRUE(ReadFileBytes(image()) == before) << "a refused backup changed its source";
    }
}

// The image of another device an open analysis reads is never written, emptied or not.
TEST_F(Backup, NeverEmptiesTheSourceOfAnOpenAnalysis) {
    DeviceRecord analysed;
    analysed.kind = DeviceKind::ImageFile;
    analysed.path = analysed.displayName = image();
    DeviceRecord source = MakeMemoryDevice(std::vector<uint8_t>(kMiB, 1));
    BackupRequest request;
    request.size = kMiB;
    request.destinationName = image();
    request.newFile = 1;
    EXPECT_EQ(BackupRefusal(source, request, {&analysed}, false),
              "Create backup: the destination " + image() + " is read by an open analysis of " + image() +
                  "; creating it anew would destroy it");
    request.newFile = 0;
    EXPECT_EQ(BackupRefusal(source, request, {&analysed}, false),
              "Create backup: the destination " + image() + " is read by an open analysis of " + image() +
                  "; writing it would overwrite what is read");
}

// Sectors that fail to read become zeros in place; every other byte is copied, the failures
// are logged at their offsets and the closing record counts them. Stop ends after the chunk.
TEST_F(Backup, UnreadableSectorsBecomeZerosAndAreCounted) {
    auto bytes = std::make_shared<std::vector<uint8_t>>(m_bytes.begin(), m_bytes.end());
    auto faulty = std::make_shared<FaultSource>(std::make_shared<MemorySource>(bytes));
    faulty->failingSectors = {2048, 2049, 2050, 6000, 9000, 20000};  // a run of three, singles, one outside
    DeviceRecord device = MakeSourceDevice(faulty, bytes->size(), "faulty disk");
    BackupRequest request;
    request.sourceStart = kMiB;
    request.size = 4 * kMiB + 4096;
    request.sourceName = "faulty disk";
    request.destinationName = (m_dir / "copy.img").string();
    CapturingTarget log;
    ASSERT_TRUE(CreateBackup(&log, &log, device, request));
    std::string expected = range(kMiB, request.size);
    for (uint64_t s : faulty->failingSectors)
        if (s * 512 >= kMiB && s * 512 < kMiB + request.size) std::fill_n(expected.begin() + (s * 512 - kMiB), 512, '\0');
    const std::string got = ReadFileBytes(request.destinationName);
    ASSERT_EQ(got.size(), request.size);
    EXPECT_TRUE(got == expected) << "only the failing sectors may differ, as zeros";
    std::vector<std::string> failures, closing;
    for (const auto& r : log.records) {
        if (Has(r.text, "读取设备失败")) failures.push_back(r.text);
        if (Has(r.text, "could not be read")) closing.push_back(r.text);
    }
    EXPECT_EQ(failures, (std::vector<std::string>{"读取设备失败: faulty disk,1048576", "读取设备失败: faulty disk,3072000",
                                                  "读取设备失败: faulty disk,4608000"}));
    ASSERT_EQ(closing.size(), 1u);
    EXPECT_EQ(closing[0], "Create backup: 2560 bytes in 3 ranges could not be read and were written as zeros");
    EXPECT_EQ(log.ranges, (std::vector<uint32_t>{2}));
    EXPECT_EQ(log.positions, (std::vector<uint32_t>{0, 1}));

    // As a job the copy does not end as a clean one: the closing record counts the errors.
    request.destinationName = (m_dir / "job.img").string();
    BackupJob job(device, request);
    JobContext jc;
    jc.log = &log;
    log.records.clear();
    JobResult result = RunJob(job, jc);
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.errors, 4u);
    ASSERT_FALSE(log.records.empty());
    EXPECT_EQ(log.records.back().text, "Create backup completed with 4 errors");
    EXPECT_TRUE(ReadFileBytes(request.destinationName) == expected);

    // Stop during the first chunk: that chunk is written, nothing after it.
    struct Stopper : CapturingTarget {
        void progressPos(uint32_t p) override {
            CapturingTarget::progressPos(p);
            g_bCancel.store(1);
        }
    } stopper;
    request.destinationName = (m_dir / "stopped.img").string();
    request.newFile = 1;
    g_bCancel.store(0);
    EXPECT_TRUE(CreateBackup(&stopper, &stopper, device, request));
    g_bCancel.store(0);
    EXPECT_EQ(fs::file_size(request.destinationName), 2 * kMiB);
    EXPECT_EQ(stopper.positions, (std::vector<uint32_t>{0}));
}

TEST_F(Backup, AFullDestinationFailsTheBackup) {
    if (::geteuid() != 0) FAIL() << "needs root: mounts a 1 MiB tmpfs as the full destination";
    fs::path full = m_dir / "full";
    fs::create_directories(full);
    ASSERT_EQ(::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    // Declared after the mount succeeded, so a failed mount is never undone. As a local it runs
    // before the fixture's m_dir is destroyed, even when an assertion leaves the test early.
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{full};
    RunResult r = test::Run({QuendraCli(), "backup", image(), "--start", "0", "--size", "6M", "--to",
                       (full / "out.img").string(), "--new"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "error: Create backup: writing " + (full / "out.img").string() + " failed at"))
        << r.err;
    EXPECT_TRUE(Has(r.err, "No space left on device")) << r.err;
    EXPECT_FALSE(Has(r.err, "Create backup completed")) << r.err;
}

TEST_F(Backup, UsageErrorsAndAMissingSource) {
    const std::string q = QuendraCli();
    const std::string out = (m_dir / "o.img").string();
    // Each of these four calls has one fault: no --start, a size of zero, no --to, and a start
    // that is no number.
    EXPECT_EQ(test::Run({q, "backup", image(), "--size", "1M", "--to", out, "--new"}).status, 2);
    EXPECT_EQ(test::Run({q, "backup", image(), "--start", "0", "--size", "0", "--to", out, "--new"}).status, 2);
    EXPECT_EQ(test::Run({q, "backup", image(), "--start", "0", "--size", "1M", "--new"}).status, 2);
    EXPECT_EQ(test::Run({q, "backup", image(), "--start", "x", "--size", "1M", "--to", out}).status, 2);
    // The arguments are well formed here, but the destination's folder does not exist, so the
    // failure comes from opening the file and gives 1 instead of 2.
    RunResult r = test::Run({q, "backup", image(), "--start", "0", "--size", "1M", "--to", (m_dir / "none" / "o.img").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, "打开/创建设备失败:" + (m_dir / "none" / "o.img").string())) << r.err;
}

}  // namespace
}  // namespace quendra::test
