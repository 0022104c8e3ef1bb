#include "fs/EntryMap.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "fs/PointerSet.h"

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

}  // namespace
}  // namespace quendra
