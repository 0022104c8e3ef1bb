// ReiserFS analysis: walk the S+tree (or the leaves a partition scan found), stage every item
// by object key, merge the staged items into entries and hang them under "Root" and
// "Extra Found Files".
#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <ranges>
#include <set>
#include <tuple>
#include <vector>

#include "core/Bytes.h"
#include "fs/Analysis.h"
#include "fs/EntryRef.h"
#include "fs/EntryTree.h"
#include "fs/reiser/ReiserFormat.h"
#include "fs/reiser/ReiserLeaf.h"

namespace quendra {

namespace {

using namespace reiser;

// A ReiserFS tree has at most five levels; the margin only tolerates odd but harmless trees.
constexpr unsigned kMaxTreeDepth = 8;

std::string DeviceName(const AnalysisContext& ctx) {
    if (!ctx.device) return {};
    return ctx.device->displayName.empty() ? ctx.device->path : ctx.device->displayName;
}

class ReiserWalk {
public:
    ReiserWalk(AnalysisContext& ctx, DeviceHandle& device, const ReiserGeometry& geo)
        : m_ctx(ctx), m_device(device), m_geo(geo), m_name(DeviceName(ctx)) {}

    // bytes: the block when the caller has read it already.
    void walkTree(uint64_t position, unsigned depth, const uint8_t* bytes = nullptr) {
        if (Cancelled() || depth > kMaxTreeDepth) return;
        if (!m_geo.holdsBlock(position)) return;
        if (!m_ctx.visitedBlocks.insert(position).second) return;
        std::vector<uint8_t> block;
        if (!bytes) {
            block.resize(m_geo.blockSize);
            if (!readBlock(position, block)) return;
            bytes = block.data();
        }
        Bytes b(bytes, m_geo.blockSize);
        uint16_t level = b.u16le(kBlockLevel);
        uint32_t count = b.u16le(kBlockItemCount);
        if (level == 1) {
            ParseReiserLeaf(m_ctx, b, position);
            return;
        }
        if (level < 2) return;
        // An internal node holds count keys and count + 1 child pointers after its head.
        uint64_t pointers = kBlockHeadBytes + uint64_t{count} * kInternalKeyBytes;
        // The subtrees of the root are the only units whose number is known in advance.
        if (depth == 0) SetProgressRange(m_ctx.progress, count + 1);
        // One buffer per level, kept from node to node.
        if (m_runs.size() <= depth) m_runs.resize(depth + 1);
        Run& run = m_runs[depth];
        run.count = 0;
        for (uint32_t i = 0; i <= count; ++i) {
            uint64_t at = pointers + uint64_t{i} * kChildPointerBytes;
            if (!b.has(at, kChildPointerBytes)) break;
            uint32_t child = b.u32le(at);
            if (child < m_geo.blockCount) {
                if (!run.holds(child)) readRun(b, at, child, run);
                walkTree(m_geo.start + uint64_t{child} * m_geo.blockSize, depth + 1, run.bytesOf(child, m_geo.blockSize));
            }
            if (depth == 0) SetProgressPos(m_ctx.progress, i + 1);
            if (Cancelled()) return;
        }
    }

    void parseScannedLeaves() {
        const auto& leaves = m_ctx.device->scan.reiserLeafBlocks;
        SetProgressRange(m_ctx.progress, static_cast<uint32_t>(std::min<size_t>(leaves.size(), UINT32_MAX)));
        uint32_t done = 0;
        std::vector<uint8_t> block(m_geo.blockSize);
        uint64_t end = m_geo.start + m_geo.size;
        for (const auto& [offset, value] : leaves) {
            (void)value;
            if (Cancelled()) return;
            SetProgressPos(m_ctx.progress, done++);
            if (offset <= 0) continue;
            uint64_t position = static_cast<uint64_t>(offset);
            if (position <= m_geo.start || position >= end) continue;
            if (!readBlock(position, block)) continue;
            ParseReiserLeaf(m_ctx, Bytes(block.data(), block.size()), position);
        }
    }

private:
    // Children in consecutive blocks (a tree as it is written, leaves side by side), read at
    // once; anything else, or a read that comes back short, is read block by block.
    struct Run {
        std::vector<uint8_t> bytes;
        uint32_t first = 0;
        uint32_t count = 0;
        bool holds(uint32_t block) const { return block >= first && block - first < count; }
        const uint8_t* bytesOf(uint32_t block, uint32_t blockSize) const {
            return holds(block) ? bytes.data() + uint64_t{block - first} * blockSize : nullptr;
        }
    };
    static constexpr uint32_t kRunBytes = 0x40000;

    void readRun(Bytes node, uint64_t at, uint32_t child, Run& run) {
        run.count = 0;
        const uint32_t most = std::max<uint32_t>(1, kRunBytes / m_geo.blockSize);
        uint32_t n = 1;
        while (n < most && child + n < m_geo.blockCount && node.has(at + uint64_t{n} * kChildPointerBytes, kChildPointerBytes) &&
               node.u32le(at + uint64_t{n} * kChildPointerBytes) == child + n)
            ++n;
        const uint64_t position = m_geo.start + uint64_t{child} * m_geo.blockSize;
        if (n < 2 || !m_geo.holdsBlock(position + uint64_t{n - 1} * m_geo.blockSize)) return;
        const uint32_t bytes = n * m_geo.blockSize;
        if (run.bytes.size() < bytes) run.bytes.resize(std::max<size_t>(bytes, kRunBytes));
        if (ReadDeviceResult(m_device, run.bytes.data(), bytes, position).bytes != bytes) return;
        run.first = child;
        run.count = n;
    }

    bool readBlock(uint64_t position, std::vector<uint8_t>& block) {
        ReadResult why = ReadDeviceResult(m_device, block.data(), m_geo.blockSize, position);
        if (why.bytes != m_geo.blockSize) {
            LogReadFailed(m_ctx.log, "error", m_name, 3, static_cast<int64_t>(position), why);
            return false;
        }
        return true;
    }

    AnalysisContext& m_ctx;
    DeviceHandle& m_device;
    const ReiserGeometry& m_geo;
    std::string m_name;
    std::deque<Run> m_runs;  // by depth; a deque, so that growing it moves no level's buffer
};

ReiserEntry MakeEntry(uint8_t kind, std::string name, uint32_t parent) {
    ReiserEntry e;
    e.kind = kind;
    e.name = std::move(name);
    e.parentNumber = parent;
    return e;
}

// The end of the file the items reach, for objects whose stat data was lost.
uint64_t CoveredSize(const ReiserEntry& e, uint32_t blockSize) {
    uint64_t end = 0;
    for (const auto& item : e.dataItems) {
        uint64_t bytes = item.type == kReiserDirect ? item.length : uint64_t{item.length / 4} * blockSize;
        // Offsets count from 1; a 0 from a damaged key counts as the file's start.
        end = std::max(end, (item.fileOffset ? item.fileOffset - 1 : 0) + bytes);
    }
    return end;
}

constexpr uint32_t kNone = UINT32_MAX;

template <class Records, class Less>
void SortOnce(Records&& records, Less less) {
    if (!std::is_sorted(records.begin(), records.end(), less)) std::sort(records.begin(), records.end(), less);
}

// Of several stat records of one key (an old copy, a leaf read twice) one is kept only when it
// tells something new: the first of each kind and size, and of directories only the first.
void DropRepeatedStats(std::deque<ReiserStatRecord>& stats) {
    const auto dir = static_cast<uint8_t>(EntryKind::Dir);
    std::set<std::pair<uint8_t, uint64_t>> kept;
    size_t out = 0;
    for (size_t i = 0; i < stats.size();) {
        size_t j = i + 1;
        while (j < stats.size() && stats[j].key == stats[i].key) ++j;
        if (j - i == 1) {
            stats[out++] = stats[i];
        } else {
            kept.clear();
            bool dirKept = false;
            for (size_t k = i; k < j; ++k) {
                const bool isDir = stats[k].kind == dir;
                if (isDir && dirKept) continue;
                if (!kept.emplace(stats[k].kind, stats[k].size).second) continue;
                dirKept = dirKept || isDir;
                stats[out++] = stats[k];
            }
        }
        i = j;
    }
    stats.resize(out);
}

void DropRepeatedItems(std::deque<ReiserItemRecord>& items) {
    auto order = [](const ReiserItemRecord& a, const ReiserItemRecord& b) {
        return std::tie(a.key, a.item.fileOffset, a.item.position, a.item.length) <
               std::tie(b.key, b.item.fileOffset, b.item.position, b.item.length);
    };
    SortOnce(items, order);
    auto same = [&](const ReiserItemRecord& a, const ReiserItemRecord& b) { return !order(a, b) && !order(b, a); };
    items.erase(std::unique(items.begin(), items.end(), same), items.end());
}

// One entry to make. Entries are met in key order (stat records, then objects known only by
// their items) and made in object-id order, so that the tree is one ascending run.
struct PendingEntry {
    uint32_t objectId;
    uint32_t seq;       // order met: equal object ids keep it
    uint32_t dirId;
    uint32_t stat;      // record in stats; kNone for an object whose stat data was lost
    uint32_t name;      // record in names; kNone: "qx" and qx
    uint32_t qx;
    uint32_t direct;    // first item of the key in directItems; kNone when this entry takes none
    uint32_t indirect;  // the same in indirectItems
};

template <class Records>
uint32_t FirstOf(const Records& records, const ReiserKey& key) {
    auto it = std::lower_bound(records.begin(), records.end(), key, [](const auto& r, const ReiserKey& k) { return r.key < k; });
    return it != records.end() && it->key == key ? static_cast<uint32_t>(it - records.begin()) : kNone;
}

// Names sorted by key, the first name of a key first. A directory's names lie together (the
// directory's id is their key's first half) in hash order: each directory is sorted on its
// own, and the whole only when the directories do not follow each other in key order.
void SortNames(std::deque<ReiserNameRecord>& names) {
    auto less = [](const ReiserNameRecord& a, const ReiserNameRecord& b) { return std::tie(a.key, a.seq) < std::tie(b.key, b.seq); };
    bool ordered = true;
    for (auto from = names.begin(); from != names.end();) {
        auto to = from + 1;
        while (to != names.end() && to->key.dirId == from->key.dirId) ++to;
        SortOnce(std::ranges::subrange(from, to), less);
        if (to != names.end() && !less(*(to - 1), *to)) ordered = false;
        from = to;
    }
    if (!ordered) std::sort(names.begin(), names.end(), less);
}

class Merger {
public:
    Merger(AnalysisContext& ctx, const ReiserGeometry& geo) : m_ctx(ctx), m_st(ctx.reiserStaging), m_geo(geo) {}

    void run() {
        ReiserStaging& st = m_st;
        // Records are numbered with 32 bits; more than that cannot come from a real partition.
        for (auto* items : {&st.directItems, &st.indirectItems})
            if (items->size() >= kNone) items->resize(kNone - 1);
        if (st.stats.size() >= kNone) st.stats.resize(kNone - 1);
        if (st.names.size() >= kNone) st.names.resize(kNone - 1);

        SortOnce(st.stats, [](const auto& a, const auto& b) { return std::tie(a.key, a.seq) < std::tie(b.key, b.seq); });
        SortNames(st.names);
        DropRepeatedStats(st.stats);
        DropRepeatedItems(st.directItems);
        DropRepeatedItems(st.indirectItems);
        if (inStatOrder()) consumeInOrder();
        else mergeByObject();
        st.clear();
    }

private:
    // Whether making the entries in key order puts their object ids in ascending order and
    // every item has its stat record: the usual tree, merged by taking records off the front.
    bool inStatOrder() const {
        uint32_t last = 0;
        for (const ReiserStatRecord& s : m_st.stats) {
            if (s.key.objectId < last) return false;
            last = s.key.objectId;
        }
        for (const auto* items : {&m_st.directItems, &m_st.indirectItems}) {
            auto stat = m_st.stats.begin();
            for (const ReiserItemRecord& r : *items) {
                while (stat != m_st.stats.end() && stat->key < r.key) ++stat;
                if (stat == m_st.stats.end() || stat->key != r.key) return false;
            }
        }
        return true;
    }

    // Records are released as they are used, so the staging shrinks while the tree grows.
    void consumeInOrder() {
        ReiserStaging& st = m_st;
        ReiserKey last{};
        bool any = false;
        while (!st.stats.empty()) {
            const ReiserStatRecord stat = st.stats.front();
            st.stats.pop_front();
            const ReiserKey key = stat.key;
            while (!st.names.empty() && st.names.front().key < key) st.names.pop_front();
            ReiserEntry e;
            if (!any || key != last) {
                // The first record of a key takes the key's items.
                for (auto* items : {&st.directItems, &st.indirectItems}) {
                    while (!items->empty() && items->front().key < key) items->pop_front();
                    while (!items->empty() && items->front().key == key) {
                        e.dataItems.insert(items->front().item);
                        items->pop_front();
                    }
                }
            }
            const bool named = !st.names.empty() && st.names.front().key == key;
            if (named && any && key == last) e.name = m_last->name;  // old copies share the name
            else if (named) e.name = std::move(st.names.front().name);
            else e.name = fmt::format("qx{}", m_counter++);
            fill(e, key, &stat);
            m_last = &m_ctx.reiserTree.emplace(key.objectId, std::move(e))->second;
            last = key;
            any = true;
        }
    }

    // Anything else: the entries in key order (stat records, then objects known only by their
    // items), made in object-id order.
    void mergeByObject() {
        ReiserStaging& st = m_st;
        std::deque<PendingEntry> pending;
        auto add = [&](const ReiserKey& key, uint32_t stat, uint32_t name, uint32_t direct, uint32_t indirect) {
            PendingEntry p{key.objectId, static_cast<uint32_t>(pending.size()), key.dirId, stat, name, 0, direct, indirect};
            if (name == kNone) p.qx = m_counter++;
            pending.push_back(p);
        };
        // Stat records: the first record of a key takes the key's items.
        size_t ni = 0, di = 0, ii = 0;
        auto at = [](const auto& records, size_t& i, const ReiserKey& key) {
            while (i < records.size() && records[i].key < key) ++i;
            return i < records.size() && records[i].key == key ? static_cast<uint32_t>(i) : kNone;
        };
        for (size_t i = 0; i < st.stats.size(); ++i) {
            const ReiserKey key = st.stats[i].key;
            const uint32_t name = at(st.names, ni, key);
            const bool first = i == 0 || st.stats[i - 1].key != key;
            add(key, static_cast<uint32_t>(i), name, first ? at(st.directItems, di, key) : kNone,
                first ? at(st.indirectItems, ii, key) : kNone);
        }
        // Objects whose stat data was never found: one file per key, those with indirect items
        // first.
        size_t si = 0;
        for (size_t i = 0; i < st.indirectItems.size(); ++i) {
            const ReiserKey key = st.indirectItems[i].key;
            if (i > 0 && st.indirectItems[i - 1].key == key) continue;
            if (at(st.stats, si, key) != kNone) continue;
            add(key, kNone, FirstOf(st.names, key), FirstOf(st.directItems, key), static_cast<uint32_t>(i));
        }
        si = 0, ii = 0;
        for (size_t i = 0; i < st.directItems.size(); ++i) {
            const ReiserKey key = st.directItems[i].key;
            if (i > 0 && st.directItems[i - 1].key == key) continue;
            if (at(st.stats, si, key) != kNone || at(st.indirectItems, ii, key) != kNone) continue;
            add(key, kNone, FirstOf(st.names, key), static_cast<uint32_t>(i), kNone);
        }

        SortOnce(pending, [](const PendingEntry& a, const PendingEntry& b) {
            return std::tie(a.objectId, a.seq) < std::tie(b.objectId, b.seq);
        });
        auto takeItems = [](const std::deque<ReiserItemRecord>& items, uint32_t from, const ReiserKey& key, ReiserEntry& e) {
            if (from == kNone) return;
            for (size_t j = from; j < items.size() && items[j].key == key; ++j) e.dataItems.insert(items[j].item);
        };
        uint32_t lastName = kNone;
        for (const PendingEntry& p : pending) {
            const ReiserKey key{p.dirId, p.objectId};
            ReiserEntry e;
            // Direct items first: of equal offsets they come before indirect ones.
            takeItems(st.directItems, p.direct, key, e);
            takeItems(st.indirectItems, p.indirect, key, e);
            // Old copies of an object follow each other and share the name.
            if (p.name == kNone) e.name = fmt::format("qx{}", p.qx);
            else if (p.name == lastName) e.name = m_last->name;
            else e.name = std::move(st.names[p.name].name);
            lastName = p.name;
            fill(e, key, p.stat == kNone ? nullptr : &st.stats[p.stat]);
            m_last = &m_ctx.reiserTree.emplace(p.objectId, std::move(e))->second;
        }
    }

    void fill(ReiserEntry& e, const ReiserKey& key, const ReiserStatRecord* stat) const {
        e.parentNumber = key.dirId;
        if (stat) {
            e.kind = stat->kind;
            e.ctime = stat->ctime;
            e.mtime = stat->mtime;
            e.size = stat->size;
        } else {
            // Objects whose stat data was lost are files; the size is the end of what the
            // items reach, so that saving does not cut the recovered bytes away.
            e.kind = static_cast<uint8_t>(EntryKind::File);
            e.size = CoveredSize(e, m_geo.blockSize);
        }
    }

    AnalysisContext& m_ctx;
    ReiserStaging& m_st;
    const ReiserGeometry& m_geo;
    uint32_t m_counter = 0;  // of the "qx" names, in key order
    const ReiserEntry* m_last = nullptr;
};

class Assembly {
public:
    Assembly(AnalysisContext& ctx, const ReiserGeometry& geo) : m_tree(ctx.reiserTree), m_geo(geo), m_ctx(ctx) {}

    void run() {
        nameRoots();
        // First pass: only a directory of the parent's id takes the entry.
        for (auto& [key, e] : m_tree) {
            if (e.linkState == kLinked || key == kRootKey) continue;
            for (auto it = m_tree.find(e.parentNumber); it != m_tree.end() && it->first == e.parentNumber; ++it)
                if (it->second.kind == static_cast<uint8_t>(EntryKind::Dir) && &it->second != &e) {
                    attach(it->second, e);
                    break;
                }
        }
        ReiserEntry extra = MakeEntry(static_cast<uint8_t>(EntryKind::Dir), kExtraFoundFilesName, 0);
        extra.linkState = kLinked;
        std::vector<ReiserEntry*> extraChildren;
        uint32_t placeholders = 0;
        // Second pass: any entry of the parent's id, else a placeholder under "Extra Found Files".
        // Placeholders inserted here lie under keys the walk may still reach; they are linked.
        for (auto it = m_tree.begin(); it != m_tree.end(); ++it) {
            ReiserEntry& e = it->second;
            if (e.linkState == kLinked || it->first == kRootKey) continue;
            ReiserEntry* parent = nullptr;
            for (auto p = m_tree.find(e.parentNumber); p != m_tree.end() && p->first == e.parentNumber && !parent; ++p)
                if (&p->second != &e) parent = &p->second;
            if (!parent) {
                ReiserEntry ph = MakeEntry(static_cast<uint8_t>(EntryKind::Dir),
                                           fmt::format("ChildDir{}", placeholders++), 0);
                ph.linkState = kLinked;
                parent = &m_tree.emplace(e.parentNumber, std::move(ph))->second;
                extraChildren.push_back(parent);
            }
            attach(*parent, e);
        }
        if (!everyAttachedReachable(extraChildren)) breakCycles(extraChildren);

        ReiserEntry journal = MakeEntry(static_cast<uint8_t>(EntryKind::File), kJournalName, 0);
        journal.linkState = kLinked;
        if (auto item = journalItem()) {
            journal.size = item->length;
            journal.dataItems.insert(*item);
        }
        extraChildren.push_back(&m_tree.emplace(kJournalKey, std::move(journal))->second);
        extra.children = std::move(extraChildren);
        m_tree.emplace(kExtraKey, std::move(extra));
    }

private:
    static constexpr uint32_t kRootKey = 2;
    static constexpr uint32_t kJournalKey = 1;
    static constexpr uint32_t kExtraKey = 0;

    void nameRoots() {
        auto [lo, hi] = m_tree.equal_range(kRootKey);
        if (lo == hi) {
            ReiserEntry root = MakeEntry(static_cast<uint8_t>(EntryKind::Dir), kRootName, kRootKey);
            m_tree.emplace(kRootKey, std::move(root));
            return;
        }
        uint32_t n = 0;
        for (auto it = lo; it != hi; ++it, ++n) {
            ReiserEntry& e = it->second;
            if (e.kind == 0) e.kind = static_cast<uint8_t>(EntryKind::Dir);
            if (e.kind == static_cast<uint8_t>(EntryKind::Dir)) e.name = n == 0 ? std::string(kRootName) : fmt::format("Root{}", n);
        }
    }

    void attach(ReiserEntry& parent, ReiserEntry& child) {
        child.linkState = kLinked;
        parent.children.push_back(&child);
        ++m_attached;
    }

    // An entry is attached once at most, so below the roots and the placeholders the entries
    // form trees: each attached entry is met once, unless some hang in rings of their own.
    bool everyAttachedReachable(const std::vector<ReiserEntry*>& placeholders) {
        size_t met = 0;
        std::vector<const ReiserEntry*> stack(placeholders.begin(), placeholders.end());
        for (auto [it, end] = m_tree.equal_range(kRootKey); it != end; ++it) stack.push_back(&it->second);
        while (!stack.empty()) {
            const ReiserEntry* e = stack.back();
            stack.pop_back();
            for (const ReiserEntry* c : e->children) {
                if (++met > m_attached) return false;
                stack.push_back(c);
            }
        }
        return met == m_attached;
    }

    // Keys from a damaged disk can make objects each other's parents; such a ring hangs from
    // nothing and would stay invisible. Each ring is cut where the climb from its first entry
    // in tree order meets itself; the entry cut off shows under "Extra Found Files".
    void breakCycles(std::vector<ReiserEntry*>& extraChildren) {
        // Every entry is numbered by the tree; each attached one sits in one children list.
        const EntryKeyIndex index = IndexOfTree(m_tree);
        auto number = [&](const ReiserEntry* e) { return index.find(e)->index; };
        std::vector<ReiserEntry*> parentOf(index.size(), nullptr);
        for (auto& [key, e] : m_tree)
            for (ReiserEntry* c : e.children) parentOf[number(c)] = &e;
        std::vector<uint8_t> state(index.size(), 0);  // 1 on the current path, 2 done
        std::vector<size_t> path;
        for (auto& [key, e] : m_tree) {
            size_t at = number(&e);
            if (key == kRootKey || !parentOf[at] || state[at] == 2) continue;
            // Climb towards the top; meeting the current path again means a ring.
            path.clear();
            ReiserEntry* up = &e;
            while (up && state[at] == 0) {
                state[at] = 1;
                path.push_back(at);
                up = parentOf[at];
                if (up) at = number(up);
            }
            if (up && state[at] == 1) {
                auto& siblings = parentOf[at]->children;
                siblings.erase(std::find(siblings.begin(), siblings.end(), up));
                parentOf[at] = nullptr;
                extraChildren.push_back(up);
            }
            for (size_t p : path) state[p] = 2;
        }
    }

    std::optional<ReiserDataItem> journalItem() const {
        const PartitionRecord& part = *m_ctx.partition;
        if (part.metadataPosition == kUnsetPosition || part.extraPosition == kUnsetPosition) return std::nullopt;
        // The journal must lie inside the partition; a larger recorded size is cut to its end.
        uint64_t end = m_geo.start + m_geo.size;
        if (part.metadataPosition < m_geo.start || part.metadataPosition >= end) return std::nullopt;
        uint64_t bytes = std::min<uint64_t>(part.extraPosition, m_geo.blockCount) * m_geo.blockSize;
        bytes = std::min<uint64_t>({bytes, end - part.metadataPosition, UINT32_MAX});
        ReiserDataItem item;
        item.type = kReiserDirect;
        item.fileOffset = 1;
        item.position = part.metadataPosition;
        item.length = static_cast<uint32_t>(bytes);
        return item;
    }

    decltype(AnalysisContext::reiserTree)& m_tree;
    const ReiserGeometry& m_geo;
    AnalysisContext& m_ctx;
    size_t m_attached = 0;
};

}  // namespace

bool AnalyseReiser(AnalysisContext& ctx, DeviceHandle& device) {
    ctx.reiserStaging.clear();
    ctx.reiserTree.clear();
    ctx.visitedBlocks.clear();
    if (!ctx.partition || !ctx.device) return false;
    std::optional<ReiserGeometry> geo = ReiserGeometry::From(*ctx.partition);
    if (!geo) {
        SendLog(ctx.log, "error", fmt::format("ReiserFs: unusable block size {}", ctx.partition->blockSize), 3);
        return false;
    }
    ReiserWalk walk(ctx, device, *geo);
    switch (ctx.partition->originCode) {
        case static_cast<uint8_t>(OriginCode::PartitionTable):
        case static_cast<uint8_t>(OriginCode::QuickScan): walk.walkTree(ctx.partition->clusterBase, 0); break;
        case static_cast<uint8_t>(OriginCode::ScannedCopy): walk.parseScannedLeaves(); break;
        default: return true;
    }
    ctx.visitedBlocks.clear();
    Merger(ctx, *geo).run();
    Assembly(ctx, *geo).run();
    return true;
}

}  // namespace quendra
