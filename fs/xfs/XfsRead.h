#pragma once
// Reading XFS structures through a device: the geometry from a partition record, inode and
// block reads with failures logged, the bmap and short-form B+tree walks and the log walk.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/Report.h"
#include "devices/Device.h"
#include "devices/PartitionRecord.h"
#include "formats/XfsFormat.h"

namespace quendra::xfs {

// Geometry from a partition record (as the partition detection fills it for "Xfs"). False with
// a reason when the values cannot describe an XFS file system.
bool MakeGeometry(const PartitionRecord& partition, Geometry& geometry, std::string& reason);

// Reads through the device with the read failure logged once per failed piece.
class Reader {
public:
    Reader(DeviceHandle& device, ReportTarget* log) : m_device(device), m_log(log) {}
    // Reads length bytes at a device position; false (and logged) when not all arrived.
    bool read(uint64_t position, uint8_t* buffer, uint32_t length);
    // The inode at a file-system byte position: reads whole sectors around it.
    bool readInode(const Geometry& g, uint64_t position, std::vector<uint8_t>& out);

private:
    DeviceHandle& m_device;
    ReportTarget* m_log;
    std::vector<uint8_t> m_block;  // last inode block read, inodes of one directory cluster together
    uint64_t m_blockPosition = kBadPosition;
};

// Collects the extents of a data fork in B+tree format (root in the inode, then "BMAP" or
// "BMA3" blocks). Every block is read once per walk; levels must fall by one per step and are
// bounded, records are bounded by the block capacity and the total by maxExtents.
// onUpperNode is called once per record of a level-2 node before it is followed.
struct BtreeWalk {
    const Geometry* geometry = nullptr;
    Reader* reader = nullptr;
    std::set<uint64_t>* visited = nullptr;  // device positions of blocks already read
    std::function<void()> onUpperNode;
    size_t maxExtents = 0;
};
void CollectBtreeExtents(const BtreeWalk& walk, Bytes fork, std::vector<Extent>& out);

// Walks one AG's short-form B+tree from its root: visit(record bytes) for every leaf record.
// Every block is read once, levels fall by one per step, records are bounded by the block.
// False when the root is not a block of one of the magics.
bool WalkShortBtree(Reader& reader, const Geometry& g, uint64_t ag, uint32_t root, uint32_t levels,
                    std::initializer_list<uint32_t> magics, uint32_t recordBytes, uint32_t keyBytes,
                    const std::function<void(Bytes)>& visit);

// Walks every inode and buffer item of the log, oldest record first. Records that fail their
// bounds are skipped; a region split over two records is joined.
void WalkLog(Reader& reader, const Geometry& g, const std::function<void(const LoggedInode&)>& onInode,
             const std::function<void(const LoggedBuffer&)>& onBuffer);
inline void WalkLogInodes(Reader& reader, const Geometry& g, const std::function<void(const LoggedInode&)>& visit) {
    WalkLog(reader, g, visit, nullptr);
}

}  // namespace quendra::xfs
