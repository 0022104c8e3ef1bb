#include "fs/reiser/ReiserLeaf.h"

#include "fs/EntryKind.h"
#include "fs/EntryTree.h"
#include "formats/ReiserFormat.h"

namespace quendra {

namespace {

using namespace reiser;

enum class ItemKind { Stat, DirEntries, Direct, Indirect, Other };

struct ItemKey {
    ItemKind kind = ItemKind::Other;
    uint64_t offset = 0;
    bool newFormat = false;
};

// The version in the head decides how the key's last 8 bytes are read; an unknown version or type
// stays Other, which ParseReiserLeaf passes over.
ItemKey Classify(Bytes head) {
    ItemKey k;
    uint16_t version = head.u16le(kIhVersion);
    if (version == 0) {
        k.offset = head.u32le(kIhOffset);
        switch (head.u32le(kIhUniqueness)) {
            case 0: k.kind = ItemKind::Stat; break;
            case 500: k.kind = ItemKind::DirEntries; break;
            case 0xFFFFFFFFu: k.kind = ItemKind::Direct; break;
            case 0xFFFFFFFEu: k.kind = ItemKind::Indirect; break;
            default: break;
        }
    } else if (version == 1 || version == 2) {
        uint64_t v = head.u64le(kIhOffset);
        k.newFormat = true;
        // The top 4 bits are the type and the other 60 the offset: 0x2000000000001001 is a direct
        // item at file offset 0x1001, or 4097.
        k.offset = v & 0x0FFFFFFFFFFFFFFFull;
        switch (v >> 60) {
            case 0: k.kind = ItemKind::Stat; break;
            case 1: k.kind = ItemKind::Indirect; break;
            case 2: k.kind = ItemKind::Direct; break;
            case 3: k.kind = ItemKind::DirEntries; break;
            default: break;
        }
    }
    return k;
}

uint8_t KindOfMode(uint16_t mode) {
    if (mode & 0x8000) return static_cast<uint8_t>(EntryKind::File);
    if (mode & 0x4000) return static_cast<uint8_t>(EntryKind::Dir);
    return static_cast<uint8_t>(EntryKind::Other);
}

void AddStat(ReiserStaging& st, const ReiserKey& key, Bytes block, uint32_t location, bool newFormat) {
    Bytes sd = block.sub(location, newFormat ? kStat36Bytes : kStat35Bytes);
    if (sd.empty()) return;
    ReiserStatRecord stat;
    stat.key = key;
    stat.seq = st.seq++;
    stat.kind = KindOfMode(sd.u16le(kSdMode));
    if (newFormat) {
        stat.size = sd.u64le(kSd36Size);
        stat.mtime = sd.u32le(kSd36Mtime);
        stat.ctime = sd.u32le(kSd36Ctime);
    } else {
        stat.size = sd.u32le(kSd35Size);
        stat.mtime = sd.u32le(kSd35Mtime);
        stat.ctime = sd.u32le(kSd35Ctime);
    }
    st.stats.push_back(stat);
}

void AddNames(AnalysisContext& ctx, Bytes block, uint32_t location, uint32_t itemLength, uint32_t count) {
    // Names are packed backwards from the item's end: each runs up to the previous one's start.
    uint64_t end = itemLength;
    for (uint32_t j = 0; j < count; ++j) {
        uint64_t at = uint64_t{location} + uint64_t{j} * kDehBytes;
        if (!block.has(at, kDehBytes)) break;
        ReiserKey named{block.u32le(at + kDehDirId), block.u32le(at + kDehObjectId)};
        uint64_t nameStart = block.u16le(at + kDehLocation);
        uint64_t nameEnd = end;
        end = nameStart;
        if (nameEnd <= nameStart) continue;
        Bytes raw = block.sub(uint64_t{location} + nameStart, nameEnd - nameStart);
        if (raw.empty()) continue;
        std::string bytes = raw.cstr(0, raw.size());
        if (!IsEntryName(bytes)) continue;
        std::string name = DecodeName(ctx, bytes);
        if (IsEntryName(name)) {
            ReiserStaging& st = ctx.reiserStaging;
            st.names.push_back({named, st.seq++, std::move(name)});
        }
    }
}

void AddDataItem(ReiserStaging& st, const ReiserKey& key, uint32_t type, uint64_t offset, uint64_t position,
                 uint32_t length) {
    ReiserItemRecord r;
    r.key = key;
    r.item.type = type;
    r.item.fileOffset = offset;
    r.item.position = position;
    r.item.length = length;
    (type == kReiserDirect ? st.directItems : st.indirectItems).push_back(r);
}

}  // namespace

std::optional<ReiserGeometry> ReiserGeometry::From(const PartitionRecord& partition) {
    uint32_t bs = partition.blockSize;
    if (bs < 512 || bs > 65536 || (bs & (bs - 1)) != 0) return std::nullopt;
    ReiserGeometry g;
    g.blockSize = bs;
    g.start = partition.start;
    g.size = partition.size;
    // Rounds down, so a partial block at the end is not counted: 10000 bytes in 4096-byte blocks
    // give 2.
    g.blockCount = partition.size / bs;
    return g;
}

void ParseReiserLeaf(AnalysisContext& ctx, Bytes block, uint64_t position) {
    ReiserStaging& st = ctx.reiserStaging;
    // The count comes from the disk and may be too large; the loop ends at the first head that
    // does not fit the block.
    uint32_t count = block.u16le(kBlockItemCount);
    for (uint32_t i = 0; i < count; ++i) {
        Bytes head = block.sub(kBlockHeadBytes + uint64_t{i} * kItemHeadBytes, kItemHeadBytes);
        if (head.empty()) break;
        ReiserKey key{head.u32le(kIhDirId), head.u32le(kIhObjectId)};
        ItemKey ik = Classify(head);
        uint32_t length = head.u16le(kIhLength);
        uint32_t location = head.u16le(kIhLocation);
        switch (ik.kind) {
            case ItemKind::Stat: AddStat(st, key, block, location, ik.newFormat); break;
            case ItemKind::DirEntries:
                AddNames(ctx, block, location, length, head.u16le(kIhEntryCount));
                break;
            case ItemKind::Direct:
            case ItemKind::Indirect:
                // The body must lie inside the block: its bytes are read again when saving.
                if (length == 0 || location < kBlockHeadBytes || !block.has(location, length)) break;
                // position must be the block's device offset, since the sum is stored as the place
                // from which the body is read when saving. The breaks in this switch drop one item
                // and let the loop go on.
                AddDataItem(st, key, ik.kind == ItemKind::Direct ? kReiserDirect : kReiserIndirect, ik.offset,
                            position + location, length);
                break;
            case ItemKind::Other: break;
        }
    }
}

}  // namespace quendra
