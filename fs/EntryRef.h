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

#include "fs/AnalysisContext.h"
#include "fs/PointerSet.h"

namespace quendra {

enum class FsKind : uint8_t { None = 0, Ext, Reiser, Xfs, Carved };

// "Ext2", "Ext3", "Ext4", "ReiserFs", "Xfs", "FILETYPE"; anything else is None.
FsKind FsKindOf(std::string_view fileSystem);

using EntryRef = std::variant<ExtEntry*, ReiserEntry*, XfsEntry*, CarvedEntry*>;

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

// Depth-first walk below root in children order. pre(entry, parent, depth) is called on the
// way down and returns whether to descend; post(entry, parent) once all children are done.
// root itself gets both calls with parent null. An entry reached a second time is skipped.
template <class E, class Pre, class Post>
void WalkTree(E& root, Pre&& pre, Post&& post) {
    using Iter = decltype(root.children.begin());
    struct Frame {
        E* entry;
        E* parent;
        Iter it;
        Iter end;
    };
    PointerSet seen;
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

// The top-level entries of a tree: "Root" first (every entry under the root key), then
// "Extra Found Files" (key 0); for the carved tree the entries of the carved list.
std::vector<EntryRef> TopLevelEntries(AnalysisContext& ctx, FsKind kind);

// The tree key of every entry (inode number, object id; carved entries: their start), for
// front ends that show an id. Sorted by address: 16 bytes an entry.
class EntryKeyIndex {
public:
    void add(const void* entry, uint64_t key) { m_keys.emplace_back(entry, key); }
    void reserve(size_t n) { m_keys.reserve(n); }
    void seal();
    // The key of an entry of the tree; none for a pointer that is none of its entries.
    std::optional<uint64_t> keyOf(const void* entry) const;
    size_t size() const { return m_keys.size(); }

private:
    std::vector<std::pair<const void*, uint64_t>> m_keys;
};
EntryKeyIndex EntryKeys(const AnalysisContext& ctx, FsKind kind);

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
