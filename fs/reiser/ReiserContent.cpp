// Content of a ReiserFS file: its items chained by file offset from one first item. Direct
// items hold the bytes themselves; indirect items hold the numbers of the blocks that do.
#include <algorithm>
#include <vector>

#include "core/Bytes.h"
#include "fs/Content.h"
#include "fs/reiser/ReiserLeaf.h"

namespace quendra {

namespace {

// Copies one file into the sink by following its items. run() picks the items, direct() and
// indirect() turn each into bytes, and both send them through emit(), which keeps m_written in
// step with the sink. Context, entry, geometry and sink are held by reference, so a writer must
// not outlive them.
class ReiserWriter {
public:
    ReiserWriter(const ContentContext& cc, const ReiserEntry& entry, const ReiserGeometry& geo, ContentSink& sink)
        : m_cc(cc), m_entry(entry), m_geo(geo), m_sink(sink), m_zeros(geo.blockSize, 0),
          m_limit(std::min(entry.size, sink.limit())) {
        const PartitionRecord& part = *cc.analysis->partition;
        // readSpan divides by the sector size, so a record with 0 or an odd value falls back to
        // 512.
        uint32_t s = part.sectorSize;
        m_sector = (s >= 512 && s <= geo.blockSize && (s & (s - 1)) == 0) ? s : 512;
        if (const DeviceRecord* d = cc.analysis->device) m_name = d->displayName.empty() ? d->path : d->displayName;
    }

    void run(const ReiserDataItem& first) {
        const ReiserDataItem* item = &first;
        // The limit is tested between items and between blocks, not inside a write, so the last
        // write can carry m_written past m_limit.
        while (item && m_written < m_limit) {
            uint64_t next = 0;
            if (item->type == kReiserDirect) {
                if (!direct(*item)) return;
                next = item->fileOffset + item->length;
            } else {
                if (!indirect(*item)) return;
                // Each 4-byte number stands for one block of the file. With 4096-byte blocks, an
                // item of 4048 bytes at offset 1 holds 1012 numbers, so the next item is looked up
                // at 1 + 1012 × 4096 = 4145153.
                next = item->fileOffset + uint64_t{item->length / 4} * m_geo.blockSize;
            }
            // Offsets must grow, or a lying item would make the chain go round forever.
            if (next <= item->fileOffset) return;
            ReiserDataItem probe;
            probe.fileOffset = next;
            // Items compare by fileOffset alone, so the probe needs no other field; of several
            // items at one offset the first in the set is followed.
            auto it = m_entry.dataItems.lower_bound(probe);
            item = it != m_entry.dataItems.end() && it->fileOffset == next ? &*it : nullptr;
        }
    }

private:
    // Reads the sectors that cover [position, position + length) and hands the covered bytes
    // to out(offsetInSpan, data, n). A failed piece is logged and handed over as zeros.
    template <typename Out>
    bool readSpan(uint64_t position, uint64_t length, Out out) {
        // With 512-byte sectors, position 1000 and length 100 give begin 512 and end 1536; out
        // then gets offset 0, the buffer from byte 488 on, and n = 100.
        uint64_t begin = position / m_sector * m_sector;
        uint64_t end = (position + length + m_sector - 1) / m_sector * m_sector;
        for (uint64_t at = begin; at < end; at += kPieceBytes) {
            uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kPieceBytes, end - at));
            m_buffer.assign(n, 0);
            if (ReadResult why = ReadDeviceResult(*m_cc.device, m_buffer.data(), n, at); why.bytes != n) {
                LogReadFailed(m_cc.log, "error", m_name, 3, static_cast<int64_t>(at), why);
                // A short read may have filled part of the buffer; clearing it all keeps half-read
                // data out of the file.
                std::fill(m_buffer.begin(), m_buffer.end(), 0);
            }
            uint64_t from = std::max(at, position);
            uint64_t to = std::min(at + n, position + length);
            // The pointer leads into m_buffer, which the next piece overwrites, so out must use
            // the bytes before it returns.
            if (from < to && !out(from - position, m_buffer.data() + (from - at), static_cast<size_t>(to - from)))
                return false;
            if (Cancelled()) return false;
        }
        return true;
    }

    bool emit(const uint8_t* data, size_t n) {
        if (!m_sink.write(m_written, data, n)) return false;
        m_written += n;
        return true;
    }

    bool direct(const ReiserDataItem& item) {
        return readSpan(item.position, item.length,
                        [&](uint64_t, const uint8_t* data, size_t n) { return emit(data, n); });
    }

    bool indirect(const ReiserDataItem& item) {
        if (!m_rangeSent) {
            // The range covers the blocks of the whole file, so it is sent once even when the file
            // has several indirect items.
            SetProgressRange(m_cc.progress, static_cast<uint32_t>(std::min<uint64_t>(m_entry.size / m_geo.blockSize,
                                                                                    UINT32_MAX)));
            m_rangeSent = true;
        }
        uint32_t count = item.length / 4;
        std::vector<uint8_t> numbers(uint64_t{count} * 4, 0);
        // A piece of the list that cannot be read arrives as zeros, which the loop below takes for
        // holes, so the later blocks keep their place in the file.
        readSpan(item.position, numbers.size(), [&](uint64_t off, const uint8_t* data, size_t n) {
            std::copy(data, data + n, numbers.begin() + static_cast<std::ptrdiff_t>(off));
            return true;
        });
        if (Cancelled()) return false;
        Bytes list(numbers.data(), numbers.size());
        std::vector<uint8_t> block(m_geo.blockSize);
        for (uint32_t i = 0; i < count && m_written < m_limit; ++i) {
            uint32_t number = list.u32le(uint64_t{i} * 4);
            // data moves to block after a full read only; otherwise a failed read would pass on
            // bytes left from the block before.
            const uint8_t* data = m_zeros.data();
            // 0 is a hole; a number past the partition's end cannot be this file's block.
            if (number != 0 && number < m_geo.blockCount) {
                uint64_t at = m_geo.start + uint64_t{number} * m_geo.blockSize;
                ReadResult why = ReadDeviceResult(*m_cc.device, block.data(), m_geo.blockSize, at);
                if (why.bytes == m_geo.blockSize)
                    data = block.data();
                else
                    LogReadFailed(m_cc.log, "error", m_name, 3, static_cast<int64_t>(at), why);
            }
            if (!emit(data, m_geo.blockSize)) return false;
            if (m_cc.step) m_cc.step(m_geo.blockSize);
            if (Cancelled()) return false;
        }
        return true;
    }

    const ContentContext& m_cc;
    const ReiserEntry& m_entry;
    const ReiserGeometry& m_geo;
    ContentSink& m_sink;
    std::vector<uint8_t> m_zeros;
    std::vector<uint8_t> m_buffer;
    std::string m_name;
    uint32_t m_sector = 512;
    uint64_t m_limit;  // the file size, or less when the sink keeps less (a viewer's cap)
    uint64_t m_written = 0;
    bool m_rangeSent = false;
};

}  // namespace

// Writes nothing when the device, the analysis or its partition is absent, or when the block size
// is refused.
void WriteReiserContent(const ContentContext& cc, const ReiserEntry& entry, const ReiserDataItem& first,
                        ContentSink& sink) {
    if (!cc.device || !cc.analysis || !cc.analysis->partition) return;
    std::optional<ReiserGeometry> geo = ReiserGeometry::From(*cc.analysis->partition);
    if (!geo) return;
    ReiserWriter(cc, entry, *geo, sink).run(first);
}

}  // namespace quendra
