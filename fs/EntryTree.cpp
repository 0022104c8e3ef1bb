#include "fs/EntryTree.h"

#include <array>
#include <fmt/format.h>
#include <unordered_map>
#include <unordered_set>

#include "fs/EntryRef.h"
#include "fs/PointerSet.h"
#include "platform/CodePage.h"
#include "fs/FileTypes.h"

namespace quendra {

std::string DecodeName(const AnalysisContext& ctx, std::string_view bytes) {
    // Linux names cannot hold a zero byte; one on disk is damage, and the name ends there
    // rather than smuggling a terminator into a path.
    size_t end = bytes.find('\0');
    if (end != std::string_view::npos) bytes = bytes.substr(0, end);
    return ctx.utf8Names() ? Utf8NameToUtf8(bytes) : NameToUtf8(bytes);
}

void ResetExtState(AnalysisContext& ctx) {
    ctx.groups.clear();
    ctx.extTree.clear();
    ctx.visitedBlocks.clear();
}

namespace {

template <class Tree>
using EntryOf = typename Tree::mapped_type;

template <class Tree>
EntryOf<Tree>* Find(Tree& tree, uint64_t key) {
    if constexpr (requires { tree.lower_bound(key); }) {
        auto it = tree.lower_bound(key);  // the first of equal keys
        return it != tree.end() && it->first == key ? &it->second : nullptr;
    } else {
        auto it = tree.find(key);
        return it != tree.end() ? &it->second : nullptr;
    }
}

template <class Tree>
EntryOf<Tree>* Insert(Tree& tree, uint64_t key, EntryOf<Tree>&& entry) {
    if constexpr (requires { tree.emplace(key, std::move(entry)).second; }) {
        auto [it, added] = tree.emplace(key, std::move(entry));
        return added ? &it->second : nullptr;
    } else {
        return &tree.emplace(key, std::move(entry))->second;
    }
}

template <class Entry>
Entry MakeDir(std::string name) {
    Entry e;
    e.kind = static_cast<uint8_t>(EntryKind::Dir);
    e.name = std::move(name);
    return e;
}

// Every entry must be reachable from the two top-level entries exactly once. Parent numbers
// from a damaged disk can form loops (a directory naming its own descendant as ".."), and
// scanned directory blocks may list an entry a second time; either would make walkers that
// recurse over children loop forever, save twice, or never show the entries at all.
template <class Tree, class Seen>
void MakeTreeShaped(Tree& tree, EntryOf<Tree>* root, EntryOf<Tree>* extra, Seen& seen) {
    using Entry = EntryOf<Tree>;
    std::vector<Entry*> stack;
    auto reach = [&](Entry* start) {
        seen.insert(start);
        stack.push_back(start);
        while (!stack.empty()) {
            Entry* e = stack.back();
            stack.pop_back();
            auto& ch = e->children;
            size_t kept = 0;
            for (Entry* c : ch) {
                if (!seen.insert(c)) continue;  // already shown elsewhere
                ch[kept++] = c;
                stack.push_back(c);
            }
            ch.resize(kept);
        }
    };
    if (root) reach(root);
    reach(extra);
    if (seen.size() >= tree.size() + 1) return;

    // What is left hangs in loops of its own. Cut each loop at one member and show it under
    // "Extra Found Files".
    std::unordered_map<Entry*, Entry*> holder;
    for (auto& [key, e] : tree)
        if (!seen.count(&e))
            for (Entry* c : e.children) holder.emplace(c, &e);
    for (auto& [key, e] : tree) {
        if (seen.contains(&e)) continue;
        Entry* cut = &e;
        std::unordered_set<Entry*> path{cut};
        for (auto h = holder.find(cut); h != holder.end() && !seen.contains(h->second); h = holder.find(cut)) {
            cut = h->second;
            if (!path.insert(cut).second) break;
        }
        if (auto h = holder.find(cut); h != holder.end()) {
            auto& ch = h->second->children;
            std::erase(ch, cut);
        }
        cut->linkState = kLinked;
        extra->children.push_back(cut);
        reach(cut);
    }
}

template <class Tree>
void Assemble(Tree& tree, uint64_t rootKey, bool journalRule, uint64_t journalKey) {
    using Entry = EntryOf<Tree>;
    Entry* root = Find(tree, rootKey);
    if (!root) {
        Entry r = MakeDir<Entry>(kRootName);
        r.parentNumber = static_cast<decltype(r.parentNumber)>(rootKey);
        root = Insert(tree, rootKey, std::move(r));
    } else {
        root->name = kRootName;
        // A damaged root inode may decode as a file; the root must hold its children.
        if (!IsDirKind(root->kind)) root->kind = static_cast<uint8_t>(EntryKind::Dir);
    }
    root->linkState = kLinked;  // placed at the top level
    Entry extra = MakeDir<Entry>(kExtraFoundFilesName);
    extra.linkState = kLinked;

    uint64_t counter = 0;
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        const uint64_t key = it->first;
        Entry& e = it->second;
        if (e.name.empty()) {
            if (journalRule && key == journalKey) {
                e.name = kJournalName;
            } else {
                e.name = IsDirKind(e.kind) ? fmt::format("ChildDir{}", counter) : fmt::format("file{}.qx", counter);
                ++counter;
            }
        }
        if (e.linkState == kLinked || key == rootKey) continue;
        e.linkState = kLinked;
        const uint64_t parentKey = e.parentNumber;
        if (parentKey == 0) {
            extra.children.push_back(&e);
        } else if (Entry* parent = Find(tree, parentKey)) {
            // A parent number that now names a file (its inode reused) cannot hold children.
            if (IsDirKind(parent->kind) || parentKey == rootKey)
                parent->children.push_back(&e);
            else
                extra.children.push_back(&e);
        } else {
            Entry placeholder = MakeDir<Entry>(fmt::format("ChildDir{}", parentKey));
            placeholder.linkState = kLinked;
            placeholder.children.push_back(&e);
            Entry* p = Insert(tree, parentKey, std::move(placeholder));
            extra.children.push_back(p);
        }
    }

    Entry* top = Insert(tree, kExtraFoundFilesKey, std::move(extra));
    if (!top) {
        // Key 0 already taken (only damaged scan input can do that): that entry becomes the
        // top-level folder and takes over what was gathered.
        Entry& taken = *Find(tree, kExtraFoundFilesKey);
        taken.name = kExtraFoundFilesName;
        taken.kind = static_cast<uint8_t>(EntryKind::Dir);
        taken.linkState = kLinked;
        for (Entry* c : extra.children) taken.children.push_back(c);
        top = &taken;
    }
    if constexpr (requires { IndexOfTree(tree); }) {
        // A flat tree numbers its entries: one bit each marks them.
        const EntryKeyIndex index = IndexOfTree(tree);
        IndexedVisits seen(index);
        MakeTreeShaped(tree, root, top, seen);
    } else {
        PointerSet seen(tree.size() + 1);
        MakeTreeShaped(tree, root, top, seen);
    }
}

}  // namespace

void AssembleExtTree(AnalysisContext& ctx) {
    uint64_t journal = ctx.partition ? ctx.partition->metadataCount : 0;
    Assemble(ctx.extTree, kExtRootKey, journal != 0, journal);
}

void AssembleXfsScanTree(AnalysisContext& ctx) { Assemble(ctx.xfsTree, kXfsRootKey, false, 0); }
void AssembleXfsScanTree(AnalysisContext& ctx, uint64_t rootKey) { Assemble(ctx.xfsTree, rootKey, false, 0); }

namespace {
// The carving type names (folder and file names) by type code.
constexpr const auto& kCarvedTypeNames = kFileTypeNames;
constexpr uint8_t kCarvedFolder = 3;
constexpr uint8_t kCarvedFile = 4;
constexpr size_t kFilesPerFolder = 1000;
}  // namespace

std::string_view CarvedTypeName(uint32_t typeCode) { return FileTypeName(typeCode); }

CarvedSpan CarvedHitSpan(const DeviceRecord& device, std::map<int64_t, CarvingHit>::const_iterator hit, uint64_t end) {
    if (device.size != 0) end = std::min(end, device.size);
    const auto offset = static_cast<uint64_t>(hit->first);
    const uint64_t room = hit->first >= 0 && offset < end ? end - offset : 0;
    if (hit->second.size != 0)
        return {std::min(hit->second.size, room), hit->second.truncated || hit->second.size > room};
    auto next = std::next(hit);
    if (next != device.scan.carvingHits.end() && next->first > hit->first)
        return {std::min(static_cast<uint64_t>(next->first) - offset, room), false};
    return {room, false};
}

void BuildCarvedTree(AnalysisContext& ctx) {
    ctx.carvedTree.clear();
    CarvedEntry root;
    root.flags = kCarvedFolder;
    root.name = kRootName;

    struct TypeFolder {
        CarvedEntry folder;
    };
    std::array<TypeFolder, kCarvedTypeNames.size()> folders;
    uint32_t folderCounter = 0;

    static const std::map<int64_t, CarvingHit> kNoHits;
    const auto& hits = ctx.device ? ctx.device->scan.carvingHits : kNoHits;
    const uint64_t end = ctx.partition ? ctx.partition->start + ctx.partition->size : 0;
    SetProgressRange(ctx.progress, static_cast<uint32_t>(hits.size()));
    uint32_t done = 0;
    for (auto it = hits.begin(); it != hits.end(); ++it) {
        SetProgressPos(ctx.progress, ++done);
        if (Cancelled()) break;
        const uint32_t code = it->second.typeCode;
        if (code >= folders.size()) continue;  // not a type we can name
        TypeFolder& tf = folders[code];
        size_t count = tf.folder.children.size();
        uint32_t number = static_cast<uint32_t>(count);
        if (count % kFilesPerFolder == 0) {
            if (count != 0) {
                // The first file of a type's next folder keeps the full folder's count.
                root.children.push_back(std::move(tf.folder));
                tf.folder = CarvedEntry();
            }
            tf.folder.flags = kCarvedFolder;
            tf.folder.name = fmt::format("{}{}", kCarvedTypeNames[code], folderCounter++);
        }
        const CarvedSpan span = ctx.device ? CarvedHitSpan(*ctx.device, it, end) : CarvedSpan{};
        CarvedEntry file;
        file.flags = kCarvedFile;
        file.start = static_cast<uint64_t>(it->first);
        file.size = span.length;
        file.truncated = span.truncated;
        file.name = fmt::format("{}.{}", number, kCarvedTypeNames[code]);
        tf.folder.children.push_back(std::move(file));
    }
    for (auto& tf : folders)
        if (!tf.folder.children.empty()) root.children.push_back(std::move(tf.folder));
    ctx.carvedTree.push_back(std::move(root));
}

}  // namespace quendra
