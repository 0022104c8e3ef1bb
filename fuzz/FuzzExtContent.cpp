// The Ext content reader over arbitrary location data and disk bytes: block maps with holes
// and indirect trees, extent leaves and on-disk index nodes (loops, bad counts, deep chains),
// unwritten extents. The first 128 input bytes describe the entry, the rest is the partition.
#include <cstddef>
#include <cstdint>

#include "FuzzDevice.h"
#include "core/Bytes.h"
#include "devices/Device.h"
#include "fs/Content.h"
#include "fs/MemorySink.h"

using namespace quendra;

namespace {
constexpr size_t kEntryBytes = 128;
constexpr uint64_t kContentCap = 256 * 1024;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kEntryBytes + 1024) return 0;
    Bytes head(data, kEntryBytes);
    ExtEntry e;
    e.kind = 4;
    e.usesExtents = head.u8(0) & 1;
    e.extentForm = (head.u8(0) & 2) ? 6 : 5;
    if ((head.u8(0) & 4) == 0 && !e.usesExtents) e.extentForm = 0;
    e.size = head.u64le(8);
    for (int i = 0; i < 12; ++i) e.direct[i] = head.u32le(16 + 4 * i);
    e.singleIndirect = head.u32le(64);
    e.doubleIndirect = head.u32le(68);
    e.tripleIndirect = head.u32le(72);
    for (int i = 0; i < 4; ++i) {
        Bytes r = head.sub(76 + 12 * i, 12);
        e.extents.push_back({r.u32le(0), r.u32le(4) | (static_cast<uint64_t>(r.u16le(8)) << 32), r.u16le(10)});
    }
    fuzz::MemoryImage image(data + kEntryBytes, size - kEntryBytes);
    if (!image.ok()) return 0;
    DeviceRecord record = image.record();
    PartitionRecord partition;
    partition.fileSystem = "Ext4";
    partition.blockSize = 1024u << (head.u8(1) % 3);
    partition.sectorSize = 512;
    partition.size = size - kEntryBytes;
    AnalysisContext ctx;
    ctx.device = &record;
    ctx.partition = &partition;
    DeviceHandle handle(&record);
    if (!OpenDevice(handle)) return 0;
    ContentContext cc;
    cc.device = &handle;
    cc.analysis = &ctx;
    MemorySink sink(std::min(e.size, kContentCap));
    WriteExtContent(cc, e, sink);
    CloseDevice(handle);
    return 0;
}
