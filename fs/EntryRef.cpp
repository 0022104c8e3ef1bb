/*
 * Resolves references to entries of differing types: lists a kind's top entries, finds one by
 * path, reads its name, kind and size, and maps an entry's address back to a position and key. The
 * address index takes runs of evenly spaced nodes and single pairs, is then sealed, and only then
 * searched. Kinds with an engine go through its row, while carved entries are handled here.
 */
#include "fs/EntryRef.h"

#include "fs/Engines.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace quendra {

namespace {

// The first child of that name wins; a later sibling with the same name is not reached by path.
template <class E>
E* FindChild(E& parent, std::string_view name) {
    for (auto& c : parent.children) {
        E* child = ChildPointer(c);
        if (child && child->name == name) return child;
    }
    return nullptr;
}

}  // namespace

// As IndexOfTree, but entries kept under a second-entry key show the inode number. In every
// run of ascending keys those form one stretch, found by halving.
EntryKeyIndex IndexOfXfsTree(const EntryMap<uint64_t, XfsEntry>& tree) {
    EntryKeyIndex keys;
    tree.forEachRun([&](const auto* node, size_t count) {
        const auto* base = reinterpret_cast<const char*>(node);
        const size_t entryOffset = static_cast<size_t>(reinterpret_cast<const char*>(&node->second) - base);
        const size_t keyOffset = static_cast<size_t>(reinterpret_cast<const char*>(&node->first) - base);
        auto firstAtLeast = [&](uint64_t key) {
            size_t lo = 0, hi = count;
            while (lo < hi) {
                const size_t mid = lo + (hi - lo) / 2;
                if (node[mid].first < key) lo = mid + 1;
                else hi = mid;
            }
            return lo;
        };
        const size_t from = firstAtLeast(kXfsSecondEntryKeyBase);
        const size_t to = firstAtLeast(kXfsSecondEntryKeyBase + (~kXfsSecondEntryKeyMask + 1));
        // With 10 nodes and the stretch at 6 to 8, this adds a run of 6, three pairs and a run of
        // 1. The pairs are needed because a run reports the stored key as it is.
        keys.addRun(node, from, sizeof *node, entryOffset, keyOffset);
        for (size_t i = from; i < to; ++i) keys.add(&node[i].second, XfsShownKey(node[i].first));
        keys.addRun(node + to, count - to, sizeof *node, entryOffset, keyOffset);
    });
    keys.seal();
    return keys;
}

std::vector<EntryRef> TopLevelEntries(AnalysisContext& ctx, FsKind kind) {
    std::vector<EntryRef> out;
    if (kind == FsKind::Carved)
        for (auto& e : ctx.carvedTree) out.push_back(&e);
    else if (const FsEngine* engine = EngineOf(kind))
        engine->topLevel(ctx, out);
    return out;
}

void EntryKeyIndex::addRun(const void* first, size_t count, size_t stride, size_t entryOffset, size_t keyOffset) {
    if (count == 0) return;
    // The index base is taken before seal sorts the runs, so positions follow the order of adding:
    // runs of 6 and 1 get 0 to 5 and 6, and the pairs count on from 7.
    m_runs.push_back({reinterpret_cast<uintptr_t>(first) + entryOffset, count, stride, keyOffset, entryOffset, m_runEntries});
    m_runEntries += count;
}

// find halves both lists and could miss entries in unsorted ones, so this comes after the last
// add.
void EntryKeyIndex::seal() {
    std::sort(m_runs.begin(), m_runs.end(), [](const Run& a, const Run& b) { return a.firstEntry < b.firstEntry; });
    std::sort(m_pairs.begin(), m_pairs.end(), [](const auto& a, const auto& b) { return std::less<>()(a.first, b.first); });
}

std::optional<EntryKeyIndex::Found> EntryKeyIndex::find(const void* entry) const {
    size_t hint = 0;
    return find(entry, hint);
}

std::optional<EntryKeyIndex::Found> EntryKeyIndex::find(const void* entry, size_t& hint) const {
    const uintptr_t p = reinterpret_cast<uintptr_t>(entry);
    auto within = [&](const Run& r) { return p >= r.firstEntry && p - r.firstEntry < r.count * r.stride; };
    // Walks meet siblings next to each other: the run of the last hit usually holds the next.
    if (hint >= m_runs.size() || !within(m_runs[hint])) {
        auto run = std::upper_bound(m_runs.begin(), m_runs.end(), p, [](uintptr_t v, const Run& r) { return v < r.firstEntry; });
        // Only the last run starting at or below p can hold it. On a miss the hint is left out of
        // range, which makes the next call search afresh.
        if (run != m_runs.begin() && within(*std::prev(run))) hint = static_cast<size_t>(std::prev(run) - m_runs.begin());
        else hint = m_runs.size();
    }
    if (hint < m_runs.size()) {
        const Run& run = m_runs[hint];
        const uintptr_t off = p - run.firstEntry;
        // A run is one chunk of a few hundred kilobytes: 32-bit division, several times faster.
        const bool narrow = run.count * run.stride <= UINT32_MAX;
        // Stride 200 and offset 600 give slot 3. Offset 650 gives 3 as well, but 3 * 200 is not
        // 650, so the address is no entry of this run and the pairs are tried.
        const size_t slot = narrow ? static_cast<uint32_t>(off) / static_cast<uint32_t>(run.stride) : off / run.stride;
        if (slot * run.stride == off) {
            uint64_t key;
            // p less entryOffset is the node's start. Eight bytes are copied, so a run needs keys
            // of that width.
            std::memcpy(&key, reinterpret_cast<const void*>(p - run.entryOffset + run.keyOffset), sizeof key);
            return Found{run.indexBase + slot, key};
        }
    }
    auto it = std::lower_bound(m_pairs.begin(), m_pairs.end(), entry,
                               [](const auto& a, const void* q) { return std::less<>()(a.first, q); });
    if (it == m_pairs.end() || it->first != entry) return std::nullopt;
    return Found{m_runEntries + static_cast<size_t>(it - m_pairs.begin()), it->second};
}

EntryKeyIndex EntryKeys(const AnalysisContext& ctx, FsKind kind) {
    EntryKeyIndex keys;
    if (const FsEngine* engine = EngineOf(kind)) return engine->entryKeys(ctx);
    if (kind == FsKind::Carved)
        for (const auto& top : ctx.carvedTree) {
            auto& root = const_cast<CarvedEntry&>(top);
            WalkTree(
                root, [&](CarvedEntry& e, CarvedEntry*, size_t) { keys.add(&e, e.start); return true; },
                [](CarvedEntry&, CarvedEntry*) {});
        }
    keys.seal();
    return keys;
}

const std::string& EntryName(const EntryRef& ref) {
    // Handed out by reference for a null entry, so it has to outlive the call.
    static const std::string empty;
    return std::visit([](auto* p) -> const std::string& { return p ? p->name : empty; }, ref);
}

// A null reference gives 0, which counts as neither directory nor file.
uint8_t EntryKindOf(const EntryRef& ref) {
    return std::visit([](auto* p) -> uint8_t { return p ? KindOf(*p) : 0; }, ref);
}

uint64_t EntrySize(const EntryRef& ref) {
    return std::visit([](auto* p) -> uint64_t { return p ? p->size : 0; }, ref);
}

// For "top/a/b/" the trailing slash goes, "top" picks the top entry, then "a" and "b" are looked
// up level by level. "top" alone returns the top entry itself.
EntryRef FindEntryByPath(AnalysisContext& ctx, FsKind kind, std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.find('/');
    std::string_view head = path.substr(0, slash);
    std::string_view rest = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    for (const EntryRef& top : TopLevelEntries(ctx, kind)) {
        if (EntryName(top) != head) continue;
        EntryRef found = std::visit(
            [&](auto* p) -> EntryRef {
                using E = std::remove_pointer_t<decltype(p)>;
                E* cur = p;
                std::string_view r = rest;
                while (cur && !r.empty()) {
                    size_t s = r.find('/');
                    cur = FindChild(*cur, r.substr(0, s));
                    r = s == std::string_view::npos ? std::string_view{} : r.substr(s + 1);
                }
                return cur;
            },
            top);
        // If the descent fails, a later top entry of the same name still gets its turn.
        if (!IsNull(found)) return found;
    }
    // The null has type ExtEntry whatever the kind, so test the result with IsNull, not by the
    // type it holds.
    return static_cast<ExtEntry*>(nullptr);
}

}  // namespace quendra
