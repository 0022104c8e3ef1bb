#pragma once
// Bounded little/big-endian field reads over bytes that came from a disk. A read that would
// leave the buffer yields 0 instead of touching memory; callers that must tell a short
// buffer from a zero field test has() first.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace quendra {

class Bytes {
public:
    Bytes() = default;
    Bytes(const uint8_t* data, size_t size) : m_data(data, size) {}
    Bytes(std::span<const uint8_t> data) : m_data(data) {}  // NOLINT(google-explicit-constructor)

    size_t size() const { return m_data.size(); }
    bool empty() const { return m_data.empty(); }
    const uint8_t* data() const { return m_data.data(); }
    bool has(uint64_t offset, uint64_t length) const {
        return offset <= m_data.size() && length <= m_data.size() - offset;
    }

    // The bytes [offset, offset + length), or an empty view when they are not all inside.
    Bytes sub(uint64_t offset, uint64_t length) const {
        if (!has(offset, length)) return {};
        return Bytes(m_data.subspan(static_cast<size_t>(offset), static_cast<size_t>(length)));
    }
    // From offset to the end (empty when offset lies beyond it).
    Bytes from(uint64_t offset) const {
        if (offset > m_data.size()) return {};
        return Bytes(m_data.subspan(static_cast<size_t>(offset)));
    }

    uint8_t u8(uint64_t offset) const { return has(offset, 1) ? m_data[offset] : 0; }
    uint16_t u16le(uint64_t o) const { return static_cast<uint16_t>(le(o, 2)); }
    uint32_t u32le(uint64_t o) const { return static_cast<uint32_t>(le(o, 4)); }
    uint64_t u64le(uint64_t o) const { return le(o, 8); }
    uint16_t u16be(uint64_t o) const { return static_cast<uint16_t>(be(o, 2)); }
    uint32_t u24be(uint64_t o) const { return static_cast<uint32_t>(be(o, 3)); }
    uint32_t u32be(uint64_t o) const { return static_cast<uint32_t>(be(o, 4)); }
    uint64_t u64be(uint64_t o) const { return be(o, 8); }

    // True when the bytes at offset equal text (without its terminator).
    bool matches(uint64_t offset, std::string_view text) const {
        return has(offset, text.size()) && std::memcmp(m_data.data() + offset, text.data(), text.size()) == 0;
    }
    // Bytes up to the first zero or max bytes, whichever comes first.
    std::string cstr(uint64_t offset, size_t max) const {
        Bytes s = sub(offset, std::min<uint64_t>(max, offset <= size() ? size() - offset : 0));
        size_t n = 0;
        while (n < s.size() && s.data()[n] != 0) ++n;
        return std::string(reinterpret_cast<const char*>(s.data()), n);
    }

private:
    uint64_t le(uint64_t o, unsigned n) const {
        if (!has(o, n)) return 0;
        uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i) v |= static_cast<uint64_t>(m_data[o + i]) << (8 * i);
        return v;
    }
    uint64_t be(uint64_t o, unsigned n) const {
        if (!has(o, n)) return 0;
        uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i) v = (v << 8) | m_data[o + i];
        return v;
    }

    std::span<const uint8_t> m_data;
};

}  // namespace quendra
