// ReiserFS analysis: walk the S+tree (or the leaves a partition scan found), stage every item
// by object key, merge the staged items into entries and hang them under "Root" and
// "Extra Found Files".
#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "core/Bytes.h"
#include "fs/Analysis.h"
#include "fs/EntryRef.h"
#include "fs/EntryTree.h"
#include "formats/ReiserFormat.h"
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

template <class It, class Less>
void SortOnce(It first, It last, Less less) {
    if (!std::is_sorted(first, last, less)) std::sort(first, last, less);
}

template <class Records, class Less>
void SortOnce(Records& records, Less less) {
    SortOnce(records.begin(), records.end(), less);
}

// Of several stat records of one key (an old copy, a leaf read twice) one is kept only when it
// tells something new: the first of each kind and size, and of directories only the first.
void DropRepeatedStats(ChunkedQueue<ReiserStatRecord>& stats) {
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
    stats.truncate(out);
}

void DropRepeatedItems(ChunkedQueue<ReiserItemRecord>& items) {
    auto order = [](const ReiserItemRecord& a, const ReiserItemRecord& b) {
        return std::tie(a.key, a.item.fileOffset, a.item.position, a.item.length) <
               std::tie(b.key, b.item.fileOffset, b.item.position, b.item.length);
    };
    SortOnce(items, order);
    auto same = [&](const ReiserItemRecord& a, const ReiserItemRecord& b) { return !order(a, b) && !order(b, a); };
    items.erase(std::unique(items.begin(), items.end(), same), items.end());
}

// Names sorted by key, the first name of a key first. A directory's names lie together (the
// directory's id is their key's first half) in hash order: each directory is sorted on its
// own, and the whole only when the directories do not follow each other in key order.
void SortNames(ChunkedQueue<ReiserNameRecord>& names) {
    auto less = [](const ReiserNameRecord& a, const ReiserNameRecord& b) { return std::tie(a.key, a.seq) < std::tie(b.key, b.seq); };
    bool ordered = true;
    for (auto from = names.begin(); from != names.end();) {
        auto to = from + 1;
        while (to != names.end() && to->key.dirId == from->key.dirId) ++to;
        SortOnce(from, to, less);  // not a std::ranges::subrange: clang 14 rejects one over these iterators
        if (to != names.end() && !less(*(to - 1), *to)) ordered = false;
        from = to;
    }
    if (!ordered) std::sort(names.begin(), names.end(), less);
}

class Merger {
public:
    Merger(AnalysisContext& ctx, const ReiserGeometry& geo) : m_ctx(ctx), m_st(ctx.reiserStaging), m_geo(geo) {}

    // Entries are made in key order, as the leaves gave them (stat records, then objects known
    // only by their items), taking records off the front of the staging, so that the staging
    // shrinks while the tree grows; the tree is put in object-id order at the end.
    void run() {
        ReiserStaging& st = m_st;
        SortOnce(st.stats, [](const auto& a, const auto& b) { return std::tie(a.key, a.seq) < std::tie(b.key, b.seq); });
        SortNames(st.names);
        DropRepeatedStats(st.stats);
        DropRepeatedItems(st.directItems);
        DropRepeatedItems(st.indirectItems);
        std::vector<ReiserItemRecord> lostDirect = takeLostItems(st.directItems);
        std::vector<ReiserItemRecord> lostIndirect = takeLostItems(st.indirectItems);
        std::vector<Lost> lost = lostObjects(lostDirect, lostIndirect);
        chooseOrder(lost);
        fromStats();
        for (Lost& l : lost) {
            ReiserEntry e;
            e.dataItems = std::move(l.items);
            e.name = l.name.empty() ? fmt::format("qx{}", m_counter++) : std::move(l.name);
            fill(e, l.key, nullptr);
            place(l.key.objectId, std::move(e));
        }
        st.clear();
        if (m_sortAtEnd) m_ctx.reiserTree.sortAppended();
        for (auto& [id, e] : m_outliers) m_ctx.reiserTree.emplace(id, std::move(e));
    }

private:
    // An object whose stat data was never found: one file per key.
    struct Lost {
        ReiserKey key;
        ReiserItemList items;
        std::string name;
    };

    // Object ids mostly ascend in key order (objects are numbered as they are made, and most
    // are made in folders made before them); the files added to old folders later break the
    // order. The entries of a longest ascending run of ids go into the tree as they come, the
    // others (few) after them. When they are many, or share an id with the run, everything is
    // sorted once at the end.
    void chooseOrder(const std::vector<Lost>& lost) {
        std::vector<uint32_t> ids;
        ids.reserve(m_st.stats.size() + lost.size());
        for (const ReiserStatRecord& s : m_st.stats) ids.push_back(s.key.objectId);
        for (const Lost& l : lost) ids.push_back(l.key.objectId);
        if (ids.size() >= UINT32_MAX) {  // positions are counted in 32 bits
            m_sortAtEnd = true;
            return;
        }
        m_inRun = LongestAscending(ids);
        std::vector<uint32_t> others;
        for (size_t i = 0; i < ids.size(); ++i)
            if (!m_inRun[i]) others.push_back(ids[i]);
        if (others.size() > ids.size() / 16) {
            m_sortAtEnd = true;
            return;
        }
        // Equal ids keep key order only if none is split between the run and the rest.
        std::sort(others.begin(), others.end());
        for (size_t i = 0; i < ids.size(); ++i)
            if (m_inRun[i] && std::binary_search(others.begin(), others.end(), ids[i])) {
                m_sortAtEnd = true;
                return;
            }
        // One block: small blocks among the freed staging would keep the tree from reusing it.
        m_outliers.reserve(others.size());
    }

    // Marks a longest non-decreasing subsequence of ids.
    static std::vector<bool> LongestAscending(const std::vector<uint32_t>& ids) {
        constexpr uint32_t kNone = UINT32_MAX;
        std::vector<uint32_t> tails;  // tails[k]: where the lowest-ending run of length k + 1 ends
        std::vector<uint32_t> before(ids.size(), kNone);
        for (uint32_t i = 0; i < ids.size(); ++i) {
            if (tails.empty() || ids[tails.back()] <= ids[i]) {
                before[i] = tails.empty() ? kNone : tails.back();
                tails.push_back(i);
                continue;
            }
            auto at = std::upper_bound(tails.begin(), tails.end(), ids[i], [&](uint32_t v, uint32_t t) { return v < ids[t]; });
            before[i] = at == tails.begin() ? kNone : *(at - 1);
            *at = i;
        }
        std::vector<bool> in(ids.size(), false);
        for (uint32_t i = tails.empty() ? kNone : tails.back(); i != kNone; i = before[i]) in[i] = true;
        return in;
    }

    ReiserEntry& place(uint32_t objectId, ReiserEntry&& e) {
        const size_t i = m_placed++;
        if (m_sortAtEnd) return m_ctx.reiserTree.appendUnsorted(objectId, std::move(e));
        if (m_inRun[i]) return m_ctx.reiserTree.emplace(objectId, std::move(e))->second;
        return m_outliers.emplace_back(objectId, std::move(e)).second;
    }

    // The items of keys without a stat record, out of the staging.
    std::vector<ReiserItemRecord> takeLostItems(ChunkedQueue<ReiserItemRecord>& items) const {
        std::vector<ReiserItemRecord> lost;
        auto stat = m_st.stats.begin();
        auto hasStat = [&](const ReiserKey& key) {
            while (stat != m_st.stats.end() && stat->key < key) ++stat;
            return stat != m_st.stats.end() && stat->key == key;
        };
        auto kept = items.begin();
        for (auto it = items.begin(); it != items.end(); ++it) {
            if (hasStat(it->key)) {
                if (kept != it) *kept = *it;
                ++kept;
            } else {
                lost.push_back(*it);
            }
        }
        items.erase(kept, items.end());
        return lost;
    }

    // Those with indirect items first, each key in order; direct items before indirect ones
    // of equal offset. Names are taken before the staging is used up.
    std::vector<Lost> lostObjects(const std::vector<ReiserItemRecord>& direct, const std::vector<ReiserItemRecord>& indirect) const {
        std::vector<Lost> out;
        auto range = [](const std::vector<ReiserItemRecord>& items, const ReiserKey& key) {
            return std::equal_range(items.begin(), items.end(), key, KeyLess{});
        };
        auto make = [&](const ReiserKey& key) {
            Lost l;
            l.key = key;
            for (const auto* items : {&direct, &indirect}) {
                auto [from, to] = range(*items, key);
                for (auto it = from; it != to; ++it) l.items.insert(it->item);
            }
            auto name = std::lower_bound(m_st.names.begin(), m_st.names.end(), key, KeyLess{});
            if (name != m_st.names.end() && name->key == key) l.name = name->name;
            out.push_back(std::move(l));
        };
        for (size_t i = 0; i < indirect.size(); ++i)
            if (i == 0 || indirect[i - 1].key != indirect[i].key) make(indirect[i].key);
        for (size_t i = 0; i < direct.size(); ++i) {
            if (i > 0 && direct[i - 1].key == direct[i].key) continue;
            auto [from, to] = range(indirect, direct[i].key);
            if (from == to) make(direct[i].key);
        }
        return out;
    }

    struct KeyLess {
        template <class R>
        bool operator()(const R& r, const ReiserKey& k) const { return r.key < k; }
        template <class R>
        bool operator()(const ReiserKey& k, const R& r) const { return k < r.key; }
    };

    void fromStats() {
        ReiserStaging& st = m_st;
        ReiserKey last{};
        bool any = false;
        const ReiserEntry* previous = nullptr;
        while (!st.stats.empty()) {
            const ReiserStatRecord stat = st.stats.front();
            st.stats.pop_front();
            const ReiserKey key = stat.key;
            const bool again = any && key == last;
            while (!st.names.empty() && st.names.front().key < key) st.names.pop_front();
            ReiserEntry e;
            if (!again) {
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
            if (named && again) e.name = previous->name;  // old copies share the name
            else if (named) e.name = std::move(st.names.front().name);
            else e.name = fmt::format("qx{}", m_counter++);
            fill(e, key, &stat);
            previous = &place(key.objectId, std::move(e));
            last = key;
            any = true;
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
    std::vector<bool> m_inRun;
    bool m_sortAtEnd = false;
    size_t m_placed = 0;
    std::vector<std::pair<uint32_t, ReiserEntry>> m_outliers;  // in key order; reserved, never moves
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
