#pragma once
// The frame of the file-system targets: the input is a partition image at byte 0. Its
// partition record comes from IdentifyFileSystem on the input itself, so every field the
// engines trust is under the fuzzer's control. The analysis runs as the front ends run it,
// then the content reader over every file entry into a capped memory sink.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "FuzzDevice.h"
#include "devices/Device.h"
#include "devices/PartitionTable.h"
#include "fs/AnalysePartition.h"
#include "fs/Content.h"
#include "fs/EntryRef.h"
#include "fs/MemorySink.h"

namespace quendra::fuzz {

// Content beyond this is of no interest to the fuzzer and only costs time.
inline constexpr uint64_t kContentCap = 256 * 1024;

// Pass over the device record before analysis: scan maps, origin code.
using Prepare = std::function<void(DeviceRecord&, PartitionRecord&)>;

inline void WriteContent(const ContentContext& cc, const EntryRef& ref, MemorySink& sink) {
    if (auto* const* e = std::get_if<ExtEntry*>(&ref)) WriteExtContent(cc, **e, sink);
    else if (auto* const* x = std::get_if<XfsEntry*>(&ref)) WriteXfsContent(cc, **x, sink);
    else if (auto* const* b = std::get_if<BtrfsEntry*>(&ref)) WriteBtrfsContent(cc, **b, sink);
    else if (auto* const* r = std::get_if<ReiserEntry*>(&ref)) {
        for (const auto& item : (*r)->dataItems)
            if (item.fileOffset == 1) WriteReiserContent(cc, **r, item, sink);
    }
}

// The partition record identification makes of the device's bytes at offset 0, as the only
// partition of device. False when nothing is identified there.
inline bool IdentifyAtStart(DeviceRecord& device) {
    DeviceHandle probe(&device);
    if (!OpenDevice(probe)) return false;
    uint32_t counter = 0;
    IdentifyFileSystem(probe, device, 0, device.size / 512, counter);
    CloseDevice(probe);
    return !device.partitions.empty();
}

// Analyses the input as a partition of kind and reads back every file. False when the input
// is not identified as that kind (nothing else ran then).
inline bool RunFileSystem(const uint8_t* data, size_t size, FsKind kind, const Prepare& prepare = {},
                          uint8_t options = kUtf8Names) {
    MemoryImage image(data, size);
    if (!image.ok()) return false;
    DeviceRecord record = image.record();
    if (!IdentifyAtStart(record) || FsKindOf(record.partitions.front().fileSystem) != kind) return false;
    if (prepare) prepare(record, record.partitions.front());

    AnalysisContext ctx;
    ctx.device = &record;
    ctx.partition = &record.partitions.front();
    ctx.options = options;
    FilterSettings settings;
    AnalysePartition(ctx, settings, 0);

    DeviceHandle handle(&record);
    if (!OpenDevice(handle)) return true;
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
                        MemorySink sink(std::min<uint64_t>(e.size, kContentCap));
                        WriteContent(cc, EntryRef(&e), sink);
                        return false;
                    },
                    [](auto&, auto*) {});
            },
            top);
    }
    CloseDevice(handle);
    return true;
}

}  // namespace quendra::fuzz
