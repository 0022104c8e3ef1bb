/*
 * Serves reads at explicit positions from a descriptor, from memory, from a window of another
 * source, or through a wrapper that injects faults. No read keeps a cursor; the wrappers adjust
 * position or length and pass the call to their inner source. Asking at or past the end gives zero
 * bytes and no error, which callers take as the end.
 */
#include "devices/ByteSource.h"

#include <algorithm>
#include <cstring>

#include "platform/File.h"

namespace quendra {

ReadResult FileSource::read(void* buffer, uint32_t length, uint64_t position) {
    if (m_fd < 0) return {0, ReadError::NotOpen, 0};
    int error = 0;
    uint32_t n = ReadAt(m_fd, buffer, length, position, error);
    if (error != 0) return {n, ReadError::Io, error};
    return {n};
}

ReadResult MemorySource::read(void* buffer, uint32_t length, uint64_t position) {
    const uint8_t* data = m_bytes ? m_bytes->data() : m_data;
    uint64_t size = m_bytes ? m_bytes->size() : m_size;
    if (position >= size || length == 0) return {};
    uint64_t n = std::min<uint64_t>(length, size - position);
    std::memcpy(buffer, data + position, n);
    return {static_cast<uint32_t>(n)};
}

ReadResult RegionSource::read(void* buffer, uint32_t length, uint64_t position) {
    if (position >= m_length) return {};
    uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(length, m_length - position));
    // m_start + position must not wrap past 2^64, or the inner source would be read near its
    // beginning instead.
    if (m_start > UINT64_MAX - position) return {0, ReadError::Refused, 0};
    return m_inner.read(buffer, want, m_start + position);
}

ReadResult FaultSource::read(void* buffer, uint32_t length, uint64_t position) {
    ++reads;
    if (length == 0) return {};
    uint64_t first = position / 512, last = (position + length - 1) / 512;
    auto bad = failingSectors.lower_bound(first);
    if (bad != failingSectors.end() && *bad <= last) return {0, ReadError::Io, osError};
    if (stopAt != UINT64_MAX && position + length > stopAt) {
        // With stopAt 1000, a read of 200 bytes at 900 gets 100 bytes and the error; one starting
        // at 1000 or later gets the error alone.
        uint32_t before = position >= stopAt ? 0 : static_cast<uint32_t>(stopAt - position);
        ReadResult r = before ? m_inner->read(buffer, before, position) : ReadResult{};
        if (!r.failed()) r.error = ReadError::Io, r.osError = osError;
        return r;
    }
    return m_inner->read(buffer, length, position);
}

}  // namespace quendra
