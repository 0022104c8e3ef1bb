#pragma once
// Where a content reader puts a file's bytes: a file being saved, or a memory buffer for the
// viewers. Writes are positioned so that extents land at their logical offsets and holes stay
// zero.
#include <cstddef>
#include <cstdint>

namespace quendra {

class ContentSink {
public:
    virtual ~ContentSink() = default;
    // Places length bytes at file offset. Returns false when the reader should stop (the
    // viewer's cap is reached, or the destination failed).
    virtual bool write(uint64_t offset, const uint8_t* data, size_t length) = 0;
    // Bytes of the file the sink keeps; a reader need not read content beyond it.
    virtual uint64_t limit() const { return ~uint64_t{0}; }
};

}  // namespace quendra
