// Memory running out inside an operation ends it honestly: an error record, the partial result
// kept, never an abort, never a "completed" that hides it, and no saved file at a size it does
// not have. The failure is forced where an engine allocates for what the disk claims: a source
// that throws std::bad_alloc from chosen reads, as an allocation in the engine's read path would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <new>

#include "core/Job.h"
#include "devices/Device.h"
#include "devices/PartitionTable.h"
#include "fs/AnalyseJob.h"
#include "fs/EntryRef.h"
#include "fs/SaveJob.h"
#include "fs/ExtImage.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fsys = std::filesystem;

class ThrowingSource final : public ByteSource {
public:
    explicit ThrowingSource(int fd) : m_file(fd) {}
    ReadResult read(void* buffer, uint32_t length, uint64_t position) override {
        ++reads;
        if (throwAfter != UINT64_MAX && reads > throwAfter) throw std::bad_alloc();
        if (position < throwTo && position + length > throwFrom) throw std::bad_alloc();
        return m_file.read(buffer, length, position);
    }
    uint64_t reads = 0;
    uint64_t throwAfter = UINT64_MAX;        // every read after this many throws
    uint64_t throwFrom = 0, throwTo = 0;     // reads touching [from, to) throw

private:
    FileSource m_file;
};

struct OutOfMemory : ::testing::Test {
    void SetUp() override {
        fsys::create_directories(tmp / "src/d");
        WriteFileBytes(tmp / "src/a.txt", "first\n");
        WriteRandom(tmp / "src/big.bin", 3 << 20, 5);
        WriteFileBytes(tmp / "src/z.txt", "last\n");
        WriteFileBytes(tmp / "src/d/c.txt", "deep\n");
        image = tmp / "e.img";
        ASSERT_TRUE(MakeExtImage(image, tmp / "src", {"-t", "ext4", "-b", "4096"}, 16384));
        fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        source = std::make_shared<ThrowingSource>(fd);
        device = MakeSourceDevice(source, fsys::file_size(image), "e.img");
        DeviceHandle handle(&device);
        ASSERT_TRUE(OpenDevice(handle));
        DeviceList list;
        DetectPartitions(device, list, handle);
        CloseDevice(handle);
        ASSERT_EQ(device.partitions.size(), 1u);
        ctx.device = &device;
        ctx.partition = &device.partitions[0];
    }
    void TearDown() override {
        if (fd >= 0) ::close(fd);
    }
    JobResult Analyse() {
        AnalyseJob job(ctx, device, device.partitions[0]);
        return RunCommandJob(job, log);
    }
    bool Logged(const std::string& part) const {
        for (const auto& r : log.records)
            if (r.level == 3 && r.text.find(part) != std::string::npos) return true;
        return false;
    }

    TempDir tmp;
    fsys::path image;
    int fd = -1;
    std::shared_ptr<ThrowingSource> source;
    DeviceRecord device;
    AnalysisContext ctx;
    LogRecorder log;
};

TEST_F(OutOfMemory, TheAnalysisKeepsWhatItFoundAndSaysSo) {
    source->reads = 0;
    ASSERT_TRUE(Analyse().succeeded());
    const uint64_t whole = source->reads;
    const size_t entries = ctx.extTree.size();
    ASSERT_GT(whole, 2u);

    // Memory runs out on the analysis's last read: what the reads before gave is still there.
    log.records.clear();
    source->reads = 0;
    source->throwAfter = whole - 1;
    JobResult r = Analyse();
    EXPECT_FALSE(r.succeeded());
    EXPECT_TRUE(Logged("out of memory")) << (log.records.empty() ? "" : log.records.back().text);
    EXPECT_GT(ctx.extTree.size(), 0u);
    EXPECT_LE(ctx.extTree.size(), entries);
}

TEST_F(OutOfMemory, ASaveGoesOnAndTheFileThatFailedIsNotLeftWhole) {
    ASSERT_TRUE(Analyse().succeeded());
    EntryRef a = FindEntryByPath(ctx, FsKind::Ext, "Root/a.txt");
    EntryRef big = FindEntryByPath(ctx, FsKind::Ext, "Root/big.bin");
    EntryRef z = FindEntryByPath(ctx, FsKind::Ext, "Root/z.txt");
    ASSERT_FALSE(IsNull(a) || IsNull(big) || IsNull(z));
    const ExtEntry& e = *std::get<ExtEntry*>(big);
    ASSERT_FALSE(e.extents.empty());
    const uint64_t block = device.partitions[0].blockSize;
    source->throwFrom = device.partitions[0].start + e.extents[0].physicalBlock * block;
    source->throwTo = source->throwFrom + (3 << 20);

    const fsys::path out = tmp / "out";
    fsys::create_directories(out);
    log.records.clear();
    SaveJobRequest request;
    request.entries = {a, big, z};
    request.destination = out.string();
    SaveJob job(ctx, device, device.partitions[0], std::move(request));
    JobResult r = RunCommandJob(job, log);
    EXPECT_FALSE(r.succeeded());
    EXPECT_EQ(ReadFileBytes(out / "a.txt"), "first\n");
    EXPECT_EQ(ReadFileBytes(out / "z.txt"), "last\n");
    EXPECT_FALSE(fsys::exists(out / "big.bin"));
    EXPECT_TRUE(Logged("big.bin (Cannot allocate memory); removed"));
    ASSERT_FALSE(log.records.empty());
    const std::string closing = log.records.back().text;
    EXPECT_EQ(closing.rfind("Save file: " + device.partitions[0].name + " completed with 1 errors", 0), 0u) << closing;
    EXPECT_NE(closing.find("removed: " + (out / "big.bin").string()), std::string::npos) << closing;
}

}  // namespace
}  // namespace quendra::test
