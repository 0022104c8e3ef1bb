// Marking, matching and statistics, the same over the Ext, ReiserFS and XFS trees.
#include <gtest/gtest.h>

#include "fs/Filter.h"

namespace quendra {
namespace {

// Runs one set of marking and counting checks against three entry types by building the same small
// tree for each. The constructor fills ctx through insert and child, a test calls Mark with a
// filter and a generation number, and the result is read either from filterMark or by passing
// top() and that generation to Statistics. An entry counts as selected when its mark equals the
// generation asked for, so marks left by an earlier run do no harm as long as the number changes.
// The carved tree and the text helpers are tested separately.
template <class E>
struct Tree {
    AnalysisContext ctx;
    // These point into the containers of ctx, so they rely on entries keeping their address while
    // later ones are inserted, and a copied Tree would still point into the original.
    E *root, *withDeleted, *gone, *plain, *jpg, *jpeg, *noext, *oldDir, *extra, *found;

    Tree() {
        root = insert(RootKey(), 3, "Root", 0, 0);
        extra = insert(0, 3, "Extra Found Files", 0, 0);
        withDeleted = child(root, 3, "withDeleted", 0, 50);
        gone = child(withDeleted, 2, "gone.txt", 10, 100);
        plain = child(root, 3, "plain", 0, 50);
        jpg = child(plain, 4, "photo.jpg", 1024, 200);
        jpeg = child(plain, 4, "Photo.JPEG", 2048, 300);
        noext = child(plain, 5, "noext", 1024, 300);
        oldDir = child(root, 1, "oldDir", 0, 0);
        found = child(extra, 4, "file0.qx", 5, 400);
    }
    static uint64_t RootKey() {
        if constexpr (std::is_same_v<E, XfsEntry>) return 128;
        return 2;
    }
    E* insert(uint64_t key, uint8_t kind, std::string name, uint64_t size, uint32_t mtime) {
        E e;
        e.kind = kind;
        e.name = std::move(name);
        e.size = size;
        e.mtime = mtime;
        // The branches have to be if constexpr: emplace returns a pair for two of the trees and a
        // plain iterator for ReiserFS, so the branches of the other types would not compile. The
        // address returned is that of the stored entry, not of the local e.
        if constexpr (std::is_same_v<E, ExtEntry>) return &ctx.extTree.emplace(key, std::move(e)).first->second;
        if constexpr (std::is_same_v<E, ReiserEntry>)
            return &ctx.reiserTree.emplace(static_cast<uint32_t>(key), std::move(e))->second;
        if constexpr (std::is_same_v<E, XfsEntry>) return &ctx.xfsTree.emplace(key, std::move(e)).first->second;
    }
    E* child(E* parent, uint8_t kind, std::string name, uint64_t size, uint32_t mtime) {
        // Child keys start at 1000, clear of the top-level keys 0, 2 and 128; a repeated key would
        // hand back the existing Ext or XFS entry instead of a new one.
        E* c = insert(1000 + next++, kind, std::move(name), size, mtime);
        parent->children.push_back(c);
        return c;
    }
    FsKind kind() const {
        if constexpr (std::is_same_v<E, ExtEntry>) return FsKind::Ext;
        if constexpr (std::is_same_v<E, ReiserEntry>) return FsKind::Reiser;
        return FsKind::Xfs;
    }
    std::vector<EntryRef> top() { return TopLevelEntries(ctx, kind()); }
    uint64_t next = 0;
};

FilterSettings Applied(uint8_t flags) {
    FilterSettings s;
    s.flags = flags;
    s.dateTo = ~uint64_t{0};  // "日期:" unticked
    return s;
}

template <class E>
class FilterTest : public ::testing::Test {};
using EntryTypes = ::testing::Types<ExtEntry, ReiserEntry, XfsEntry>;
TYPED_TEST_SUITE(FilterTest, EntryTypes);

TYPED_TEST(FilterTest, FreshAnalysisHidesNothingDespiteTheEmptyDateRange) {
    Tree<TypeParam> t;
    Mark(t.ctx, t.kind(), FilterSettings{}, 0);  // stored dates 0 to 0
    auto top = t.top();
    ASSERT_EQ(top.size(), 2u);
    // Root comes first although the extra folder has the lower key, 0.
    EXPECT_EQ(EntryName(top[0]), "Root");
    // Kinds 1 and 3 count as folders and 2, 4 and 5 as files, which gives five of each.
    EXPECT_EQ(Statistics(top, 0), (EntryStatistics{5, 5, 10 + 1024 + 2048 + 1024 + 5}));
    EXPECT_EQ(TotalSize(top, 0), 10u + 1024 + 2048 + 1024 + 5);
}

TYPED_TEST(FilterTest, DeletedOnlyShowsFoldersThroughTheirDeletedContent) {
    Tree<TypeParam> t;
    Mark(t.ctx, t.kind(), Applied(kFilterDeleted), 1);
    EXPECT_EQ(t.gone->filterMark, 1u);
    EXPECT_EQ(t.withDeleted->filterMark, 1u);  // a normal folder shown for its deleted file
    EXPECT_EQ(t.oldDir->filterMark, 1u);
    EXPECT_EQ(t.root->filterMark, 1u);
    // Compared with NE because an unselected entry may hold any other generation, not a fixed
    // value.
    EXPECT_NE(t.plain->filterMark, 1u);
    EXPECT_NE(t.jpg->filterMark, 1u);
    EXPECT_NE(t.extra->filterMark, 1u);
    auto top = t.top();
    // The folders are Root, withDeleted and oldDir; the file is gone.txt with its 10 bytes.
    EXPECT_EQ(Statistics(top, 1), (EntryStatistics{3, 1, 10}));
    // Statistics of one folder count the folder itself.
    std::vector<EntryRef> one{t.withDeleted};
    EXPECT_EQ(Statistics(one, 1), (EntryStatistics{1, 1, 10}));
    // A later generation that fails keeps the old marks but no longer selects them.
    Mark(t.ctx, t.kind(), Applied(0), 2);
    EXPECT_EQ(t.gone->filterMark, 1u);
    EXPECT_EQ(Statistics(top, 2), (EntryStatistics{}));
}

TYPED_TEST(FilterTest, NameSizeAndDateTests) {
    struct Case {
        const char* what;
        uint8_t mode;
        const char* text;
        uint64_t minSize, maxSize, from, to;
        std::vector<std::string> files;  // selected files, in walk order
    };
    const uint64_t all = ~uint64_t{0};
    const Case cases[] = {
        {"extension ignores case", 1, "JPG", 0, all, 0, all, {"photo.jpg"}},
        {"extension after the last dot", 1, "jpeg", 0, all, 0, all, {"Photo.JPEG"}},
        {"exact name ignores case", 2, "PHOTO.jpeg", 0, all, 0, all, {"Photo.JPEG"}},
        {"fuzzy lowers the name only", 3, "photo", 0, all, 0, all, {"photo.jpg", "Photo.JPEG"}},
        {"fuzzy text as typed", 3, "PHOTO", 0, all, 0, all, {}},
        {"1 KB to 1 KB", 0, "", 1024, 1024, 0, all, {"photo.jpg", "noext"}},
        {"date range", 0, "", 0, all, 150, 250, {"photo.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new tree for each case, since all of them mark with generation 1 and marks from the
        // case before would still count.
        Tree<TypeParam> t;
        // Both flags are set so that only the name, size or date test decides.
        FilterSettings s = Applied(kFilterDeleted | kFilterNormal);
        s.searchMode = c.mode;
        s.searchText = c.text;
        s.minimumSize = c.minSize;
        s.maximumSize = c.maxSize;
        s.dateFrom = c.from;
        s.dateTo = c.to;
        Mark(t.ctx, t.kind(), s, 1);
        std::vector<std::string> files;
        for (auto* e : {t.gone, t.jpg, t.jpeg, t.noext, t.found})
            if (e->filterMark == 1) files.push_back(e->name);
        EXPECT_EQ(files, c.files);
        // Every expected match lies in plain, so the folder must be marked exactly when the list
        // is not empty.
        EXPECT_EQ(t.plain->filterMark == 1, !c.files.empty());
    }
}

TEST(Filter, CarvedTreeNeedsNoFlagAndNoDate) {
    AnalysisContext ctx;
    CarvedEntry& root = ctx.carvedTree.emplace_back();
    root.flags = 3;
    root.name = "Root";
    CarvedEntry& folder = root.children.emplace_back();
    folder.flags = 3;
    folder.name = "JPG0";
    for (uint64_t size : {100, 5000}) {
        CarvedEntry& f = folder.children.emplace_back();
        f.flags = 4;
        f.name = std::to_string(size) + ".JPG";
        f.size = size;
    }
    // Not built with Applied, so the date range stays at its default of 0 to 0.
    FilterSettings s;
    s.flags = 0;  // neither deleted nor normal files
    s.maximumSize = 1000;
    Mark(ctx, FsKind::Carved, s, 3);
    EXPECT_EQ(folder.children.front().filterMark, 3u);
    EXPECT_NE(folder.children.back().filterMark, 3u);
    auto top = TopLevelEntries(ctx, FsKind::Carved);
    // Root and JPG0 are counted through the 100-byte file; the 5000-byte one exceeds the maximum
    // of 1000.
    EXPECT_EQ(Statistics(top, 3), (EntryStatistics{2, 1, 100}));
}

TEST(Filter, FormatsAndUnits) {
    EXPECT_EQ(FormatStatistics({2, 3, 1536}), "size: 1.5 KB  Folders: 2  Files: 3");
    EXPECT_EQ(FormatStatistics({2, 3, 1536}, true), "size: 1.5 KB  Folders: 2  files: 3");
    // 1024 to the fourth power.
    EXPECT_EQ(SizeUnitFactor(4), 1099511627776ull);
    EXPECT_EQ(LowerName("ÄÖÜ.JPG Привет Ωmega"), "äöü.jpg привет ωmega");
    // 0xff cannot occur in UTF-8 and 0xc3 lacks its second byte, yet the A before them is still
    // lowered.
    EXPECT_EQ(LowerName(std::string("A\xff\xc3", 3)), std::string("a\xff\xc3", 3));  // invalid bytes kept
}

}  // namespace
}  // namespace quendra
