// Saving and the Ext content reader over hand-built entries on a small image whose blocks
// each carry their own byte pattern, so a block landing at the wrong offset shows.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <set>

#include "fs/Content.h"
#include "fs/Filter.h"
#include "fs/MemorySink.h"
#include "fs/Save.h"
#include "fs/SaveJob.h"
#include "support/TestSupport.h"

namespace quendra {
namespace {

namespace fsys = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;

// These three values fix the layout of the test image: block b starts at byte 4096 + b * 1024, and
// blocks 0 to 95 exist, so any number from 96 on makes a read fail. With 1024-byte blocks a
// pointer block holds 256 four-byte numbers.
constexpr uint32_t kBlock = 1024;
constexpr uint64_t kPartStart = 4096;  // the partition does not start at byte 0
constexpr uint32_t kImageBlocks = 96;

// Two blocks of the image differ at every offset: 251 is prime and the block numbers are less than
// 251 apart, so block * 13 never gives the same remainder twice. Block 0 starts 1, 8, 15 and block
// 5 starts 66, 73, 80.
std::string BlockBytes(uint64_t block) {
    std::string b(kBlock, '\0');
    for (uint32_t i = 0; i < kBlock; ++i) b[i] = static_cast<char>((block * 13 + i * 7 + 1) % 251);
    return b;
}

// Keeps the log records in order and drops progress. has() wants level, title and text to match
// exactly, so a changed message text fails the tests that look for it.
struct CapturingTarget final : ReportTarget {
    std::vector<LogRecord> records;
    void logRecord(const LogRecord& r) override { records.push_back(r); }
    void progressRange(uint32_t) override {}
    void progressPos(uint32_t) override {}
    bool has(uint8_t level, const std::string& title, const std::string& text) const {
        for (const auto& r : records)
            if (r.level == level && r.title == title && r.text == text) return true;
        return false;
    }
};

// Gives each test a fresh image, an open handle and a context wired to both. ctx points at the
// fixture's own device, partition and log, so a test can change partition.fileSystem or
// device.path and the code under test sees it. dir is declared first and so destroyed last, after
// everything that uses its files.
class SaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        image = (dir / "disk.img").string();
        // The bytes before the partition are 0xEE rather than zero, so a read that forgets the
        // partition start cannot pass for a hole.
        std::string bytes(kPartStart, '\xEE');
        for (uint32_t b = 0; b < kImageBlocks; ++b) bytes += BlockBytes(b);
        test::WriteFileBytes(image, bytes);
        device.kind = DeviceKind::ImageFile;
        device.path = image;
        device.displayName = "disk.img";
        device.sectorSize = 512;
        partition.fileSystem = "Ext4";
        partition.start = kPartStart;
        partition.blockSize = kBlock;
        partition.sectorSize = 512;
        ctx.device = &device;
        ctx.partition = &partition;
        ctx.log = &log;
        out = dir / "out";
        fsys::create_directory(out);
        handle = DeviceHandle(&device);
        ASSERT_TRUE(OpenDevice(handle));
    }
    void TearDown() override {
        CloseDevice(handle);
        // g_bCancel is global; left set by a cancel test, it would stop the saves of the next one.
        g_bCancel = 0;
    }

    // Writes raw bytes over block b of the partition (pointer blocks, extent nodes).
    void PutBlock(uint64_t b, const std::string& bytes) {
        std::string img = ReadFileBytes(image);
        // Overwrites just bytes.size() bytes, and the rest of the block keeps its pattern. Pointer
        // blocks must therefore be padded with zeros by the caller, while extent nodes are bounded
        // by their entry count.
        img.replace(kPartStart + b * kBlock, bytes.size(), bytes);
        test::WriteFileBytes(image, img);
    }

    // Runs the content reader into memory and returns what the sink holds. The sink is made for
    // e.size bytes, so parts nobody writes show up as zeros and the length can be compared as
    // well.
    std::string Content(const ExtEntry& e) {
        MemorySink sink(e.size);
        ContentContext cc;
        cc.device = &handle;
        cc.analysis = &ctx;
        cc.log = &log;
        WriteExtContent(cc, e, sink);
        return std::string(sink.bytes().begin(), sink.bytes().end());
    }

    // Progress, outcome and keepPartial stay at their defaults; tests that need them set them on
    // the returned request.
    SaveRequest Request(SaveOptions options = 0) {
        SaveRequest rq;
        rq.device = &handle;
        rq.analysis = &ctx;
        rq.options = options;
        rq.destination = out.string();
        return rq;
    }

    TempDir dir;
    std::string image;
    DeviceRecord device;
    PartitionRecord partition;
    CapturingTarget log;
    AnalysisContext ctx;
    DeviceHandle handle;
    fsys::path out;
};

std::string Zeros(size_t n) { return std::string(n, '\0'); }

// Ext stores its numbers in little-endian order: U32(5) gives 05 00 00 00. U16 takes the first two
// of these bytes, the low half.
std::string U32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}
std::string U16(uint16_t v) { return U32(v).substr(0, 2); }

// The 12-byte header of an ext4 extent node: magic, entries in use, capacity, depth and
// generation. Depth 0 marks a leaf, a higher one an index node.
std::string NodeHeader(uint16_t entries, uint16_t depth) {
    return U16(0xF30A) + U16(entries) + U16(340) + U16(depth) + U32(0);
}
// A leaf entry stores the high 16 bits of the physical block before the low 32. An index entry has
// them the other way round, so the two builders cannot share code.
std::string LeafEntry(uint32_t logical, uint16_t length, uint64_t physical) {
    return U32(logical) + U16(length) + U16(static_cast<uint16_t>(physical >> 32)) + U32(static_cast<uint32_t>(physical));
}
std::string IndexEntry(uint32_t logical, uint64_t child) {
    return U32(logical) + U32(static_cast<uint32_t>(child)) + U16(static_cast<uint16_t>(child >> 32)) + U16(0);
}

TEST_F(SaveTest, BlockMapKeepsHolesInPlace) {
    ExtEntry first0;
    first0.kind = 4;
    first0.size = 10000;
    EXPECT_EQ(Content(first0), Zeros(10000));  // first direct block 0: all zeros

    ExtEntry e;
    // direct[0] and direct[2] stay 0 and are holes. Unlike in the first entry, later pointers are
    // set, so a zero first pointer must not end the file; the last block is cut to 100 bytes.
    e.kind = 4;
    e.direct[1] = 5;
    e.direct[3] = 7;
    e.size = 3 * kBlock + 100;
    EXPECT_EQ(Content(e), Zeros(kBlock) + BlockBytes(5) + Zeros(kBlock) + BlockBytes(7).substr(0, 100));
}

TEST_F(SaveTest, BlockMapFollowsSingleAndDoubleIndirectBlocks) {
    // 12 direct, 256 through the single indirect block, 20 through the double: logical block n
    // maps to physical 40 + n % 50, so every neighbouring pair is contiguous except at wraps.
    auto phys = [](uint64_t n) { return static_cast<uint32_t>(40 + n % 50); };
    ExtEntry e;
    e.kind = 4;
    for (uint32_t i = 0; i < 12; ++i) e.direct[i] = phys(i);
    std::string single;
    for (uint32_t i = 0; i < 256; ++i) single += U32(phys(12 + i));
    PutBlock(30, single);
    e.singleIndirect = 30;
    // Double: first pointer block holds 20 pointers, the rest of it zero (a hole).
    std::string inner;
    // The double indirect range starts at logical 12 + 256 = 268, so i == 3 makes logical block
    // 271 a hole, which the expected bytes below repeat.
    for (uint32_t i = 0; i < 20; ++i) inner += U32(i == 3 ? 0 : phys(268 + i));
    PutBlock(31, inner + Zeros(kBlock - inner.size()));
    PutBlock(32, U32(31) + Zeros(kBlock - 4));
    e.doubleIndirect = 32;
    e.size = uint64_t{288} * kBlock;
    std::string expected;
    for (uint64_t n = 0; n < 288; ++n) expected += n == 271 ? Zeros(kBlock) : BlockBytes(phys(n));
    EXPECT_EQ(Content(e), expected);
}

TEST_F(SaveTest, ExtentsLandAtTheirLogicalBlocksAndUnwrittenReadsAsZeros) {
    ExtEntry e;
    e.kind = 4;
    e.usesExtents = 1;
    e.extentForm = 5;
    // Each extent is logical block, physical block, length, given out of order on purpose of the
    // check: placement must follow the logical number. A length above 32768 marks an unwritten
    // extent, here of 2 blocks, so blocks 5 and 6 read as zeros although block 30 holds data.
    // Together with the hole at 4 that makes the three zero blocks at the end.
    e.extents = {{2, 10, 2}, {0, 20, 1}, {5, 30, 32768 + 2}};
    e.size = 7 * kBlock;
    EXPECT_EQ(Content(e), BlockBytes(20) + Zeros(kBlock) + BlockBytes(10) + BlockBytes(11) + Zeros(3 * kBlock));
}

TEST_F(SaveTest, ExtentIndexNodesOnDiskWithLoopsAndBadCounts) {
    // Index (block 50) -> itself (loop) and leaf (block 51); a node claiming too many entries
    // (block 52) is skipped.
    PutBlock(50, NodeHeader(3, 1) + IndexEntry(0, 50) + IndexEntry(0, 51) + IndexEntry(9, 52));
    PutBlock(51, NodeHeader(2, 0) + LeafEntry(0, 2, 60) + LeafEntry(3, 1, 70));
    // A 1024-byte block has room for (1024 - 12) / 12 = 84 entries, so 85 is one too many although
    // the header's own capacity field says 340. If the node were used, its entry would put block
    // 80 at logical 1, where block 61 is expected.
    PutBlock(52, NodeHeader(85, 0) + LeafEntry(1, 1, 80));
    ExtEntry e;
    e.kind = 4;
    e.usesExtents = 1;
    e.extentForm = 6;
    // In form 6 the physical number is that of a node to read, not of file data.
    e.extents = {{0, 50, 1}};
    e.size = 4 * kBlock;
    EXPECT_EQ(Content(e), BlockBytes(60) + BlockBytes(61) + Zeros(kBlock) + BlockBytes(70));
}

TEST_F(SaveTest, FailedReadsAreLoggedAndZeroFilledInPlace) {
    ExtEntry e;
    e.kind = 4;
    e.usesExtents = 1;
    e.extentForm = 5;
    e.extents = {{0, 5000, 1}, {1, 6, 1}};  // block 5000 lies beyond the image
    e.size = 2 * kBlock;
    EXPECT_EQ(Content(e), Zeros(kBlock) + BlockBytes(6));
    EXPECT_TRUE(log.has(3, "error", "读取设备失败: disk.img," + std::to_string(kPartStart + 5000ull * kBlock) +
                                           " (end of device)"));

    ExtEntry m;  // the same through a block map: the readable neighbour still lands
    m.kind = 4;
    // Blocks 95 and 96 are neighbours on disk, the last one inside the image and the first one
    // past it. A reader that joins them into one read must still deliver the good half.
    m.direct[0] = kImageBlocks - 1;
    m.direct[1] = kImageBlocks;
    m.size = 2 * kBlock;
    EXPECT_EQ(Content(m), BlockBytes(kImageBlocks - 1) + Zeros(kBlock));
}

TEST_F(SaveTest, SavesFoldersFilesSizesAndTimes) {
    // Deleted kinds (1 and 2) are saved just like the normal ones (3 and 4). The children are
    // plain pointers to these locals, which must outlive the save.
    ExtEntry root, sub, a, big, hidden;
    root.kind = 3;
    root.name = "Root";
    sub.kind = 1;
    sub.name = "sub";
    sub.mtime = 1600000000;
    a.kind = 2;
    a.name = "a.txt";
    a.direct[0] = 9;
    a.size = 10;  // content is cut to the size
    a.mtime = 1500000000;
    big.kind = 4;
    big.name = "big";
    big.direct[0] = 9;
    big.size = 3000;  // extended with zeros
    hidden.kind = 4;
    hidden.name = "hidden";
    hidden.filterMark = 7;  // not selected by the current generation
    root.children = {&sub, &hidden};
    sub.children = {&a, &big};
    SaveEntry(Request(), &root);
    EXPECT_EQ(ReadFileBytes(out / "Root/sub/a.txt"), BlockBytes(9).substr(0, 10));
    EXPECT_EQ(ReadFileBytes(out / "Root/sub/big"), BlockBytes(9) + Zeros(3000 - kBlock));
    EXPECT_FALSE(fsys::exists(out / "Root/hidden"));
    struct stat st {};
    ASSERT_EQ(::stat((out / "Root/sub/a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1500000000);
    // Creating files in a folder changes its time, so this value holds only if the folder's time
    // is set after its content is written.
    ASSERT_EQ(::stat((out / "Root/sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1600000000);
    EXPECT_TRUE(log.records.empty());
}

TEST_F(SaveTest, SameNameIsNumberedOrSkipped) {
    ExtEntry a;
    a.kind = 4;
    a.name = "a.txt";
    a.size = 1;
    ExtEntry plain = a;
    plain.name = "README";
    for (int i = 0; i < 3; ++i) {
        SaveEntry(Request(), &a);
        SaveEntry(Request(), &plain);
    }
    EXPECT_TRUE(fsys::exists(out / "a.txt"));
    EXPECT_TRUE(fsys::exists(out / "a#0.txt"));
    EXPECT_TRUE(fsys::exists(out / "a#1.txt"));
    EXPECT_TRUE(fsys::exists(out / "README#1"));
    EXPECT_TRUE(log.records.empty());

    // A skip the operator asked for is reported as such, not as a failure.
    SaveOutcome outcome;
    SaveRequest rq = Request(kSkipSameName);
    rq.outcome = &outcome;
    SaveEntry(rq, &a);
    EXPECT_FALSE(fsys::exists(out / "a#2.txt"));
    EXPECT_TRUE(log.has(0, "Save File", "Skip file: " + (out / "a.txt").string() + " already exists"));
    EXPECT_EQ(outcome.skipped, 1u);
    EXPECT_EQ(outcome.errors, 0u);
    EXPECT_EQ(SaveClosingText("P0", outcome, false), "Save file: P0 completed");
    // A folder whose name a file holds already is numbered, with all it holds; a folder of the
    // same name is saved into.
    ExtEntry folder, inside;
    folder.kind = 1;
    folder.name = "README";
    inside.kind = 4;
    inside.name = "inside";
    inside.size = 1;
    folder.children = {&inside};
    SaveEntry(Request(), &folder);
    SaveEntry(Request(), &folder);
    EXPECT_TRUE(fsys::is_regular_file(out / "README"));
    EXPECT_TRUE(fsys::is_regular_file(out / "README#2/inside"));
    EXPECT_TRUE(fsys::is_regular_file(out / "README#2/inside#0"));
    for (const auto& r : log.records) EXPECT_NE(r.title, "error") << r.text;
    EXPECT_EQ(NumberedName(".bashrc", 0), "#0.bashrc");
    EXPECT_EQ(NumberedName("x.tar.gz", 4), "x.tar#4.gz");
}

TEST_F(SaveTest, DamagedNamesNeverLeaveTheFolder) {
    struct Case {
        std::string name;
        SaveOptions options;
        std::string created;  // "" when the entry must be refused
    };
    const Case cases[] = {
        // A Linux destination stores every name but those with "/" (and NUL) as it is; repair
        // asked for makes every name one the Windows family can store.
        {"x:y", 0, "x#y"},
        {"x:y", kKeepDamagedNames, "x:y"},
        {"../escape", 0, "..#escape"},
        {"../escape", kKeepDamagedNames, ""},
        {"..", 0, ""},
        {".", kKeepDamagedNames, ""},
        {"a\\b", kKeepDamagedNames, "a\\b"},
        {"a\\b", 0, "a#b"},
        {"q?*<>|\"", 0, "q######"},
        {"q?*<>|\"", kKeepDamagedNames, "q?*<>|\""},
        {"dots..", 0, "dots##"},
    };
    for (const Case& c : cases) {
        for (uint8_t kind : {uint8_t{4}, uint8_t{3}}) {
            SCOPED_TRACE(c.name + (kind == 3 ? " (folder)" : " (file)"));
            log.records.clear();
            fsys::remove_all(out);
            fsys::create_directory(out);
            ExtEntry e;
            e.kind = kind;
            e.name = c.name;
            e.size = 1;
            SaveEntry(Request(c.options), &e);
            std::vector<std::string> made;
            for (const auto& entry : fsys::directory_iterator(out)) made.push_back(entry.path().filename());
            EXPECT_EQ(made, c.created.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.created});
            if (c.created.empty()) {
                EXPECT_TRUE(log.has(3, "error", "打开/创建设备失败:" + out.string() + "/" + c.name));
            } else if (c.created != c.name) {
                EXPECT_TRUE(log.has(2, "warning",
                                    "Name repaired, saved as: " + (out / c.created).string() + " (" + c.name + ")"));
            }
            EXPECT_FALSE(fsys::exists(dir / "escape"));
        }
    }
}

// A stopped file is never left at its full size: it is removed, or kept with the bytes really
// written under a name that says it is partial; the closing record names it.
TEST_F(SaveTest, CancelRemovesOrKeepsTheInterruptedFile) {
    // Asks for the stop from inside the save, after its first progress step, so the file is caught
    // with one block written and three to go.
    struct CancelOnStep final : SaveProgress {
        int steps = 0;
        void range(uint32_t) override {}
        void step() override {
            ++steps;
            g_bCancel = 1;
        }
    };
    ExtEntry root, first, second;
    root.kind = 3;
    root.name = "Root";
    first.kind = 4;
    first.name = "first.bin";
    for (uint32_t i = 0; i < 4; ++i) first.direct[i] = 10 + i * 2;  // not contiguous: one step per block
    first.size = 4 * kBlock;
    second = first;
    second.name = "second";
    root.children = {&first, &second};
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "--keep-partial" : "default");
        fsys::remove_all(out);
        fsys::create_directory(out);
        g_bCancel = 0;
        // Both counters are global; without the reset the second round would start cancelled and
        // add to the bytes of the first.
        g_savedBytes = 0;
        CancelOnStep progress;
        SaveOutcome outcome;
        SaveRequest rq = Request();
        rq.progress = &progress;
        rq.keepPartial = keep;
        rq.outcome = &outcome;
        SaveEntry(rq, &root);
        // One step means that the stop is noticed before the next block, and also that the second
        // file is not begun.
        EXPECT_EQ(progress.steps, 1);
        EXPECT_EQ(g_savedBytes.load(), kBlock);
        EXPECT_FALSE(fsys::exists(out / "Root/first.bin"));
        EXPECT_FALSE(fsys::exists(out / "Root/second"));
        ASSERT_EQ(outcome.incomplete.size(), 1u);
        // The outcome carries the intended path in both modes; the .partial name appears in the
        // closing text.
        EXPECT_EQ(outcome.incomplete[0].path, (out / "Root/first.bin").string());
        EXPECT_EQ(outcome.incomplete[0].written, kBlock);
        EXPECT_FALSE(outcome.incomplete[0].failed);
        const std::string text = SaveClosingText("P0", outcome, true);
        if (keep) {
            EXPECT_EQ(ReadFileBytes(out / "Root/first.bin.partial"), BlockBytes(10));
            EXPECT_EQ(text, "Save file: P0 is canceled; not saved whole, kept: " + (out / "Root/first.bin.partial").string() +
                                " (1024 bytes)");
        } else {
            // The folder itself was created before the stop and stays, but it must be empty.
            EXPECT_EQ(std::distance(fsys::directory_iterator(out / "Root"), fsys::directory_iterator()), 0);
            EXPECT_EQ(text, "Save file: P0 is canceled; not saved whole, removed: " + (out / "Root/first.bin").string());
        }
    }
    // A second stopped copy never replaces the first partial file.
    g_bCancel = 0;
    CancelOnStep progress;
    SaveRequest rq = Request();
    rq.progress = &progress;
    rq.keepPartial = true;
    // The loop ended with keep set and out is not cleared, so first.bin.partial still exists. Its
    // last dot is the one before partial, which puts the number there: first.bin#0.partial.
    SaveEntry(rq, &root);
    EXPECT_EQ(ReadFileBytes(out / "Root/first.bin#0.partial"), BlockBytes(10));
    EXPECT_EQ(ReadFileBytes(out / "Root/first.bin.partial"), BlockBytes(10));
}

// The window's save runs as a job: its closing record says how the save went, never
// "completed" after a stop, and counts the errors otherwise.
TEST_F(SaveTest, SaveJobClosesWithTheCancelRecordOrTheErrorCount) {
    partition.name = "P0";
    struct CancelOnStep final : SaveProgress {
        void range(uint32_t) override {}
        void step() override { g_bCancel = 1; }
    } stopper;
    struct Quiet final : SaveProgress {
        void range(uint32_t) override {}
        void step() override {}
    } quiet;
    ExtEntry file;
    file.kind = 4;
    file.name = "f.bin";
    for (uint32_t i = 0; i < 3; ++i) file.direct[i] = 10 + i * 2;
    file.size = 3 * kBlock;
    ExtEntry lost = file;
    lost.name = "lost.bin";
    // Only the middle of the three blocks is unreadable, so the job has to carry on past the error
    // and count it once.
    lost.direct[1] = kImageBlocks + 50;  // beyond the image: the read fails
    struct Case {
        const char* name;
        ExtEntry* entry;
        SaveProgress* progress;
        std::string closing;
        bool cancelled;
    };
    const Case cases[] = {
        {"stopped", &file, &stopper, "Save file: P0 is canceled; not saved whole, removed: " + (out / "f.bin").string(),
         true},
        {"unread block", &lost, &quiet, "Save file: P0 completed with 1 errors", false},
        {"clean", &file, &quiet, "Save file: P0 completed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.records.clear();
        g_bCancel = 0;
        SaveJobRequest request;
        request.entries = {c.entry};
        request.destination = out.string();
        request.progress = c.progress;
        // The job gets the device record rather than the fixture's open handle, and it reports
        // through the log in the JobContext.
        SaveJob job(ctx, device, partition, std::move(request));
        JobContext jc;
        jc.log = &log;
        JobResult result = RunJob(job, jc);
        ASSERT_FALSE(log.records.empty());
        EXPECT_EQ(log.records.back().title, "Save File");
        EXPECT_EQ(log.records.back().text, c.closing);
        EXPECT_EQ(result.cancelled, c.cancelled);
        // An unread block lets the job run to its end but not succeed, so "completed" in the
        // closing text is no sign of success by itself.
        EXPECT_EQ(result.succeeded(), std::string(c.name) == "clean");
        if (c.cancelled) {
            for (const auto& r : log.records) EXPECT_EQ(r.text.find("completed"), std::string::npos) << r.text;
        }
    }
}

// Folders are saved on several threads. Two entries saved into one folder still number their
// names as one thread would (the first keeps the name, at every depth), and the errors of every
// thread are counted.
TEST_F(SaveTest, FoldersSavedSideBySideNumberAndCountAsOneThread) {
    std::deque<ExtEntry> store;
    auto make = [&](uint8_t kind, std::string name, uint32_t block) -> ExtEntry& {
        ExtEntry& e = store.emplace_back();
        e.kind = kind;
        e.name = std::move(name);
        if (kind == 4) {
            e.direct[0] = block;
            e.size = kBlock;
            e.mtime = 1500000000 + block;
        }
        return e;
    };
    ExtEntry& root = make(3, "Root", 0);
    for (uint32_t copy = 0; copy < 2; ++copy) {
        ExtEntry& d = make(1, "d", 0);
        ExtEntry& s = make(1, "s", 0);
        for (uint32_t k = 0; k < 16; ++k) d.children.push_back(&make(4, "p" + std::to_string(k), 20 + copy * 30 + k));
        d.children.push_back(&make(4, "a.txt", 5 + copy));
        d.children.push_back(&s);
        s.children = {&make(4, "b.txt", 7 + copy)};
        root.children.push_back(&d);
    }
    constexpr uint32_t kFolders = 24, kFiles = 6;
    for (uint32_t f = 0; f < kFolders; ++f) {
        ExtEntry& folder = make(1, "f" + std::to_string(f), 0);
        for (uint32_t i = 0; i < kFiles; ++i)
            // The last file of each folder lies beyond the image: an unread block, zeros.
            folder.children.push_back(&make(4, "x" + std::to_string(i), i + 1 < kFiles ? 10 + (f + i) % 80 : 5000));
        root.children.push_back(&folder);
    }
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        fsys::remove_all(out);
        fsys::create_directory(out);
        log.records.clear();
        SaveOutcome outcome;
        SaveRequest rq = Request();
        rq.writers = 8;
        rq.outcome = &outcome;
        SaveEntry(rq, &root);
        EXPECT_EQ(ReadFileBytes(out / "Root/d/a.txt"), BlockBytes(5));
        EXPECT_EQ(ReadFileBytes(out / "Root/d/a#0.txt"), BlockBytes(6));
        EXPECT_EQ(ReadFileBytes(out / "Root/d/s/b.txt"), BlockBytes(7));
        EXPECT_EQ(ReadFileBytes(out / "Root/d/s/b#0.txt"), BlockBytes(8));
        for (uint32_t k = 0; k < 16; ++k) {
            EXPECT_EQ(ReadFileBytes(out / ("Root/d/p" + std::to_string(k))), BlockBytes(20 + k));
            EXPECT_EQ(ReadFileBytes(out / ("Root/d/p" + std::to_string(k) + "#0")), BlockBytes(50 + k));
        }
        for (uint32_t f = 0; f < kFolders; ++f)
            for (uint32_t i = 0; i < kFiles; ++i) {
                fsys::path file = out / ("Root/f" + std::to_string(f)) / ("x" + std::to_string(i));
                EXPECT_EQ(ReadFileBytes(file), i + 1 < kFiles ? BlockBytes(10 + (f + i) % 80) : Zeros(kBlock)) << file;
            }
        EXPECT_EQ(outcome.saved, 4 + 32 + kFolders * kFiles);
        EXPECT_EQ(outcome.errors, kFolders);
        // Each failed read, and after it the file it damaged, named by its own thread.
        ASSERT_EQ(log.records.size(), 2 * kFolders);
        std::set<std::string> damaged;
        for (const LogRecord& r : log.records)
            if (r.level == 2) damaged.insert(r.text);
        for (uint32_t f = 0; f < kFolders; ++f)
            EXPECT_EQ(damaged.count("Damaged content: " + (out / ("Root/f" + std::to_string(f)) / "x5").string() +
                                    " (1 failed reads above; those bytes are zeros)"),
                      1u);
        EXPECT_EQ(SaveClosingText("P0", outcome, false), "Save file: P0 completed with 24 errors");
    }
}

// A deleted file whose blocks all read as zeros (the device discarded them) holds nothing that
// was recovered: the log says so by its name and the closing record counts it. Live files,
// empty ones and those already reported as reused are not flagged.
TEST_F(SaveTest, DeletedFilesThatReadAsZerosAreFlaggedAsHoldingNoData) {
    PutBlock(30, Zeros(kBlock));
    PutBlock(31, Zeros(kBlock));
    struct Case {
        const char* name;
        uint8_t kind;
        uint32_t block0, block1;  // 0: a hole
        uint64_t size;
        uint8_t notes;
        bool flagged;
    };
    const Case cases[] = {
        {"deleted, discarded blocks", 2, 30, 31, 2 * kBlock, 0, true},
        {"deleted, no blocks left", 2, 0, 0, kBlock + 10, kNoteSizeFromExtents, true},
        {"deleted, one block with data", 2, 30, 12, 2 * kBlock, 0, false},
        {"live, all zeros", 4, 30, 31, 2 * kBlock, 0, false},
        {"deleted, empty", 2, 0, 0, 0, 0, false},
        {"deleted, blocks reused", 2, 30, 31, 2 * kBlock, kNoteBlocksReused, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fsys::remove_all(out);
        fsys::create_directory(out);
        log.records.clear();
        ExtEntry e;
        e.kind = c.kind;
        e.name = "f.bin";
        e.direct[0] = c.block0;
        e.direct[1] = c.block1;
        e.size = c.size;
        e.recoveryNotes = c.notes;
        SaveOutcome outcome;
        SaveRequest rq = Request();
        rq.outcome = &outcome;
        SaveEntry(rq, &e);
        EXPECT_EQ(outcome.saved, 1u);
        EXPECT_EQ(outcome.errors, 0u);
        EXPECT_EQ(fsys::file_size(out / "f.bin"), c.size);
        std::string flagged;
        for (const LogRecord& r : log.records)
            if (r.text.rfind("No recovered data: ", 0) == 0) flagged = r.text;
        EXPECT_EQ(outcome.noData, c.flagged ? 1u : 0u);
        if (c.flagged) {
            EXPECT_EQ(flagged, "No recovered data: " + (out / "f.bin").string() + " (" +
                                   DeletedNote(0, c.notes | kNoteReadAsZeros) + ")");
            EXPECT_EQ(SaveClosingText("P0", outcome, false),
                      "Save file: P0 completed; 1 files hold no recovered data (read as zeros)");
        } else {
            EXPECT_EQ(flagged, "");
            EXPECT_EQ(SaveClosingText("P0", outcome, false), "Save file: P0 completed");
        }
    }
}

// The window may wait for its own thread on every progress call: a file's range is sent only
// when it changes the bar (another count, or steps since the last one).
TEST_F(SaveTest, ARangeThatChangesNothingIsNotSentAgain) {
    struct Calls final : SaveProgress {
        std::string seen;
        void range(uint32_t count) override { seen += "r" + std::to_string(count) + " "; }
        void step() override { seen += "s "; }
    } calls;
    ExtEntry root;
    root.kind = 3;
    root.name = "Root";
    std::deque<ExtEntry> files;
    // Block-map files: a step per full block, a range of size / block size.
    for (uint64_t size : {kBlock, 10u, 20u, 30u, kBlock, kBlock}) {
        ExtEntry& e = files.emplace_back();
        e.kind = 4;
        e.name = "f" + std::to_string(files.size());
        e.direct[0] = 9;
        e.size = size;
        root.children.push_back(&e);
    }
    SaveRequest rq = Request();
    rq.progress = &calls;
    SaveEntry(rq, &root);
    EXPECT_EQ(calls.seen, "r1 s r0 r1 s r1 s ");
    EXPECT_EQ(ReadFileBytes(out / "Root/f4"), BlockBytes(9).substr(0, 30));
}

TEST_F(SaveTest, ReiserFirstItemsGiveOneFileEachAndCarvedFilesCopyTheirRange) {
    partition.fileSystem = "ReiserFs";
    ReiserEntry r;
    r.kind = 4;
    r.name = "old.doc";
    r.size = 5;
    // An item at offset 1 begins a file, so the two of them give old.doc and old#0.doc. The item
    // at 4097 continues one and must not produce a third.
    for (uint64_t offset : {1, 1, 4097}) {
        ReiserDataItem item;
        item.fileOffset = offset;
        r.dataItems.insert(item);
    }
    SaveEntry(Request(), &r);
    EXPECT_EQ(fsys::file_size(out / "old.doc"), 5u);
    EXPECT_EQ(fsys::file_size(out / "old#0.doc"), 5u);
    EXPECT_FALSE(fsys::exists(out / "old#1.doc"));

    ExtEntry wrongTree;  // an Ext entry on a ReiserFS partition saves nothing
    wrongTree.kind = 4;
    wrongTree.name = "ext";
    SaveEntry(Request(), &wrongTree);
    EXPECT_FALSE(fsys::exists(out / "ext"));

    // The partition's file system name decides which entry type the save works on, so it has to be
    // switched before each kind of tree.
    partition.fileSystem = "FILETYPE";
    CarvedEntry folder;
    folder.flags = 3;
    folder.name = "JPG0";
    CarvedEntry& jpg = folder.children.emplace_back();
    jpg.flags = 4;
    jpg.name = "0.JPG";
    jpg.start = kPartStart + 3 * kBlock + 100;  // carved offsets are device offsets
    jpg.size = 1500;
    SaveEntry(Request(), &folder);
    // The range starts 100 bytes into block 3: 924 bytes come from there and the other 576 from
    // block 4. Adding the partition start a second time would shift it by four blocks.
    EXPECT_EQ(ReadFileBytes(out / "JPG0/0.JPG"), (BlockBytes(3) + BlockBytes(4)).substr(100, 1500));
}

TEST_F(SaveTest, LoadForViewingIsCappedAt500MiB) {
    ExtEntry e;
    e.kind = 4;
    e.usesExtents = 1;
    e.extentForm = 5;
    e.extents = {{0, 8, 1}};
    e.size = 600ull << 20;
    std::vector<uint8_t> bytes = LoadForViewing(ctx, &e);
    // The entry claims 600 MiB, and 524288000 is 500 * 1024 * 1024. Its one extent covers the
    // first block; the rest must read as zeros.
    ASSERT_EQ(bytes.size(), 524288000u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + kBlock), BlockBytes(8));
    EXPECT_EQ(bytes.back(), 0);

    // Viewing opens the device anew from its path and does not use the fixture's open handle, so a
    // missing path makes it fail. The log shows the display name, not that path.
    device.path = (dir / "missing.img").string();
    EXPECT_TRUE(LoadForViewing(ctx, &e).empty());
    EXPECT_TRUE(log.has(3, "error", "打开/创建设备失败:disk.img (No such file or directory)"));
}

// The progress is the job's bytes: content as written, holes and files that were skipped or
// failed counted once they are done with, so a save ends exactly at its total.
TEST_F(SaveTest, ProgressReachesTheTotalWithSmallFilesHolesAndSkips) {
    ExtEntry root, small, sparse, bad;
    root.kind = 3;
    root.name = "Root";
    small.kind = 4;
    small.name = "small";
    small.direct[0] = 9;
    small.size = 100;  // less than a block: no step
    sparse.kind = 4;
    sparse.name = "sparse";
    sparse.direct[0] = 10;
    sparse.size = 5 * kBlock;  // one block of content, the rest zeros
    bad.kind = 4;
    bad.name = "..";  // never created
    bad.size = 7;
    root.children = {&small, &sparse, &bad};
    const std::vector<EntryRef> selection{&root};
    const uint64_t total = TotalSize(selection, 0);
    ASSERT_EQ(total, 100 + 5 * kBlock + 7);
    for (SaveOptions options : {SaveOptions(0), kSkipSameName}) {
        g_savedBytes = 0;
        SaveEntry(Request(options), &root);
        EXPECT_EQ(g_savedBytes.load(), total) << int(options);
    }
}


}  // namespace
}  // namespace quendra
