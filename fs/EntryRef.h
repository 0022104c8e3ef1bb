#pragma once
// One handle for an entry of any of the four trees, and the walks that saving, filtering,
// statistics and the front ends share. The trees come from damaged disks: a scanned directory
// block may hang an entry a second time, so every walk keeps a visited set and never
// recurses on the machine stack.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "devices/FileSystemKind.h"
#include "fs/AnalysisContext.h"
#include "fs/PointerSet.h"

namespace quendra {

using EntryRef = std::variant<ExtEntry*, ReiserEntry*, XfsEntry*, CarvedEntry*, BtrfsEntry*>;

// The kind of a carved entry sits in the low four bits of its flags (3 folder, 4 file), which
// line up with the EntryKind values of the other trees.
template <class E>
uint8_t KindOf(const E& e) {
    if constexpr (std::is_same_v<E, CarvedEntry>)
        return static_cast<uint8_t>(e.flags & 0x0F);
    else
        return e.kind;
}

inline ExtEntry* ChildPointer(ExtEntry* p) { return p; }
inline ReiserEntry* ChildPointer(ReiserEntry* p) { return p; }
inline XfsEntry* ChildPointer(XfsEntry* p) { return p; }
inline CarvedEntry* ChildPointer(CarvedEntry& c) { return &c; }
inline BtrfsEntry* ChildPointer(BtrfsEntry* p) { return p; }

// Depth-first walk below root in children order. pre(entry, parent, depth) is called on the
// way down and returns whether to descend; post(entry, parent) once all children are done.
// root itself gets both calls with parent null. An entry reached a second time is skipped;
// seen is the visited set (insert(pointer) is true the first time).
template <class E, class Pre, class Post, class Seen>
void WalkTree(E& root, Pre&& pre, Post&& post, Seen& seen) {
    using Iter = decltype(root.children.begin());
    struct Frame {
        E* entry;
        E* parent;
        Iter it;
        Iter end;
    };
    std::vector<Frame> stack;
    seen.insert(&root);
    if (pre(root, static_cast<E*>(nullptr), size_t{0})) stack.push_back({&root, nullptr, root.children.begin(), root.children.end()});
    else {
        post(root, static_cast<E*>(nullptr));
        return;
    }
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.it == top.end) {
            E* done = top.entry;
            E* parent = top.parent;
            stack.pop_back();
            post(*done, parent);
            continue;
        }
        E* child = ChildPointer(*top.it);
        ++top.it;
        if (!child || !seen.insert(child)) continue;
        E* parent = top.entry;
        if (pre(*child, parent, stack.size())) stack.push_back({child, parent, child->children.begin(), child->children.end()});
        else post(*child, parent);
    }
}

template <class E, class Pre, class Post>
void WalkTree(E& root, Pre&& pre, Post&& post) {
    PointerSet seen;
    WalkTree(root, std::forward<Pre>(pre), std::forward<Post>(post), seen);
}

// The top-level entries of a tree: "Root" first (every entry under the root key), then
// "Extra Found Files" (key 0); for the carved tree the entries of the carved list.
std::vector<EntryRef> TopLevelEntries(AnalysisContext& ctx, FsKind kind);
// Appends the entries a tree keeps under key (the top-level entries of an engine's row).
template <class Map, class Key>
void AppendRange(Map& tree, Key key, std::vector<EntryRef>& out) {
    auto [first, last] = tree.equal_range(key);
    for (auto it = first; it != last; ++it) out.push_back(&it->second);
}

// The tree key of every entry (inode number, object id; carved entries: their start), for
// front ends that show an id, and a dense index per entry for visited marks. Entries of a
// flat tree are found by address arithmetic (nothing stored per entry); the others through
// address-sorted pairs (16 bytes an entry).
class EntryKeyIndex {
public:
    struct Found {
        size_t index;  // 0 .. size() - 1, one per entry
        uint64_t key;
    };
    // count nodes of stride bytes from first; the entry of node i at entryOffset bytes into
    // it, its key (a uint64_t) at keyOffset.
    void addRun(const void* first, size_t count, size_t stride, size_t entryOffset, size_t keyOffset);
    void add(const void* entry, uint64_t key) { m_pairs.emplace_back(entry, key); }
    void reserve(size_t n) { m_pairs.reserve(n); }
    void seal();
    std::optional<Found> find(const void* entry) const;
    // The same, trying the run at hint first and leaving the run of this entry there.
    std::optional<Found> find(const void* entry, size_t& hint) const;
    // The key of an entry of the tree; none for a pointer that is none of its entries.
    std::optional<uint64_t> keyOf(const void* entry) const {
        auto f = find(entry);
        return f ? std::optional<uint64_t>(f->key) : std::nullopt;
    }
    size_t size() const { return m_runEntries + m_pairs.size(); }

private:
    struct Run {
        uintptr_t firstEntry;
        size_t count;
        size_t stride;
        size_t keyOffset;   // from the entry to its key (node start + keyOffset - entryOffset)
        size_t entryOffset;
        size_t indexBase;
    };
    std::vector<Run> m_runs;
    size_t m_runEntries = 0;
    std::vector<std::pair<const void*, uint64_t>> m_pairs;
};

// Visited marks for a walk over the entries of an index, one bit each; entries the index
// does not know fall back to a pointer set.
class IndexedVisits {
public:
    explicit IndexedVisits(const EntryKeyIndex& index) : m_index(index), m_bits((index.size() + 63) / 64, 0) {}
    bool insert(const void* p) {
        m_last = p;
        m_lastFound = m_index.find(p, m_hint);
        if (!m_lastFound) return m_other.insert(p);
        uint64_t& word = m_bits[m_lastFound->index / 64];
        const uint64_t bit = uint64_t{1} << (m_lastFound->index % 64);
        if (word & bit) return false;
        word |= bit;
        ++m_count;
        return true;
    }
    bool contains(const void* p) const {
        auto f = m_index.find(p, m_hint);
        if (!f) return m_other.contains(p);
        return (m_bits[f->index / 64] >> (f->index % 64)) & 1;
    }
    size_t count(const void* p) const { return contains(p) ? 1 : 0; }
    size_t size() const { return m_count + m_other.size(); }
    // The key of the entry inserted last when it is p (the walk asks right after inserting).
    std::optional<uint64_t> keyOf(const void* p) const {
        if (p == m_last) return m_lastFound ? std::optional<uint64_t>(m_lastFound->key) : std::nullopt;
        auto f = m_index.find(p, m_hint);
        return f ? std::optional<uint64_t>(f->key) : std::nullopt;
    }

private:
    const EntryKeyIndex& m_index;
    std::vector<uint64_t> m_bits;
    PointerSet m_other;
    const void* m_last = nullptr;
    std::optional<EntryKeyIndex::Found> m_lastFound;
    mutable size_t m_hint = 0;  // run of the last lookup
    size_t m_count = 0;
};
EntryKeyIndex EntryKeys(const AnalysisContext& ctx, FsKind kind);
// As IndexOfTree, but entries kept under a second-entry key show the inode number.
EntryKeyIndex IndexOfXfsTree(const EntryMap<uint64_t, XfsEntry>& tree);

// The index of a flat tree: nothing stored per entry.
template <class E, bool Multi>
EntryKeyIndex IndexOfTree(const EntryMap<uint64_t, E, Multi>& tree) {
    EntryKeyIndex keys;
    tree.forEachRun([&](const auto* node, size_t count) {
        const auto* base = reinterpret_cast<const char*>(node);
        keys.addRun(node, count, sizeof *node, static_cast<size_t>(reinterpret_cast<const char*>(&node->second) - base),
                    static_cast<size_t>(reinterpret_cast<const char*>(&node->first) - base));
    });
    keys.seal();
    return keys;
}

const std::string& EntryName(const EntryRef& ref);
uint8_t EntryKindOf(const EntryRef& ref);
uint64_t EntrySize(const EntryRef& ref);

// Finds an entry by a path of names joined with "/", starting at a top-level name ("Root",
// "Extra Found Files"); the first match in children order wins. Null variant index 0 with a
// null pointer when nothing matches.
EntryRef FindEntryByPath(AnalysisContext& ctx, FsKind kind, std::string_view path);

inline bool IsNull(const EntryRef& ref) {
    return std::visit([](auto* p) { return p == nullptr; }, ref);
}

}  // namespace quendra
