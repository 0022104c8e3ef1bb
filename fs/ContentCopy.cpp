#include "fs/ContentCopy.h"

#include <algorithm>
#include <cstring>

namespace quendra {

std::string ContentDeviceName(const ContentContext& cc) {
    if (!cc.device || !cc.device->record) return {};
    const DeviceRecord& d = *cc.device->record;
    return d.displayName.empty() ? d.path : d.displayName;
}

uint32_t ContentSectorSize(const ContentContext& cc) {
    uint32_t s = 0;
    if (cc.analysis && cc.analysis->partition) s = cc.analysis->partition->sectorSize;
    if (s == 0 && cc.device && cc.device->record) s = cc.device->record->sectorSize;
    // A sector size that is no power of two or absurdly large would break the rounding.
    if (s < 512 || s > 65536 || (s & (s - 1)) != 0) s = 512;
    return s;
}

bool ReadPiece(const ContentContext& cc, std::vector<uint8_t>& buffer, uint64_t position, uint32_t length) {
    uint32_t sector = ContentSectorSize(cc);
    uint64_t rounded = (static_cast<uint64_t>(length) + sector - 1) / sector * sector;
    buffer.resize(static_cast<size_t>(rounded));
    ReadResult why{0, ReadError::Refused, 0};
    if (cc.device && position <= ~uint64_t{0} - rounded)
        why = ReadDeviceResult(*cc.device, buffer.data(), static_cast<uint32_t>(rounded), position);
    uint32_t got = std::min<uint32_t>(why.bytes, static_cast<uint32_t>(rounded));
    if (got < length) {
        std::memset(buffer.data() + got, 0, buffer.size() - got);
        LogReadFailed(cc.log, "error", ContentDeviceName(cc), 3, static_cast<int64_t>(position + got), why);
    }
    return got > 0;
}

bool CopyDeviceRange(const ContentContext& cc, std::vector<uint8_t>& buffer, uint64_t position, uint64_t length,
                     uint64_t fileOffset, uint64_t limit, ContentSink& sink) {
    for (uint64_t done = 0; done < length;) {
        uint64_t at = fileOffset + done;
        if (at >= limit) return true;  // the rest of the range lies beyond what is kept
        uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(kPieceBytes, length - done));
        // Only what lands below the limit is read; a piece cut short this way is no step.
        uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(piece, limit - at));
        ReadPiece(cc, buffer, position + done, wanted);
        if (!sink.write(at, buffer.data(), wanted)) return false;
        if (piece == kPieceBytes && wanted == piece) ContentStep(cc, piece);
        done += piece;
        if (Cancelled()) return false;
    }
    return true;
}

}  // namespace quendra
