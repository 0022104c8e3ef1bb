#pragma once
// Reading a Btrfs file system by logical address: the chunk map, reads of logical bytes from
// the copies a profile keeps, checked tree blocks and bounded walks over a tree.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/Report.h"
#include "devices/Device.h"
#include "formats/BtrfsFormat.h"
#include "fs/btrfs/BtrfsTypes.h"

namespace quendra::btrfs {

// Why logical bytes cannot be read.
enum class MapFault : uint8_t { None, Unmapped, OtherDevice, Parity };

// Where the bytes at logical lie: one device position per copy, each good for run bytes.
struct Mapping {
    std::vector<uint64_t> copies;  // byte positions on the file system's device
    uint64_t run = 0;
};
MapFault MapLogical(const BtrfsState& state, uint64_t logical, Mapping& out);
// The chunk map entry of a parsed chunk item.
BtrfsChunk ToStateChunk(const Chunk& c);

class BlockReader {
public:
    BlockReader(DeviceHandle& device, const BtrfsState& state, uint64_t partitionStart, ReportTarget* log)
        : m_device(device), m_state(state), m_start(partitionStart), m_log(log) {}

    // length logical bytes into buffer, from the first copy that reads; false (logged) when no
    // copy of some part does.
    bool readLogical(uint64_t logical, uint8_t* buffer, uint64_t length);
    // One tree block, checked; a copy that fails is reported and the next one tried. Returns
    // the fault of the last copy tried when none is good (reported once as an error). position
    // is the device position of the copy used.
    NodeFault readNode(uint64_t logical, uint8_t level, uint64_t generation, std::vector<uint8_t>& block, Node& out,
                       uint64_t& position);
    // Blocks newer than this are not used (an older generation's walk; 0: no limit).
    void setMaxGeneration(uint64_t generation) { m_maxGeneration = generation; }
    // Tree blocks that had no good copy.
    size_t badBlocks() const { return m_bad.size(); }
    ReportTarget* log() const { return m_log; }

private:
    DeviceHandle& m_device;
    const BtrfsState& m_state;
    uint64_t m_start;
    ReportTarget* m_log;
    std::set<uint64_t> m_bad;
    std::set<uint64_t> m_reported;  // copies reported as failing
    uint64_t m_maxGeneration = 0;
};

// Visits every leaf of the tree at root (a tree block of the given level), in key order.
// Blocks are never visited twice, the walk keeps its own stack, and each child must sit one
// level below its parent and of the generation its parent names. leaf(node, block, position)
// may return false to stop.
// Returns the leaves visited. Blocks are named by address and generation (BlockId); those in
// skip are not read, and every block read is added to seen when given.
using BlockSet = std::set<std::pair<uint64_t, uint64_t>>;
size_t WalkLeaves(BlockReader& reader, uint64_t root, uint8_t level,
                  const std::function<bool(const Node&, const std::vector<uint8_t>& block, uint64_t position)>& leaf,
                  const BlockSet* skip = nullptr, BlockSet* seen = nullptr);

std::string DeviceName(const DeviceHandle& device);

}  // namespace quendra::btrfs
