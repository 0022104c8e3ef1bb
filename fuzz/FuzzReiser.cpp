// The ReiserFS engine over arbitrary bytes: the input is a partition of 512-byte blocks whose
// first byte picks the root block. Both the tree walk and the scanned-leaf path run, then the
// content reader over every first item of every file.
#include <cstddef>
#include <cstdint>

#include "FuzzDevice.h"
#include "devices/Device.h"
#include "fs/Analysis.h"
#include "fs/Content.h"

namespace {

class DropSink : public quendra::ContentSink {
public:
    bool write(uint64_t, const uint8_t*, size_t) override { return true; }
};

void Run(quendra::DeviceRecord& record, quendra::DeviceHandle& handle, uint8_t origin, uint64_t root) {
    quendra::AnalysisContext ctx;
    ctx.device = &record;
    ctx.partition = &record.partitions.front();
    ctx.partition->originCode = origin;
    ctx.partition->clusterBase = root;
    ctx.options = quendra::kUtf8Names;
    quendra::AnalyseReiser(ctx, handle);
    quendra::ContentContext cc;
    cc.device = &handle;
    cc.analysis = &ctx;
    DropSink sink;
    for (const auto& [key, entry] : ctx.reiserTree)
        for (const auto& item : entry.dataItems)
            if (item.fileOffset == 1) quendra::WriteReiserContent(cc, entry, item, sink);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr uint32_t kBlock = 512;
    if (size < kBlock) return 0;
    quendra::fuzz::MemoryImage image(data, size);
    if (!image.ok()) return 0;
    quendra::DeviceRecord record = image.record();
    uint64_t blocks = size / kBlock;
    quendra::PartitionRecord part;
    part.fileSystem = "ReiserFs";
    part.blockSize = kBlock;
    part.sectorSize = 512;
    part.size = blocks * kBlock;
    part.metadataPosition = 0;
    part.extraPosition = 1;
    record.partitions.push_back(part);
    for (uint64_t b = 1; b < blocks; ++b) record.scan.reiserLeafBlocks[static_cast<int64_t>(b * kBlock)] = 1;
    quendra::DeviceHandle handle(&record);
    if (!quendra::OpenDevice(handle)) return 0;
    Run(record, handle, 0, (data[0] % blocks) * kBlock);
    Run(record, handle, 1, 0);
    quendra::CloseDevice(handle);
    return 0;
}
