#include <gtest/gtest.h>

#include "fs/EntryTree.h"
#include "fs/ExtImage.h"
#include "platform/CodePage.h"

using namespace quendra;
using namespace quendra::test;

namespace {

ExtEntry Entry(EntryKind kind, std::string name, uint64_t parent, uint8_t linkState = 0) {
    ExtEntry e;
    e.kind = static_cast<uint8_t>(kind);
    e.name = std::move(name);
    e.parentNumber = parent;
    e.linkState = linkState;
    return e;
}

std::vector<std::string> Names(const std::vector<ExtEntry*>& children) {
    std::vector<std::string> out;
    for (const ExtEntry* c : children) out.push_back(c->name);
    return out;
}

struct ExtTreeFixture {
    DeviceRecord device;
    PartitionRecord partition;
    AnalysisContext ctx;
    ExtTreeFixture() {
        partition.metadataCount = 8;  // journal inode
        ctx.device = &device;
        ctx.partition = &partition;
    }
};

}  // namespace

TEST(DecodeName, FollowsTheUtf8OptionAndNeverPassesBrokenBytes) {
    AnalysisContext ctx;
    ASSERT_TRUE(SetAnsiCodePage("CP936"));
    const std::string utf8 = "\xE4\xBD\xA0\xE5\xA5\xBD.txt";  // 你好.txt
    const std::string gbk = "\xC4\xE3\xBA\xC3.txt";           // the same in GBK
    ctx.options = kUtf8Names;
    EXPECT_EQ(DecodeName(ctx, utf8), utf8);
    // Bytes that are no UTF-8 are escaped one by one: 0xHH becomes U+F7HH.
    EXPECT_EQ(DecodeName(ctx, gbk), "\uF7C4\uF7E3\uF7BA\uF7C3.txt");
    ctx.options = 0;
    EXPECT_EQ(DecodeName(ctx, gbk), utf8);
    EXPECT_EQ(DecodeName(ctx, utf8), utf8);  // valid UTF-8 stays UTF-8
    // 0xFF is no GBK either; 0x80 is the euro sign there.
    EXPECT_EQ(DecodeName(ctx, "\xFF\xFF\x80"), "\uF7FF\uF7FF\u20AC");
    SetCodePageForced(true);
    EXPECT_EQ(DecodeName(ctx, "\xC3\xA9"), "\u8305");  // forced: even UTF-8 bytes go through GBK
    SetCodePageForced(false);
    // A zero byte ends the name.
    EXPECT_EQ(DecodeName(ctx, std::string_view("ab\0cd", 5)), "ab");
    EXPECT_FALSE(IsEntryName(""));
    EXPECT_FALSE(IsEntryName("."));
    EXPECT_FALSE(IsEntryName(".."));
    EXPECT_TRUE(IsEntryName("..."));
}

TEST(AssembleExt, NamesLinksAndRootsEveryEntry) {
    ExtTreeFixture f;
    auto& t = f.ctx.extTree;
    // No inode 2: the root is made up.
    t.emplace(8, Entry(EntryKind::File, "", 0));            // journal, unnamed
    t.emplace(11, Entry(EntryKind::Dir, "lost+found", 2));   // found in a root block never read
    t.emplace(12, Entry(EntryKind::Dir, "", 0));             // first unnamed: ChildDir0
    t.emplace(13, Entry(EntryKind::DeletedFile, "", 0));     // second: file1.qx
    t.emplace(14, Entry(EntryKind::File, "orphan-a", 500));  // parent 500 not in the tree
    t.emplace(15, Entry(EntryKind::DeletedDir, "", 500));    // shares the placeholder; ChildDir2
    t.emplace(16, Entry(EntryKind::File, "in-12", 12));
    t.emplace(17, Entry(EntryKind::File, "under-a-file", 13));  // a parent that is no directory
    AssembleExtTree(f.ctx);

    ASSERT_TRUE(t.count(2));
    const ExtEntry& root = t.at(2);
    EXPECT_EQ(root.name, "Root");
    EXPECT_EQ(root.kind, static_cast<uint8_t>(EntryKind::Dir));
    EXPECT_EQ(root.parentNumber, 2u);
    EXPECT_EQ(Names(root.children), std::vector<std::string>({"lost+found"}));

    const ExtEntry& extra = t.at(0);
    EXPECT_EQ(extra.name, "Extra Found Files");
    EXPECT_EQ(Names(extra.children),
              std::vector<std::string>({"Journal", "ChildDir0", "file1.qx", "ChildDir500", "under-a-file"}));
    EXPECT_EQ(Names(t.at(12).children), std::vector<std::string>({"in-12"}));
    const ExtEntry& placeholder = t.at(500);
    EXPECT_EQ(placeholder.kind, static_cast<uint8_t>(EntryKind::Dir));
    EXPECT_EQ(placeholder.parentNumber, 0u);
    EXPECT_EQ(Names(placeholder.children), std::vector<std::string>({"orphan-a", "ChildDir2"}));
    for (auto& [key, e] : t) EXPECT_EQ(e.linkState, kLinked) << key;
}

TEST(AssembleExt, KeepsAnExistingRootAndANamedJournal) {
    ExtTreeFixture f;
    auto& t = f.ctx.extTree;
    t.emplace(2, Entry(EntryKind::Dir, "", 2));
    t.emplace(8, Entry(EntryKind::File, "journal-link", 2, kLinked));
    t.at(2).children.push_back(&t.at(8));
    AssembleExtTree(f.ctx);
    EXPECT_EQ(t.at(2).name, "Root");
    EXPECT_EQ(Names(t.at(2).children), std::vector<std::string>({"journal-link"}));
    EXPECT_TRUE(t.at(0).children.empty());
}

// Parent numbers from a damaged disk can form loops or list an entry twice; every entry still
// shows exactly once.
TEST(AssembleExt, BreaksLoopsAndDuplicates) {
    ExtTreeFixture f;
    auto& t = f.ctx.extTree;
    t.emplace(2, Entry(EntryKind::Dir, "", 2));
    t.emplace(20, Entry(EntryKind::Dir, "a", 21));
    t.emplace(21, Entry(EntryKind::Dir, "b", 20));
    t.emplace(22, Entry(EntryKind::Dir, "self", 22));
    t.emplace(23, Entry(EntryKind::File, "twice", 2, kLinked));
    t.at(2).children.push_back(&t.at(23));
    t.at(2).children.push_back(&t.at(23));
    AssembleExtTree(f.ctx);
    auto listed = ListExtTree(f.ctx);  // fails on an entry reached twice
    EXPECT_TRUE(listed.count("Root/twice"));
    EXPECT_TRUE(listed.count("Extra Found Files/a/b"));
    EXPECT_TRUE(listed.count("Extra Found Files/self"));
    EXPECT_EQ(listed.size(), 6u);
}

TEST(AssembleXfsScan, UsesRootKey128AndNoJournalRule) {
    AnalysisContext ctx;
    XfsEntry file;
    file.kind = static_cast<uint8_t>(EntryKind::File);
    file.parentNumber = 128;
    ctx.xfsTree.emplace(131, file);
    XfsEntry unnamed;
    unnamed.kind = static_cast<uint8_t>(EntryKind::File);
    ctx.xfsTree.emplace(8, unnamed);
    AssembleXfsScanTree(ctx);
    ASSERT_EQ(ctx.xfsTree.count(128), 1u);
    const XfsEntry& root = ctx.xfsTree.find(128)->second;
    EXPECT_EQ(root.name, "Root");
    ASSERT_EQ(root.children.size(), 1u);
    EXPECT_EQ(root.children[0]->name, "file1.qx");  // numbered after the unnamed inode 8
    const XfsEntry& extra = ctx.xfsTree.find(0)->second;
    ASSERT_EQ(extra.children.size(), 1u);
    EXPECT_EQ(extra.children[0]->name, "file0.qx");
}

TEST(CarvedTree, FillsFoldersOfAThousandAndSizesFromTheNextHit) {
    DeviceRecord device;
    PartitionRecord partition;
    partition.start = 0;
    partition.size = 10'000'000;
    for (int64_t i = 0; i < 2500; ++i) device.scan.carvingHits[i * 1000] = CarvingHit{0, 0};
    device.scan.carvingHits[2'600'000] = CarvingHit{1, 0};       // a PNG after the JPGs
    device.scan.carvingHits[2'700'000] = CarvingHit{0, 123};     // a JPG with a known size
    AnalysisContext ctx;
    ctx.device = &device;
    ctx.partition = &partition;
    BuildCarvedTree(ctx);
    ASSERT_EQ(ctx.carvedTree.size(), 1u);
    const CarvedEntry& root = ctx.carvedTree.front();
    EXPECT_EQ(root.name, "Root");
    std::vector<std::pair<std::string, size_t>> folders;
    for (const auto& f : root.children) folders.emplace_back(f.name, f.children.size());
    // Full folders move to Root as they fill; the rest follow in type order. The PNG folder was
    // created after JPG2, so it takes the next number of the shared counter.
    EXPECT_EQ(folders, (std::vector<std::pair<std::string, size_t>>{
                           {"JPG0", 1000}, {"JPG1", 1000}, {"JPG2", 501}, {"PNG3", 1}}));
    auto it = root.children.begin();
    EXPECT_EQ(it->children.front().name, "0.JPG");
    EXPECT_EQ(it->children.back().name, "999.JPG");
    EXPECT_EQ(it->children.front().size, 1000u);
    EXPECT_EQ(it->flags & 0x0F, 3);
    EXPECT_EQ(it->children.front().flags & 0x0F, 4);
    ++it;
    EXPECT_EQ(it->children.front().name, "1000.JPG");
    EXPECT_EQ(std::next(it->children.begin())->name, "1.JPG");
    ++it;
    EXPECT_EQ(it->children.back().size, 123u);
    EXPECT_EQ(it->children.back().start, 2'700'000u);
    // The last JPG before the PNG runs to the PNG; the PNG runs to the next hit.
    EXPECT_EQ(std::prev(std::prev(it->children.end()))->size, 2'600'000u - 2'499'000u);
    ++it;
    EXPECT_EQ(it->children.front().size, 100'000u);
}
