// The ReiserFS engine against a real 3.6 image written by the Linux driver, checked against the
// manifest made when the image was populated.
#include <gtest/gtest.h>

#include "devices/Discovery.h"
#include "fs/AnalysePartition.h"
#include "fs/Save.h"
#include "fs/reiser/ReiserFixture.h"
#include "fs/reiser/ReiserHarness.h"
#include "fs/reiser/ReiserImageWriter.h"

using namespace quendra;
using namespace quendra::test;


// Checks the detected partition record against one built from the image bytes, analyses with the
// detected one, then compares each live manifest entry with the tree. Contents are collected first
// and hashed together at the end.
TEST(ReiserFixture, EveryLiveFileIsUnderRootWithItsSizeAndBytes) {
    TempDir dir;
    auto image = UnpackReiserImage(dir);
    ASSERT_FALSE(image.empty());
    nlohmann::json m = ReiserManifest();
    PartitionRecord part = ReiserPartitionFromBytes(ReadFileBytes(image), 0);
    ASSERT_EQ(part.blockSize, m["block_size"].get<uint32_t>());
    // The manifest gives the root as a block number while clusterBase is a byte position, hence
    // the multiplication.
    ASSERT_EQ(part.clusterBase, m["root_block"].get<uint64_t>() * part.blockSize);

    // The record partition detection makes is the one the engine expects.
    DeviceList list;
    ASSERT_TRUE(OpenImageFile(image.string(), list));
    ASSERT_EQ(list.back().partitions.size(), 1u);
    const PartitionRecord& detected = list.back().partitions.front();
    EXPECT_EQ(detected.fileSystem, "ReiserFs");
    for (auto [a, b] : {std::pair{detected.clusterBase, part.clusterBase}, {detected.metadataPosition, part.metadataPosition},
                        {detected.extraPosition, part.extraPosition}, {detected.size, part.size},
                        {uint64_t{detected.blockSize}, uint64_t{part.blockSize}}})
        EXPECT_EQ(a, b);

    ReiserRun run(image, detected);
    ASSERT_TRUE(run.analyse());
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(run.log.logs.empty()) << run.log.logs.front().text;
    auto paths = run.paths();

    std::vector<const ReiserEntry*> files;
    std::vector<std::string> expected;
    unsigned live = 0;
    for (const auto& f : m["files"]) {
        if (f["deleted"].get<bool>()) continue;
        ++live;
        // Manifest paths start below the file system's root, which the engine shows as "Root".
        std::string path = "Root/" + f["path"].get<std::string>();
        auto it = paths.find(path);
        ASSERT_NE(it, paths.end()) << path;
        EXPECT_EQ(paths.count(path), 1u) << path;
        const ReiserEntry& e = *it->second;
        std::string type = f["type"];
        // Kind 3 is a directory. Any other manifest type is expected as kind 4, but only "file"
        // entries have size and hash compared.
        EXPECT_EQ(e.kind, type == "dir" ? 3 : 4) << path;
        EXPECT_EQ(e.mtime, f["mtime"].get<uint32_t>()) << path;
        if (type == "file") {
            EXPECT_EQ(e.size, f["size"].get<uint64_t>()) << path;
            // A file with bytes must have one content and an empty file none.
            EXPECT_EQ(run.contents(e).size(), e.size ? 1u : 0u) << path;
            // files and expected grow together, so the same index pairs an entry with its hash
            // further down.
            files.push_back(&e);
            expected.push_back(f["sha256"]);
        }
    }
    // Guards against a manifest whose entries are missing or skipped, which would let the loop
    // pass with little checked: 322 entries must have been visited.
    EXPECT_EQ(live, 315u + 7u);  // files and directories below the root

    std::vector<std::string> blobs;
    for (const ReiserEntry* e : files) blobs.push_back(run.content(*e));
    auto sums = Sha256Blobs(dir, blobs);
    // Sha256Files returns fewer sums when the tool's output is short, so the count must match
    // before indexing.
    ASSERT_EQ(sums.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(sums[i], expected[i]) << files[i]->name;
    // Checked again because reading the contents could have logged something after the analysis.
    EXPECT_TRUE(run.log.logs.empty());
}

TEST(ReiserFixture, JournalIsTheRawJournalAreaUnderExtraFoundFiles) {
    TempDir dir;
    auto image = UnpackReiserImage(dir);
    ASSERT_FALSE(image.empty());
    std::string raw = ReadFileBytes(image);
    nlohmann::json m = ReiserManifest();
    ReiserRun run(image, ReiserPartitionFromBytes(raw, 0));
    ASSERT_TRUE(run.analyse());

    const ReiserEntry* journal = run.find("Extra Found Files/Journal");
    ASSERT_NE(journal, nullptr);
    // The file system starts at byte 0 of the image, so block number times 4096 is also the offset
    // in raw.
    uint64_t first = m["journal"]["first_block"].get<uint64_t>() * 4096;
    uint64_t bytes = m["journal"]["size_blocks"].get<uint64_t>() * 4096;
    EXPECT_EQ(journal->size, bytes);
    EXPECT_EQ(journal->kind, 4);
    // Compared as a plain condition, since EXPECT_EQ would print both multi-megabyte strings on a
    // mismatch.
    EXPECT_TRUE(run.content(*journal) == raw.substr(first, bytes));

    // The root is the object (1, 2): one "Root", no placeholder for its parent id 1.
    EXPECT_EQ(run.ctx.reiserTree.count(2), 1u);
    EXPECT_EQ(run.find("Root")->kind, 3);
}

// Goes through AnalysePartition and SaveEntry instead of the harness, then reads the saved files
// back from disk.
TEST(ReiserFixture, SavingTheTreeReproducesEveryLiveFile) {
    TempDir dir;
    auto image = UnpackReiserImage(dir);
    ASSERT_FALSE(image.empty());
    nlohmann::json m = ReiserManifest();
    DeviceList list;
    ASSERT_TRUE(OpenImageFile(image.string(), list));
    CollectTarget log;
    AnalysisContext ctx;
    ctx.log = &log;
    ctx.device = &list.back();
    // ctx points into list, so list must stay alive and unchanged until the save is done.
    ctx.partition = &list.back().partitions.front();
    ctx.options = kUtf8Names;
    FilterSettings everything;
    everything.dateTo = ~uint64_t{0};  // "日期:" unticked
    // The number 1 is used again for Statistics and for request.generation, so keep the three in
    // step.
    ASSERT_TRUE(AnalysePartition(ctx, everything, 1));

    std::vector<EntryRef> top;
    // Key 2 holds Root and key 0 holds Extra Found Files; together they must give exactly two
    // entries.
    for (uint32_t key : {2u, 0u})
        for (auto [it, end] = ctx.reiserTree.equal_range(key); it != end; ++it) top.push_back(&it->second);
    ASSERT_EQ(top.size(), 2u);
    // The manifest does not count the journal among its files, so its 1023 blocks of 4096 bytes,
    // 4190208 in all, are added to this sum in the expected statistics.
    uint64_t liveBytes = 0;
    for (const auto& f : m["files"])
        if (!f["deleted"].get<bool>() && f["type"] == "file") liveBytes += f["size"].get<uint64_t>();
    // Root with its seven folders, 315 files; Extra Found Files with the journal.
    EXPECT_EQ(Statistics(top, 1), (EntryStatistics{1 + 7 + 1, 315 + 1, liveBytes + 1023 * 4096}));

    DeviceHandle handle(ctx.device);
    ASSERT_TRUE(OpenDevice(handle));
    auto out = dir / "out";
    std::filesystem::create_directory(out);
    SaveRequest request;
    request.device = &handle;
    request.analysis = &ctx;
    request.destination = out.string();
    request.generation = 1;
    for (const EntryRef& e : top) SaveEntry(request, e);
    // The request points to this handle, so it is closed only after both top entries are saved.
    CloseDevice(handle);
    EXPECT_TRUE(log.logs.empty()) << log.logs.front().text;

    std::vector<std::string> blobs, expected, names;
    for (const auto& f : m["files"]) {
        // Directories are not looked at by themselves, only through the files found inside them.
        if (f["deleted"].get<bool>() || f["type"] != "file") continue;
        auto path = out / "Root" / f["path"].get<std::string>();
        ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path;
        blobs.push_back(ReadFileBytes(path));
        expected.push_back(f["sha256"]);
        names.push_back(f["path"]);
    }
    auto sums = Sha256Blobs(dir, blobs);
    ASSERT_EQ(sums.size(), blobs.size());
    for (size_t i = 0; i < sums.size(); ++i) EXPECT_EQ(sums[i], expected[i]) << names[i];
    // Only the size is checked here; the journal's bytes are compared in the test above.
    EXPECT_EQ(std::filesystem::file_size(out / "Extra Found Files" / "Journal"), 1023u * 4096);
}
