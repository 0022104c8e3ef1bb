#pragma once
// A byte buffer on page boundaries for large device reads. The kernel copies from the page
// cache into a page-aligned buffer several times faster than into one that starts a few bytes
// past a boundary (as std::vector's storage does), and O_DIRECT needs the alignment anyway.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/Bytes.h"

namespace quendra {

class AlignedBuffer {
public:
    static constexpr size_t kAlignment = 4096;

    AlignedBuffer() = default;
    // size bytes, zero-filled.
    explicit AlignedBuffer(size_t size) { resize(size); }

    // Keeps the first min(size, old size) bytes; new bytes are zero.
    void resize(size_t size) {
        if (size > m_capacity) {
            const size_t rounded = (size + kAlignment - 1) / kAlignment * kAlignment;
            std::unique_ptr<uint8_t, Free> grown(static_cast<uint8_t*>(std::aligned_alloc(kAlignment, rounded)));
            if (!grown) throw std::bad_alloc();
            if (m_size) std::memcpy(grown.get(), m_data.get(), m_size);
            m_data = std::move(grown);
            m_capacity = rounded;
        }
        if (size > m_size) std::memset(m_data.get() + m_size, 0, size - m_size);
        m_size = size;
    }

    uint8_t* data() { return m_data.get(); }
    const uint8_t* data() const { return m_data.get(); }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    void clear() { m_size = 0; }
    uint8_t* begin() { return data(); }
    uint8_t* end() { return data() + m_size; }
    const uint8_t* begin() const { return data(); }
    const uint8_t* end() const { return data() + m_size; }
    uint8_t& operator[](size_t i) { return m_data.get()[i]; }
    const uint8_t& operator[](size_t i) const { return m_data.get()[i]; }
    Bytes bytes() const { return Bytes(data(), m_size); }

private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> m_data;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

}  // namespace quendra
