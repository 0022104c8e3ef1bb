// ReiserFS analysis: walk the S+tree (or the leaves a partition scan found), stage every item
// by object key, merge the staged items into entries and hang them under "Root" and
// "Extra Found Files".
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/Bytes.h"
#include "fs/Analysis.h"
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

    void walkTree(uint64_t position, unsigned depth) {
        if (Cancelled() || depth > kMaxTreeDepth) return;
        if (!m_geo.holdsBlock(position)) return;
        if (!m_ctx.visitedBlocks.insert(position).second) return;
        std::vector<uint8_t> block(m_geo.blockSize);
        if (!readBlock(position, block)) return;
        Bytes b(block.data(), block.size());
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
        for (uint32_t i = 0; i <= count; ++i) {
            uint64_t at = pointers + uint64_t{i} * kChildPointerBytes;
            if (!b.has(at, kChildPointerBytes)) break;
            uint32_t child = b.u32le(at);
            if (child < m_geo.blockCount) walkTree(m_geo.start + uint64_t{child} * m_geo.blockSize, depth + 1);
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

void Merge(AnalysisContext& ctx, const ReiserGeometry& geo) {
    ReiserStaging& st = ctx.reiserStaging;
    ctx.visitedBlocks.clear();
    uint64_t counter = 0;

    auto nameFor = [&](const ReiserKey& key) {
        auto it = st.names.lower_bound(key);  // equal keys keep insertion order: the first one
        if (it != st.names.end() && it->first == key && !it->second.empty()) return it->second;
        return fmt::format("qx{}", counter++);
    };
    auto takeItems = [&](const ReiserKey& key, ReiserEntry& e) {
        for (auto* map : {&st.directItems, &st.indirectItems}) {
            auto [lo, hi] = ReiserStaging::range(*map, key);
            for (auto it = lo; it != hi; ++it) e.dataItems.insert(it->second);
            map->erase(lo, hi);
        }
    };

    for (const auto& [key, stat] : st.stats) {
        ReiserEntry e = MakeEntry(stat.kind, {}, key.dirId);
        e.ctime = stat.ctime;
        e.mtime = stat.mtime;
        e.size = stat.size;
        takeItems(key, e);
        e.name = nameFor(key);
        ctx.reiserTree.emplace(key.objectId, std::move(e));
    }
    // Objects whose stat data was never found: one file per key. The size is the end of what
    // the items reach, so that saving does not cut the recovered bytes away.
    for (auto* map : {&st.indirectItems, &st.directItems}) {
        while (!map->empty()) {
            ReiserKey key = map->begin()->first.key;
            ReiserEntry e = MakeEntry(static_cast<uint8_t>(EntryKind::File), nameFor(key), key.dirId);
            takeItems(key, e);
            e.size = CoveredSize(e, geo.blockSize);
            ctx.reiserTree.emplace(key.objectId, std::move(e));
        }
    }
    st.clear();
}

class Assembly {
public:
    Assembly(AnalysisContext& ctx, const ReiserGeometry& geo) : m_tree(ctx.reiserTree), m_geo(geo), m_ctx(ctx) {}

    void run() {
        nameRoots();
        // First pass: only a directory of the parent's id takes the entry.
        for (auto& [key, e] : m_tree) {
            if (e.linkState == kLinked || key == kRootKey) continue;
            auto [lo, hi] = m_tree.equal_range(e.parentNumber);
            for (auto it = lo; it != hi; ++it)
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
            auto [lo, hi] = m_tree.equal_range(e.parentNumber);
            ReiserEntry* parent = nullptr;
            for (auto p = lo; p != hi && !parent; ++p)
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
        breakCycles(extraChildren);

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
        m_parentOf[&child] = &parent;
    }

    // Keys from a damaged disk can make objects each other's parents; such a ring hangs from
    // nothing and would stay invisible. Each ring is cut where the climb from its first entry
    // in tree order meets itself; the entry cut off shows under "Extra Found Files".
    void breakCycles(std::vector<ReiserEntry*>& extraChildren) {
        std::unordered_map<const ReiserEntry*, uint8_t> state;  // 1 on the current path, 2 done
        for (auto& [key, e] : m_tree) {
            if (key == kRootKey || !m_parentOf.count(&e) || state[&e] == 2) continue;
            // Climb towards the top; meeting the current path again means a ring.
            std::vector<ReiserEntry*> path;
            ReiserEntry* at = &e;
            while (at && state[at] == 0) {
                state[at] = 1;
                path.push_back(at);
                auto p = m_parentOf.find(at);
                at = p == m_parentOf.end() ? nullptr : p->second;
            }
            if (at && state[at] == 1) {
                ReiserEntry* parent = m_parentOf[at];
                auto& siblings = parent->children;
                siblings.erase(std::find(siblings.begin(), siblings.end(), at));
                m_parentOf.erase(at);
                extraChildren.push_back(at);
            }
            for (ReiserEntry* p : path) state[p] = 2;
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

    std::multimap<uint32_t, ReiserEntry>& m_tree;
    const ReiserGeometry& m_geo;
    AnalysisContext& m_ctx;
    std::unordered_map<const ReiserEntry*, ReiserEntry*> m_parentOf;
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
    Merge(ctx, *geo);
    Assembly(ctx, *geo).run();
    return true;
}

}  // namespace quendra
