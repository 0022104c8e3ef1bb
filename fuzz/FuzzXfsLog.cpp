// What the XFS log and freed directory space give back, over arbitrary bytes: the input is an
// internal log (records, operations split over records, inode and buffer items in either byte
// order), and every block of it is also read as a directory block for freed entries.
#include <cstddef>
#include <cstdint>

#include "FuzzDevice.h"
#include "devices/Device.h"
#include "fs/xfs/XfsRead.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr uint32_t kBlock = 4096;
    if (size < kBlock) return 0;
    quendra::fuzz::MemoryImage image(data, size);
    if (!image.ok()) return 0;
    quendra::DeviceRecord record = image.record();
    quendra::DeviceHandle handle(&record);
    if (!quendra::OpenDevice(handle)) return 0;
    quendra::xfs::Geometry g;
    g.size = size / kBlock * kBlock;
    g.blockSize = kBlock;
    g.sectorSize = 512;
    g.inodeSize = 512;
    g.dirBlockSize = kBlock;
    g.agBlockLog = 16;
    g.inopbLog = 3;
    g.agBlocks = 1u << 16;
    g.agCount = 1;
    g.ftype = true;
    g.version5 = true;
    g.logStart = 1;  // block 0 is never the log
    g.logBlocks = static_cast<uint32_t>(size / kBlock - 1);
    quendra::xfs::Reader reader(handle, nullptr);
    size_t items = 0;
    quendra::xfs::WalkLog(
        reader, g, [&](const quendra::xfs::LoggedInode& li) { items += li.fork.size(); },
        [&](const quendra::xfs::LoggedBuffer& b) {
            quendra::Bytes block(b.bytes.data(), b.bytes.size());
            quendra::xfs::WalkDirEntriesAnywhere(block, true, [&](const quendra::xfs::FreedName& f) { items += f.name.size(); });
        });
    for (size_t at = 0; at + kBlock <= size; at += kBlock) {
        quendra::Bytes block(data + at, kBlock);
        quendra::xfs::WalkFreedDirEntries(block, at % 8192 == 0, [&](const quendra::xfs::FreedName& f) { items += f.name.size(); });
    }
    quendra::CloseDevice(handle);
    return items == SIZE_MAX;
}
