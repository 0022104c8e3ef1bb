/*
 * Turns logical addresses of a Btrfs file system into byte positions on the one device at hand,
 * and reads data and tree blocks through them. MapLogical is the base: it finds the chunk, then
 * gives the copies and the run over which they hold, and both readLogical and readNode call it
 * before touching the device. WalkLeaves drives readNode over a tree and hands the leaves to a
 * callback. The chunk map in BtrfsState must be filled first, since an address no chunk covers is
 * a fault.
 */
#include "fs/btrfs/BtrfsRead.h"

#include <algorithm>
#include <fmt/format.h>

#include "core/Report.h"

namespace quendra::btrfs {

namespace {

constexpr uint8_t kError = 3;
constexpr uint8_t kWarning = 2;

}  // namespace

// Falls back to the path when the display name is empty; a handle without a record gives an empty
// string.
std::string DeviceName(const DeviceHandle& device) {
    if (!device.record) return {};
    return device.record->displayName.empty() ? device.record->path : device.record->displayName;
}

// Stripe order is kept, because MapLogical finds a stripe by its index in the chunk.
BtrfsChunk ToStateChunk(const Chunk& c) {
    BtrfsChunk out;
    out.length = c.length;
    out.stripeLength = c.stripeLength;
    out.type = c.type;
    out.subStripes = c.subStripes;
    for (const Stripe& s : c.stripes) out.stripes.push_back({s.deviceId, s.offset});
    return out;
}

// The copies are relative to the start of the file system, so callers add m_start. On a fault
// copies is empty, but run may already be set (OtherDevice), so the fault has to be tested first.
MapFault MapLogical(const BtrfsState& state, uint64_t logical, Mapping& out) {
    out.copies.clear();
    out.run = 0;
    // upper_bound gives the first chunk that starts after logical, so the one before it is the
    // only candidate. With chunks at 100 and 500, address 500 steps back to the chunk at 500 and
    // 499 to the one at 100.
    auto it = state.chunks.upper_bound(logical);
    if (it == state.chunks.begin()) return MapFault::Unmapped;
    --it;
    const uint64_t chunkStart = it->first;
    const BtrfsChunk& c = it->second;
    // Comparing the distance instead of chunkStart + length keeps a huge length from wrapping.
    if (logical - chunkStart >= c.length || c.stripes.empty()) return MapFault::Unmapped;
    const uint64_t inChunk = logical - chunkStart;
    const uint64_t profile = c.type & kGroupProfileMask;
    const uint64_t n = c.stripes.size();
    std::vector<const BtrfsStripe*> chosen;
    uint64_t within = 0;  // offset into each chosen stripe
    if (profile & (kGroupRaid5 | kGroupRaid6)) return MapFault::Parity;
    if (profile & (kGroupRaid0 | kGroupRaid10)) {
        const uint64_t sl = c.stripeLength;
        if (sl == 0) return MapFault::Unmapped;
        const uint64_t group = (profile & kGroupRaid10) ? std::max<uint64_t>(c.subStripes, 1) : 1;
        // Stripes must split into whole mirror groups; with fewer stripes than group, width would
        // be 0 and the modulo below would divide by zero.
        if (n % group != 0) return MapFault::Unmapped;
        const uint64_t width = n / group;
        // Example for RAID10 with 4 stripes, subStripes 2 and 65536-byte pieces: inChunk 200000 is
        // piece 3, width is 2, so first is 2 and stripes 2 and 3 hold it. within is 1 * 65536 +
        // 3392 = 68928.
        const uint64_t stripeNumber = inChunk / sl;
        const uint64_t first = (stripeNumber % width) * group;
        within = (stripeNumber / width) * sl + inChunk % sl;
        for (uint64_t i = 0; i < group; ++i) chosen.push_back(&c.stripes[first + i]);
        // The next piece lies on other stripes, so the run ends with this piece or with the chunk,
        // whichever comes first.
        out.run = std::min(sl - inChunk % sl, c.length - inChunk);
    } else {
        // Single, DUP and the mirrored profiles: every stripe holds the whole chunk.
        for (const BtrfsStripe& s : c.stripes) chosen.push_back(&s);
        within = inChunk;
        out.run = c.length - inChunk;
    }
    // Tells a chunk that lives elsewhere from one with no usable stripe at all.
    bool other = false;
    for (const BtrfsStripe* s : chosen) {
        if (s->deviceId != state.deviceId) {
            other = true;
            continue;
        }
        if (s->offset + within < s->offset) continue;
        out.copies.push_back(s->offset + within);
    }
    if (out.copies.empty()) return other ? MapFault::OtherDevice : MapFault::Unmapped;
    return MapFault::None;
}

// Maps again after each run, so a range may cross stripe pieces and chunks. On failure the buffer
// may already hold the parts read before.
bool BlockReader::readLogical(uint64_t logical, uint8_t* buffer, uint64_t length) {
    uint64_t done = 0;
    Mapping m;
    while (done < length) {
        const uint64_t at = logical + done;
        if (at < logical) return false;
        MapFault fault = MapLogical(m_state, at, m);
        if (fault != MapFault::None) {
            if (m_reported.insert(at).second)
                SendLog(m_log, "error",
                        fmt::format("Btrfs: logical address {} is {}", at,
                                    fault == MapFault::Parity        ? "in a RAID5/6 chunk, which is not read"
                                    : fault == MapFault::OtherDevice ? "on another device of the file system"
                                                                     : "in no chunk"),
                        kError);
            return false;
        }
        // The 1 GiB cap keeps the count within 32 bits; the loop picks up the rest.
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>({m.run, length - done, 0x40000000ull}));
        bool read = false;
        ReadResult why{};
        for (uint64_t copy : m.copies) {
            if (m_start + copy < m_start) continue;
            why = ReadDeviceResult(m_device, buffer + done, n, m_start + copy);
            // A short read counts as a failure, and the next copy overwrites whatever it left in
            // the buffer.
            if (why.bytes == n) {
                read = true;
                break;
            }
        }
        if (!read) {
            LogReadFailed(m_log, "error", DeviceName(m_device), kError,
                          static_cast<int64_t>(m_start + m.copies.front()), why);
            return false;
        }
        done += n;
    }
    return true;
}

// Tries the copies in order until ParseNode accepts one. block and out are reused by the caller
// and are meaningful only when None is returned, as is position.
NodeFault BlockReader::readNode(uint64_t logical, uint8_t level, uint64_t generation, std::vector<uint8_t>& block,
                                Node& out, uint64_t& position) {
    const uint32_t size = m_state.nodeSize;
    block.resize(size);
    NodeExpect expect;
    expect.logical = logical;
    expect.fsid = m_state.fsid;
    expect.csumType = m_state.csumType;
    expect.level = level;
    expect.generation = generation;
    expect.maxGeneration = m_maxGeneration;
    Mapping m;
    MapFault mapFault = MapLogical(m_state, logical, m);
    NodeFault fault = NodeFault::Short;
    // A node is read in one piece, so all its bytes must lie within a single run.
    if (mapFault == MapFault::None && m.run >= size) {
        for (size_t i = 0; i < m.copies.size(); ++i) {
            const uint64_t at = m_start + m.copies[i];
            if (at < m_start) continue;
            if (ReadDevice(m_device, block.data(), size, at) != size) {
                fault = NodeFault::Short;
            } else {
                fault = ParseNode(Bytes(block.data(), block.size()), expect, out);
                if (fault == NodeFault::None) {
                    position = at;
                    return fault;
                }
            }
            if (i + 1 < m.copies.size() && m_reported.insert(at).second)
                SendLog(m_log, "warning",
                        fmt::format("Btrfs: tree block {} (copy {} at byte {}) {}; copy {} is tried", logical, i + 1, at,
                                    NodeFaultText(fault), i + 2),
                        kWarning);
        }
    }
    // The set both limits the error to one per block and feeds badBlocks().
    if (m_bad.insert(logical).second) {
        std::string why = mapFault == MapFault::Parity        ? "lies in a RAID5/6 chunk, which is not read"
                          : mapFault == MapFault::OtherDevice ? "lies on another device of the file system"
                          : mapFault != MapFault::None        ? "lies in no chunk"
                                                              : NodeFaultText(fault);
        SendLog(m_log, "error", fmt::format("Btrfs: tree block {} {}; it is not used", logical, why), kError);
    }
    // NodeFault has no value for mapping trouble here, so it is passed on as Short; the log tells
    // the difference.
    return mapFault == MapFault::None ? fault : NodeFault::Short;
}

// Depth-first walk in which a block that cannot be used costs only its own subtree. node and block
// are reused for the next read, so the callback must copy what it wants to keep.
size_t WalkLeaves(BlockReader& reader, uint64_t root, uint8_t level,
                  const std::function<bool(const Node&, const std::vector<uint8_t>&, uint64_t)>& leaf,
                  const BlockSet* skip, BlockSet* seen) {
    struct Pending {
        uint64_t logical;
        uint8_t level;
        uint64_t generation;
    };
    std::vector<Pending> stack{{root, level, 0}};
    std::set<uint64_t> visited;
    std::vector<uint8_t> block;
    Node node;
    size_t leaves = 0;
    while (!stack.empty() && !Cancelled()) {
        Pending p = stack.back();
        stack.pop_back();
        if (!visited.insert(p.logical).second) continue;
        uint64_t position = 0;
        // The root is pushed with generation 0 and is therefore read even when skip names it.
        // Skipping an inner block leaves out everything below it.
        if (skip && p.generation != 0 && skip->contains({p.logical, p.generation})) continue;
        if (reader.readNode(p.logical, p.level, p.generation, block, node, position) != NodeFault::None) continue;
        // Uses the generation from the header, since the root's pending entry has none.
        if (seen) seen->insert({p.logical, node.header.generation});
        if (node.header.level == 0) {
            // Counted before the callback, so the leaf that stops the walk is included in the
            // result.
            ++leaves;
            if (!leaf(node, block, position)) break;
            continue;
        }
        // Children go on the stack last first, so the leaves come in key order.
        for (auto it = node.children.rbegin(); it != node.children.rend(); ++it)
            if (!visited.contains(it->block))
                stack.push_back({it->block, static_cast<uint8_t>(node.header.level - 1), it->generation});
    }
    return leaves;
}

}  // namespace quendra::btrfs
