// Carving over arbitrary bytes: the per-sector tests of Carve chunk at every sector start (with
// a short tail, so tests near the end of the buffer must stop at it), then the exact ends of
// the hits read back through a memory device.
#include <cstddef>
#include <cstdint>

#include "FuzzDevice.h"
#include "devices/Device.h"
#include "scan/Carve.h"
#include "scan/CarveEnds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quendra::fuzz::MemoryImage image(data, size);
    if (!image.ok()) return 0;
    quendra::DeviceRecord record = image.record();
    quendra::AnalysisContext ctx;
    ctx.device = &record;
    quendra::FileTypeSelection all = quendra::FileTypeSelection::All();
    quendra::CarveChunk(ctx, quendra::Bytes(data, size), static_cast<uint32_t>(size), 0x8000, all);
    record.scan.carvingHits.clear();
    all.exactEnds = true;
    quendra::CarveChunk(ctx, quendra::Bytes(data, size), static_cast<uint32_t>(size), 0, all);
    quendra::DeviceHandle handle(&record);
    if (!quendra::OpenDevice(handle)) return 0;
    quendra::ResolveExactEnds(ctx, handle, 0, record.size);
    quendra::CloseDevice(handle);
    return 0;
}
