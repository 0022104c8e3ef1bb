// The ReiserFS engine on small images built block by block: the cases a real image lacks, and
// blocks that lie.
#include <gtest/gtest.h>

#include <random>

#include "fs/reiser/ReiserHarness.h"
#include "fs/reiser/ReiserImageWriter.h"
#include "fs/reiser/ReiserLeaf.h"

using namespace quendra;
using namespace quendra::test;
using namespace std::string_literals;

namespace {

constexpr uint16_t kDirMode = 040755;
constexpr uint16_t kFileMode = 0100644;
constexpr uint32_t kRootNode = 30;

std::string Fill(char c, size_t n) { return std::string(n, c); }

// A 64-block image whose tree root is an internal node at block 30 over the given leaves.
struct Image {
    TempDir dir;
    ReiserImageWriter w{64};

    Image() { w.superblock(kRootNode, 18, 3); }

    std::filesystem::path write() {
        auto p = dir / "r.img";
        WriteFileBytes(p, w.bytes());
        return p;
    }
    PartitionRecord partition() { return ReiserPartitionFromBytes(w.bytes(), 0); }
};

std::vector<std::string> Names(const ReiserEntry& e) {
    std::vector<std::string> out;
    for (const ReiserEntry* c : e.children) out.push_back(c->name);
    return out;
}

}  // namespace

TEST(ReiserAnalysis, OldAndNewKeyFormatsHolesTailsAndLostStatData) {
    Image img;
    img.w.node(kRootNode, 2, {31, 32});
    img.w.leaf(31, {
        StatItem(1, 2, kDirMode, 120, 10, 11),
        DirItem(1, 2, {{".", 1, 2}, {"..", 0, 1}, {"docs", 2, 5}, {"a.txt", 2, 6}, {"lost.bin", 2, 7}}),
        StatItem(2, 6, kFileMode, 2 * 4096 + 100, 20, 21),
        IndirectItem(2, 6, 1, {41, 0}),
        DirectItem(2, 6, 8193, Fill('t', 100) + Fill('x', 4)),  // tails are padded past the size
        DirectItem(2, 7, 1, "lost bytes"),                      // no stat data, but named
        DirectItem(2, 9, 1, "nameless"),                        // neither
        DirectItem(2, 10, 0, "zz"),                             // a damaged offset
    });
    img.w.leaf(32, {
        StatItem(2, 5, kDirMode, 60, 30, 31, 0),
        DirItem(2, 5, {{"old.txt", 5, 8}}),
        StatItem(5, 8, kFileMode, 5000, 40, 41, 0),
        IndirectItem(5, 8, 1, {40}, 0),
        DirectItem(5, 8, 4097, Fill('o', 904), 0),
    });
    img.w.data(40, Fill('A', 4096));
    img.w.data(41, Fill('B', 4096));
    ReiserRun run(img.write(), img.partition());
    ASSERT_TRUE(run.analyse());
    EXPECT_TRUE(run.log.logs.empty());
    EXPECT_EQ(run.log.ranges, std::vector<uint32_t>{2});  // one step per subtree of the root
    EXPECT_EQ(run.log.positions, (std::vector<uint32_t>{1, 2}));

    const ReiserEntry* old = run.find("Root/docs/old.txt");
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->kind, 4);
    EXPECT_EQ(old->mtime, 40u);
    EXPECT_EQ(old->ctime, 41u);
    EXPECT_EQ(old->parentNumber, 5u);
    EXPECT_EQ(run.content(*old), Fill('A', 4096) + Fill('o', 904));
    EXPECT_EQ(run.find("Root/docs")->kind, 3);

    const ReiserEntry* a = run.find("Root/a.txt");
    ASSERT_NE(a, nullptr);
    run.stepped = 0;
    EXPECT_EQ(run.content(*a), Fill('B', 4096) + Fill('\0', 4096) + Fill('t', 100));
    EXPECT_EQ(run.stepped, 2u * 4096);  // one step per block; the tail adds none

    // Items without stat data: a file of the key's name, or "qx" and the counter the root's
    // own unnamed stat record started; sized by what the items reach.
    const ReiserEntry* lost = run.find("Root/lost.bin");
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost->kind, 4);
    EXPECT_EQ(lost->size, 10u);
    EXPECT_EQ(run.content(*lost), "lost bytes");
    const ReiserEntry* qx = run.find("Root/qx1");
    ASSERT_NE(qx, nullptr);
    EXPECT_EQ(run.content(*qx), "nameless");
    EXPECT_EQ(run.find("Root/qx2")->size, 2u);

    EXPECT_EQ(Names(*run.find("Root")), (std::vector<std::string>{"docs", "a.txt", "lost.bin", "qx1", "qx2"}));
    EXPECT_EQ(Names(*run.find("Extra Found Files")), std::vector<std::string>{"Journal"});
    EXPECT_EQ(run.find("Extra Found Files/Journal")->size, 3u * 4096);
}

TEST(ReiserAnalysis, OldCopiesOfStatDataAndFirstItemsAreKeptApart) {
    Image img;
    img.w.node(kRootNode, 2, {31, 32, 31});  // the second pointer to 31 is not read again
    img.w.leaf(31, {
        StatItem(1, 2, kDirMode, 80, 1, 1),
        StatItem(1, 2, kDirMode, 99, 1, 1),  // a second directory record of one object adds nothing
        DirItem(1, 2, {{"a.txt", 2, 6}}),
        StatItem(2, 6, kFileMode, 5, 1, 1),
        DirectItem(2, 6, 1, "new!!"),
    });
    img.w.leaf(32, {
        StatItem(2, 6, kFileMode, 5, 1, 1),  // same kind and size: dropped
        StatItem(2, 6, kFileMode, 3, 2, 2),  // an older, shorter copy
        DirectItem(2, 6, 1, "old"),
    });
    ReiserRun run(img.write(), img.partition());
    ASSERT_TRUE(run.analyse());

    EXPECT_EQ(run.ctx.reiserTree.count(2), 1u);
    ASSERT_EQ(run.ctx.reiserTree.count(6), 2u);
    auto it = run.ctx.reiserTree.find(6);
    const ReiserEntry& first = it->second;
    const ReiserEntry& second = std::next(it)->second;
    EXPECT_EQ(first.size, 5u);
    EXPECT_EQ(second.size, 3u);
    EXPECT_TRUE(second.dataItems.empty());
    // Both first items give a file of their own, cut to the entry's size.
    EXPECT_EQ(run.contents(first), (std::vector<std::string>{"new!!", "old\0\0"s}));
    EXPECT_EQ(Names(*run.find("Root")), (std::vector<std::string>{"a.txt", "a.txt"}));
}

TEST(ReiserAnalysis, RootsPlaceholdersAndParentsThatAreFiles) {
    Image img;
    img.w.node(kRootNode, 2, {31});
    img.w.leaf(31, {
        StatItem(1, 2, kDirMode, 1, 1, 1),
        StatItem(7, 2, kDirMode, 1, 1, 1),    // a second root-numbered directory
        StatItem(2, 6, kFileMode, 0, 1, 1),   // a file ...
        StatItem(6, 60, kFileMode, 0, 1, 1),  // ... named as the directory of this one
        StatItem(40, 50, kFileMode, 0, 1, 1),
        StatItem(40, 51, kFileMode, 0, 1, 1),
        StatItem(41, 52, kDirMode, 0, 1, 1),
        StatItem(70, 71, kDirMode, 0, 1, 1),  // two directories naming each other as parent
        StatItem(71, 70, kDirMode, 0, 1, 1),
        StatItem(80, 80, kDirMode, 0, 1, 1),  // and one naming itself
    });
    ReiserRun run(img.write(), img.partition(), 0);
    ASSERT_TRUE(run.analyse());
    auto paths = run.paths();

    auto roots = run.ctx.reiserTree.equal_range(2);
    ASSERT_EQ(std::distance(roots.first, roots.second), 2);
    EXPECT_EQ(roots.first->second.name, "Root");
    EXPECT_EQ(std::next(roots.first)->second.name, "Root1");

    // Names are generated in key order: (1,2) qx0, (2,6) qx1, (6,60) qx2, (7,2) qx3, ...
    EXPECT_EQ(Names(*run.find("Root")), std::vector<std::string>{"qx1"});
    EXPECT_EQ(Names(*run.find("Root/qx1")), std::vector<std::string>{"qx2"});
    EXPECT_EQ(Names(*run.find("Extra Found Files/ChildDir0")), (std::vector<std::string>{"qx4", "qx5"}));
    EXPECT_EQ(Names(*run.find("Extra Found Files/ChildDir1")), std::vector<std::string>{"qx6"});
    EXPECT_EQ(run.ctx.reiserTree.find(40)->second.name, "ChildDir0");

    // Nothing is left unreachable, and nothing hangs below itself.
    size_t reachable = 0;
    for (const auto& [path, e] : paths) {
        (void)path;
        ++reachable;
        for (const ReiserEntry* c : e->children) EXPECT_NE(c, e);
    }
    EXPECT_EQ(reachable, run.ctx.reiserTree.size());
    // A ring is cut loose under "Extra Found Files"; an object naming itself gets a placeholder.
    EXPECT_EQ(paths.count("Extra Found Files/qx8/qx7"), 1u);
    EXPECT_EQ(paths.count("Extra Found Files/ChildDir2/qx9"), 1u);
    EXPECT_EQ(Names(*run.find("Extra Found Files")),
              (std::vector<std::string>{"ChildDir0", "ChildDir1", "ChildDir2", "qx8", "Journal"}));
}

// Files added to an old folder later have higher object ids than the folders that follow it in
// the tree; the tree still runs in object-id order, old copies of an id in key order.
TEST(ReiserAnalysis, ObjectIdsOutOfKeyOrder) {
    for (bool splitCopy : {false, true}) {
        SCOPED_TRACE(splitCopy);
        Image img;
        img.w.node(kRootNode, 2, {31, 32});
        std::vector<TestDirEntry> top{{"old", 2, 10}, {"new", 2, 20}}, inOld{{"late", 10, 9000}}, inNew;
        std::vector<TestItem> items;
        for (uint32_t id = 21; id < 61; ++id) inNew.push_back({"f" + std::to_string(id), 20, id});
        if (splitCopy) inOld.push_back({"copy", 10, 30});  // a second object numbered 30
        img.w.leaf(31, {StatItem(1, 2, kDirMode, 1, 1, 1), DirItem(1, 2, top), StatItem(2, 10, kDirMode, 1, 1, 1),
                        DirItem(2, 10, inOld), StatItem(2, 20, kDirMode, 1, 1, 1), DirItem(2, 20, inNew)});
        if (splitCopy) items.push_back(StatItem(10, 30, kFileMode, 7, 1, 1));
        items.push_back(StatItem(10, 9000, kFileMode, 1, 1, 1));
        for (uint32_t id = 21; id < 61; ++id) items.push_back(StatItem(20, id, kFileMode, id, 1, 1));
        img.w.leaf(32, items);
        ReiserRun run(img.write(), img.partition());
        ASSERT_TRUE(run.analyse());

        std::vector<uint64_t> keys;
        for (const auto& [key, e] : run.ctx.reiserTree) keys.push_back(key);
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
        EXPECT_EQ(Names(*run.find("Root")), (std::vector<std::string>{"old", "new"}));
        EXPECT_EQ(Names(*run.find("Root/old")), splitCopy ? (std::vector<std::string>{"copy", "late"}) : std::vector<std::string>{"late"});
        std::vector<std::string> want;
        for (uint32_t id = 21; id < 61; ++id) want.push_back("f" + std::to_string(id));
        EXPECT_EQ(Names(*run.find("Root/new")), want);
        EXPECT_EQ(run.find("Root/new/f30")->size, 30u);
        auto [first, last] = run.ctx.reiserTree.equal_range(30);
        ASSERT_EQ(std::distance(first, last), splitCopy ? 2 : 1);
        if (splitCopy) {
            EXPECT_EQ(first->second.parentNumber, 10u);
        }
    }
}

TEST(ReiserAnalysis, MissingRootIsCreated) {
    Image img;
    img.w.node(kRootNode, 2, {31});
    img.w.leaf(31, {StatItem(2, 6, kFileMode, 0, 1, 1), DirItem(9, 9, {{"f", 2, 6}})});
    ReiserRun run(img.write(), img.partition());
    ASSERT_TRUE(run.analyse());
    const ReiserEntry* root = run.find("Root");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->kind, 3);
    EXPECT_EQ(root->parentNumber, 2u);
    EXPECT_EQ(Names(*root), std::vector<std::string>{"f"});
}

TEST(ReiserAnalysis, LyingNodesAndLeavesEndOnlyThemselves) {
    Image img;
    uint32_t blocks = 64;
    // Root: a loop to itself, a pointer past the partition, a chain deeper than any real tree,
    // a garbage leaf, a node beyond the end of the image file, and one good leaf.
    img.w.node(kRootNode, 3, {kRootNode, blocks + 5, 50, 33, 34, 63, 32});
    for (uint32_t b = 50; b < 62; ++b) img.w.node(b, 2, {b + 1, 30});
    img.w.leaf(62, {StatItem(2, 99, kFileMode, 0, 1, 1)});  // 13 levels down: not reached
    img.w.leaf(32, {StatItem(1, 2, kDirMode, 1, 1, 1), DirItem(1, 2, {{"ok", 2, 6}}), StatItem(2, 6, kFileMode, 1, 1, 1)});
    std::string garbage(4096, '\xFF');
    PutLe(garbage, 0, 1, 2);       // a leaf ...
    PutLe(garbage, 2, 60000, 2);   // ... claiming far more items than fit
    img.w.put(33, garbage);
    // An internal node whose key count puts its pointers past the block.
    std::string wide(4096, '\0');
    PutLe(wide, 0, 2, 2);
    PutLe(wide, 2, 300, 2);
    img.w.put(34, wide);
    auto path = img.write();
    // Cut the file so that block 63 cannot be read although the partition holds it.
    std::filesystem::resize_file(path, 63 * 4096);
    ReiserRun run(path, img.partition());
    ASSERT_TRUE(run.analyse());
    EXPECT_NE(run.find("Root/ok"), nullptr);
    EXPECT_EQ(run.ctx.reiserTree.count(99), 0u);
    ASSERT_EQ(run.log.logs.size(), 1u);
    EXPECT_EQ(run.log.logs[0].title, "error");
    EXPECT_EQ(run.log.logs[0].level, 3);
    EXPECT_EQ(run.log.logs[0].text, "读取设备失败: " + path.string() + "," + std::to_string(63 * 4096) + " (end of device)");
}

TEST(ReiserAnalysis, CancelledWalkStillAssembles) {
    Image img;
    img.w.node(kRootNode, 2, {31});
    img.w.leaf(31, {StatItem(1, 2, kDirMode, 1, 1, 1), DirItem(1, 2, {{"a", 2, 6}}), StatItem(2, 6, kFileMode, 1, 1, 1)});
    ReiserRun run(img.write(), img.partition());
    g_bCancel = 1;
    bool ok = run.analyse();
    g_bCancel = 0;
    EXPECT_TRUE(ok);
    EXPECT_EQ(run.ctx.reiserTree.count(6), 0u);
    EXPECT_NE(run.find("Root"), nullptr);
    EXPECT_NE(run.find("Extra Found Files/Journal"), nullptr);
}

TEST(ReiserAnalysis, ScannedLeavesInsideThePartitionAreParsed) {
    Image img;
    img.w.leaf(31, {StatItem(1, 2, kDirMode, 1, 1, 1), DirItem(1, 2, {{"a", 2, 6}})});
    img.w.leaf(40, {StatItem(2, 6, kFileMode, 3, 1, 1), DirectItem(2, 6, 1, "abc")});
    ReiserRun run(img.write(), img.partition());
    run.ctx.partition->originCode = static_cast<uint8_t>(OriginCode::ScannedCopy);
    run.ctx.partition->clusterBase = 0;  // the tree is not walked
    run.device.scan.reiserLeafBlocks = {{0, 1}, {31 * 4096, 1}, {40 * 4096, 1}, {64 * 4096, 1}};
    ASSERT_TRUE(run.analyse());
    EXPECT_EQ(run.log.ranges, std::vector<uint32_t>{4});
    EXPECT_EQ(run.log.positions, (std::vector<uint32_t>{0, 1, 2, 3}));
    const ReiserEntry* a = run.find("Root/a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(run.content(*a), "abc");
}

TEST(ReiserAnalysis, IndirectPointersPastThePartitionReadAsZeros) {
    Image img;
    img.w.node(kRootNode, 2, {31});
    img.w.leaf(31, {StatItem(1, 2, kDirMode, 1, 1, 1), DirItem(1, 2, {{"f", 2, 6}}),
                    StatItem(2, 6, kFileMode, 3 * 4096, 1, 1), IndirectItem(2, 6, 1, {41, 0xFFFFFFF0, 42})});
    img.w.data(41, Fill('1', 4096));
    img.w.data(42, Fill('2', 4096));
    ReiserRun run(img.write(), img.partition());
    ASSERT_TRUE(run.analyse());
    EXPECT_EQ(run.content(*run.find("Root/f")), Fill('1', 4096) + Fill('\0', 4096) + Fill('2', 4096));
}

TEST(ReiserLeaf, RandomlyDamagedLeavesNeverLeaveTheBlock) {
    ReiserImageWriter w(2);
    w.leaf(1, {StatItem(1, 2, kDirMode, 1, 1, 1), DirItem(1, 2, {{"a", 2, 6}, {"bb", 2, 7}, {"ccc", 2, 8}}),
               StatItem(2, 6, kFileMode, 3, 1, 1, 0), DirectItem(2, 6, 1, "abc"), IndirectItem(2, 7, 1, {1, 2, 3})});
    std::string good = w.bytes().substr(4096, 4096);
    std::mt19937 rng(1234);
    AnalysisContext ctx;
    ReiserStaging& st = ctx.reiserStaging;
    for (int round = 0; round < 3000; ++round) {
        std::string b = good;
        int flips = 1 + static_cast<int>(rng() % 12);
        for (int i = 0; i < flips; ++i) {
            // Mostly the heads, where the counts and offsets live.
            size_t at = rng() % 4 ? rng() % 200 : rng() % b.size();
            b[at] = static_cast<char>(rng());
        }
        // Shorter buffers too: a leaf read from a smaller block.
        size_t len = rng() % 8 ? b.size() : rng() % b.size();
        ctx.options = round % 2 == 0 ? kUtf8Names : 0;
        ParseReiserLeaf(ctx, Bytes(reinterpret_cast<const uint8_t*>(b.data()), len), 4096);
        for (const auto& [key, item] : st.directItems) ASSERT_LE(item.position + item.length, 4096u + len);
        for (const auto& [key, item] : st.indirectItems) ASSERT_LE(item.position + item.length, 4096u + len);
        st.clear();
    }
}

TEST(ReiserAnalysis, UnusableRecordsAnalyseNothing) {
    Image img;
    img.w.node(kRootNode, 2, {31});
    img.w.leaf(31, {StatItem(1, 2, kDirMode, 1, 1, 1)});
    auto path = img.write();
    for (uint32_t blockSize : {0u, 1000u, 256u, 131072u}) {
        PartitionRecord p = img.partition();
        p.blockSize = blockSize;
        ReiserRun run(path, p);
        EXPECT_FALSE(run.analyse()) << blockSize;
        ASSERT_EQ(run.log.logs.size(), 1u);
        EXPECT_EQ(run.log.logs[0].level, 3);
        EXPECT_TRUE(run.ctx.reiserTree.empty());
    }
    // A record of another origin (the carving pseudo partition) is not walked at all.
    PartitionRecord p = img.partition();
    p.originCode = static_cast<uint8_t>(OriginCode::Carving);
    ReiserRun run(path, p);
    EXPECT_TRUE(run.analyse());
    EXPECT_TRUE(run.ctx.reiserTree.empty());
}

// The staging queue across its chunk boundaries: sorted in place, cut back, used up from the
// front with every record where it was.
TEST(ReiserStaging, ChunkedQueueKeepsRecordsThroughSortTruncateAndUse) {
    ChunkedQueue<std::string> q;
    std::vector<std::string> want;
    std::mt19937 rng(5);
    for (int i = 0; i < 10000; ++i) {
        std::string s = "record-with-a-long-name-" + std::to_string(rng() % 100000);
        q.push_back(s);
        want.push_back(s);
    }
    std::sort(q.begin(), q.end());
    std::sort(want.begin(), want.end());
    EXPECT_TRUE(std::equal(q.begin(), q.end(), want.begin(), want.end()));
    q.truncate(5000);  // inside the second chunk
    want.resize(5000);
    for (int i = 0; i < 3000; ++i) {
        q.push_back("late" + std::to_string(i));
        want.push_back("late" + std::to_string(i));
    }
    ASSERT_EQ(q.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(q.front(), want[i]) << i;
        EXPECT_EQ(q[q.size() - 1], want.back());
        q.pop_front();
    }
    EXPECT_TRUE(q.empty());
}
