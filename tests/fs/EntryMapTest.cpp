#include "fs/EntryMap.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "fs/PointerSet.h"
#include "fs/ext/ExtTypes.h"

namespace quendra {
namespace {

// The tree behaves as the std::map it replaced: same order, same lookups, entries that never
// move, and a walk that meets what is inserted ahead of it while it runs.
TEST(EntryMap, BehavesAsAnOrderedMapWhateverTheInsertOrder) {
    std::mt19937 rng(7);
    EntryMap<uint64_t, std::string> map;
    std::map<uint64_t, std::string> ref;
    std::vector<const std::string*> addresses;
    // Mostly ascending keys with jumps back, as inode tables followed by placeholders give.
    uint64_t next = 1;
    for (int i = 0; i < 20000; ++i) {
        uint64_t key = rng() % 10 == 0 ? rng() % (next + 50) : (next += 1 + rng() % 3);
        auto [it, added] = map.try_emplace(key, std::to_string(key));
        EXPECT_EQ(added, ref.try_emplace(key, std::to_string(key)).second);
        if (added) addresses.push_back(&it->second);
    }
    ASSERT_EQ(map.size(), ref.size());
    std::vector<uint64_t> keys, refKeys;
    for (const auto& [k, v] : map) {
        keys.push_back(k);
        EXPECT_EQ(v, std::to_string(k));
    }
    for (const auto& [k, v] : ref) refKeys.push_back(k);
    EXPECT_EQ(keys, refKeys);
    for (const std::string* p : addresses) EXPECT_EQ(map.at(std::stoull(*p)), *p);  // nothing moved
    for (uint64_t k = 0; k < next + 60; ++k) EXPECT_EQ(map.count(k), ref.count(k)) << k;
    EXPECT_EQ(map.find(next + 1000), map.end());

    // Inserting during a walk: keys ahead of the iterator are met, keys behind it are not.
    EntryMap<uint64_t, int> m;
    for (uint64_t k = 10; k <= 100; k += 10) m.emplace(k, 0);
    std::vector<uint64_t> seen;
    for (auto it = m.begin(); it != m.end(); ++it) {
        seen.push_back(it->first);
        if (it->first == 30) {
            m.emplace(35, 0);   // ahead, among the ascending run
            m.emplace(5, 0);    // behind
            m.emplace(1000, 0); // ahead, at the end
        }
        if (it->first == 1000) m.emplace(999, 0);  // behind, after the last
    }
    EXPECT_EQ(seen, (std::vector<uint64_t>{10, 20, 30, 35, 40, 50, 60, 70, 80, 90, 100, 1000}));
    auto [first, last] = m.equal_range(35);
    ASSERT_NE(first, m.end());
    EXPECT_EQ(first->first, 35u);
    EXPECT_EQ(last->first, 40u);
    m.clear();
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(m.begin(), m.end());
}

// With repeated keys it behaves as std::multimap: equal keys in the order inserted, whether
// they sit in the ascending run or came late, and a walk meets a copy added ahead of it.
TEST(EntryMap, RepeatedKeysBehaveAsAnOrderedMultimap) {
    std::mt19937 rng(11);
    EntryMap<uint64_t, int, true> map;
    std::multimap<uint64_t, int> ref;
    uint64_t next = 1;
    for (int i = 0; i < 20000; ++i) {
        const uint32_t r = rng() % 10;
        const uint64_t key = r == 0 ? rng() % (next + 50) : r < 3 ? next : (next += 1 + rng() % 3);
        EXPECT_EQ(map.emplace(key, i)->second, i);
        ref.emplace(key, i);
    }
    ASSERT_EQ(map.size(), ref.size());
    std::vector<std::pair<uint64_t, int>> got, want(ref.begin(), ref.end());
    for (const auto& [k, v] : map) got.emplace_back(k, v);
    EXPECT_EQ(got, want);
    for (uint64_t k = 0; k < next + 60; ++k) {
        ASSERT_EQ(map.count(k), ref.count(k)) << k;
        auto [first, last] = map.equal_range(k);
        auto [rf, rl] = ref.equal_range(k);
        std::vector<int> a, b;
        for (auto it = first; it != last; ++it) a.push_back(it->second);
        for (auto it = rf; it != rl; ++it) b.push_back(it->second);
        EXPECT_EQ(a, b) << k;
        if (rf != rl) EXPECT_EQ(map.find(k)->second, rf->second) << k;
    }

    EntryMap<uint64_t, int, true> m;
    for (auto [k, v] : {std::pair<uint64_t, int>{10, 0}, {20, 0}, {20, 5}, {30, 0}}) m.emplace(k, v);
    std::vector<std::pair<uint64_t, int>> seen;
    for (auto it = m.begin(); it != m.end(); ++it) {
        seen.emplace_back(it->first, it->second);
        if (it->first == 20 && it->second == 0) {
            m.emplace(20, 1);  // a late copy of the current key: ahead
            m.emplace(10, 1);  // behind
            m.emplace(30, 1);  // ahead, after the run's 30
        }
    }
    EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, int>>{{10, 0}, {20, 0}, {20, 5}, {20, 1}, {30, 0}, {30, 1}}));
    auto from = m.find(20);  // a walk from a found entry after more inserts
    m.emplace(20, 2);
    std::vector<int> twenty;
    for (auto it = from; it != m.end() && it->first == 20; ++it) twenty.push_back(it->second);
    EXPECT_EQ(twenty, (std::vector<int>{0, 5, 1, 2}));
}

TEST(PointerSet, KeepsEveryPointerOnceThroughGrowth) {
    std::vector<int> items(50000);
    PointerSet set;
    for (int& i : items) EXPECT_TRUE(set.insert(&i));
    for (int& i : items) EXPECT_FALSE(set.insert(&i));
    EXPECT_EQ(set.size(), items.size());
    int other = 0;
    EXPECT_FALSE(set.contains(&other));
    EXPECT_FALSE(set.insert(nullptr));
}

// One run in place, more on the heap: every size keeps its runs through copies and moves.
TEST(ExtentList, KeepsItsRunsInPlaceAndOnTheHeap) {
    for (uint32_t n : {0u, 1u, 2u, 4u, 9u}) {
        SCOPED_TRACE(n);
        ExtentList list;
        std::vector<ExtentRun> want;
        for (uint32_t i = 0; i < n; ++i) {
            ExtentRun r{i * 10, 1000 + i, static_cast<uint16_t>(i + 1)};
            list.push_back(r);
            want.push_back(r);
        }
        auto same = [&](const ExtentList& l) {
            ASSERT_EQ(l.size(), want.size());
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(l[i].logicalBlock, want[i].logicalBlock);
                EXPECT_EQ(l[i].physicalBlock, want[i].physicalBlock);
                EXPECT_EQ(l[i].length, want[i].length);
            }
        };
        same(list);
        ExtentList copy = list;
        same(copy);
        ExtentList moved = std::move(copy);
        same(moved);
        EXPECT_TRUE(copy.empty());
        copy = moved;
        same(copy);
        std::span<const ExtentRun> view = list;
        EXPECT_EQ(view.size(), n);
    }
    ExtentList l = {{2, 10, 2}, {0, 20, 1}};
    l = {{5, 30, 3}};
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].physicalBlock, 30u);
    l.clear();
    EXPECT_TRUE(l.empty());
}

}  // namespace
}  // namespace quendra
