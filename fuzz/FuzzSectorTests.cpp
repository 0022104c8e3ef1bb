// The partition scan's sector tests over arbitrary bytes: the first input bytes choose the file
// system and the record's sizes (zeros included), the rest is one chunk tested at every sector.
// The tests must stay inside the buffer whatever the record says.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fs/SectorTests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    static const char* const kSystems[] = {"Ext4", "ReiserFs", "Xfs", "Ext2"};
    quendra::PartitionRecord p;
    p.fileSystem = kSystems[data[0] & 3];
    p.blockSize = 512u << (data[1] % 8);
    if (data[1] & 0x80) p.blockSize = data[2];  // odd and zero sizes too
    p.sectorSize = data[3] & 0x80 ? data[3] : 512u << (data[3] % 4);
    p.metadataSize = data[4] & 0x80 ? data[4] : 128u << (data[4] % 4);
    p.extraValue = data[5] | (uint32_t{data[6]} << 8);
    p.extraPosition = 1024;
    p.metadataPosition = data[7] % 8;
    p.start = 0;
    p.size = size - 8;
    std::string reason;
    auto g = quendra::MakeScanGeometry(p, reason);
    if (!g) return 0;
    std::vector<uint8_t> chunk(data + 8, data + size);
    quendra::SectorFindings found;
    // The tested length leaves the last bytes as the look-ahead, as the scan's extra sectors are.
    const uint64_t tested = chunk.size() > 4096 ? chunk.size() - 4096 : chunk.size();
    quendra::TestSectors(quendra::Bytes(chunk.data(), chunk.size()), tested, 0, 512, *g, found);
    return 0;
}
