// The partition scan end to end over arbitrary bytes: the input as a memory device whose
// partition at byte 0 is identified from its own superblock; the scan tests every sector
// (carving too when the last input byte says so, with exact ends on its next bit), then the
// scan copy it appends is analysed from the maps it filled and every file of it is read back,
// as the front ends do after a scan.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzFs.h"
#include "scan/PartitionScan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quendra;
    if (size < 1024) return 0;
    const uint8_t choice = data[size - 1];
    DeviceRecord device = MakeMemoryDevice(std::vector<uint8_t>(data, data + size));
    if (!fuzz::IdentifyAtStart(device)) return 0;
    const FsKind kind = FsKindOf(device.partitions.front().fileSystem);
    if (kind != FsKind::Ext && kind != FsKind::Xfs && kind != FsKind::Reiser) return 0;

    ScanParameters params;
    if (choice & 1) {
        params.flags = kScanCarveByType;
        params.fileTypes = FileTypeSelection::All();
        params.fileTypes.exactEnds = (choice & 2) != 0;
    }
    AnalysisContext scan;
    scan.device = &device;
    scan.partition = &device.partitions.front();
    if (!PartitionScan(scan, params, 1)) return 0;

    // The copy comes right after the scanned record.
    if (device.partitions.size() < 2) return 0;
    AnalysisContext ctx;
    ctx.device = &device;
    ctx.partition = &device.partitions[1];
    ctx.options = kUtf8Names;
    AnalysePartition(ctx, FilterSettings{}, 0);
    DeviceHandle handle(&device);
    if (!OpenDevice(handle)) return 0;
    ContentContext cc;
    cc.device = &handle;
    cc.analysis = &ctx;
    for (const EntryRef& top : TopLevelEntries(ctx, kind)) {
        std::visit(
            [&](auto* root) {
                if (!root) return;
                WalkTree(
                    *root,
                    [&](auto& e, auto*, size_t) {
                        if (IsDirKind(KindOf(e))) return true;
                        MemorySink sink(std::min<uint64_t>(e.size, fuzz::kContentCap));
                        fuzz::WriteContent(cc, EntryRef(&e), sink);
                        return false;
                    },
                    [](auto&, auto*) {});
            },
            top);
    }
    CloseDevice(handle);
    return 0;
}
