#include <algorithm>

#include <fmt/format.h>

#include "devices/Device.h"
#include "fs/Content.h"
#include "fs/ContentCopy.h"

namespace quendra {

void WriteCarvedContent(const ContentContext& cc, const CarvedEntry& entry, ContentSink& sink) {
    if (!cc.device) return;
    // Bytes past the device would be saved as zeros: the file ends where the device does.
    uint64_t size = entry.size;
    const uint64_t deviceSize = cc.device->record ? cc.device->record->size : 0;
    if (deviceSize != 0) size = std::min(size, deviceSize > entry.start ? deviceSize - entry.start : 0);
    // Said once per save, not for every preview of the file.
    if ((entry.truncated || size < entry.size) && sink.limit() == ~uint64_t{0})
        SendLog(cc.log, "warning",
                fmt::format("{}: the file's header states more bytes than the device holds after offset {}; the {} "
                            "bytes there are saved, the file is incomplete",
                            entry.name, entry.start, size),
                static_cast<uint8_t>(LogLevel::Warning));
    SetProgressRange(cc.progress, static_cast<uint32_t>(std::clamp<uint64_t>(size >> 21, 1, UINT32_MAX)));
    std::vector<uint8_t> buffer;
    uint64_t limit = std::min(size, sink.limit());
    CopyDeviceRange(cc, buffer, entry.start, size, 0, limit, sink);
}

}  // namespace quendra
