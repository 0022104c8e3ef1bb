#pragma once
// The writing side of Bytes: little/big-endian fields and UTF-16LE text appended to a growing
// buffer, for the files we produce. Engine text is UTF-8; formats that store UTF-16LE get it
// here, at the file boundary, and nowhere else.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace quendra {

class ByteWriter {
public:
    ByteWriter() = default;
    explicit ByteWriter(size_t reserve) { m_data.reserve(reserve); }

    size_t size() const { return m_data.size(); }
    bool empty() const { return m_data.empty(); }
    const uint8_t* data() const { return m_data.data(); }
    uint8_t* data() { return m_data.data(); }
    std::span<const uint8_t> span() const { return m_data; }
    const std::vector<uint8_t>& bytes() const { return m_data; }
    std::vector<uint8_t> take() { return std::exchange(m_data, {}); }
    void clear() { m_data.clear(); }

    ByteWriter& u8(uint8_t v) {
        m_data.push_back(v);
        return *this;
    }
    ByteWriter& u16le(uint16_t v) { return le(v, 2); }
    ByteWriter& u32le(uint32_t v) { return le(v, 4); }
    ByteWriter& u64le(uint64_t v) { return le(v, 8); }
    ByteWriter& u16be(uint16_t v) { return be(v, 2); }
    ByteWriter& u24be(uint32_t v) { return be(v, 3); }
    ByteWriter& u32be(uint32_t v) { return be(v, 4); }
    ByteWriter& u64be(uint64_t v) { return be(v, 8); }

    ByteWriter& raw(std::span<const uint8_t> bytes) {
        m_data.insert(m_data.end(), bytes.begin(), bytes.end());
        return *this;
    }
    ByteWriter& raw(std::string_view bytes) {
        m_data.insert(m_data.end(), bytes.begin(), bytes.end());
        return *this;
    }
    ByteWriter& zeros(size_t count) {
        m_data.insert(m_data.end(), count, 0);
        return *this;
    }

    // UTF-8 text as UTF-16LE code units, no terminator and no byte-order mark. A byte that does
    // not start a valid sequence becomes U+FFFD, so bad input never shifts the units after it.
    ByteWriter& utf16le(std::string_view utf8) {
        size_t i = 0;
        while (i < utf8.size()) {
            uint32_t cp = 0xFFFD;
            i += DecodeUtf8(utf8.substr(i), cp);
            if (cp >= 0x10000) {
                cp -= 0x10000;
                u16le(static_cast<uint16_t>(0xD800 | (cp >> 10)));
                u16le(static_cast<uint16_t>(0xDC00 | (cp & 0x3FF)));
            } else {
                u16le(static_cast<uint16_t>(cp));
            }
        }
        return *this;
    }

    // Overwrites a field written earlier (a length or checksum known only later); false, and
    // nothing changed, when the field does not lie inside what was written.
    bool putU16le(size_t offset, uint16_t v) { return put(offset, v, 2, false); }
    bool putU32le(size_t offset, uint32_t v) { return put(offset, v, 4, false); }
    bool putU64le(size_t offset, uint64_t v) { return put(offset, v, 8, false); }
    bool putU32be(size_t offset, uint32_t v) { return put(offset, v, 4, true); }

    // One code point from the start of text; returns the bytes it took (at least 1 for
    // non-empty text). Overlong forms, surrogates and values above U+10FFFF are invalid and
    // take one byte, leaving cp as U+FFFD.
    static size_t DecodeUtf8(std::string_view text, uint32_t& cp) {
        cp = 0xFFFD;
        if (text.empty()) return 0;
        const auto b0 = static_cast<uint8_t>(text[0]);
        if (b0 < 0x80) {
            cp = b0;
            return 1;
        }
        size_t n = 0;
        uint32_t v = 0, min = 0;
        if ((b0 & 0xE0) == 0xC0) n = 2, v = b0 & 0x1F, min = 0x80;
        else if ((b0 & 0xF0) == 0xE0) n = 3, v = b0 & 0x0F, min = 0x800;
        else if ((b0 & 0xF8) == 0xF0) n = 4, v = b0 & 0x07, min = 0x10000;
        else return 1;
        if (text.size() < n) return 1;
        for (size_t k = 1; k < n; ++k) {
            const auto b = static_cast<uint8_t>(text[k]);
            if ((b & 0xC0) != 0x80) return 1;
            v = (v << 6) | (b & 0x3F);
        }
        if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 1;
        cp = v;
        return n;
    }

private:
    ByteWriter& le(uint64_t v, unsigned n) {
        for (unsigned i = 0; i < n; ++i) m_data.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    ByteWriter& be(uint64_t v, unsigned n) {
        for (unsigned i = n; i-- > 0;) m_data.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    bool put(size_t offset, uint64_t v, unsigned n, bool bigEndian) {
        if (offset > m_data.size() || n > m_data.size() - offset) return false;
        for (unsigned i = 0; i < n; ++i)
            m_data[offset + i] = static_cast<uint8_t>(v >> (8 * (bigEndian ? n - 1 - i : i)));
        return true;
    }

    std::vector<uint8_t> m_data;
};

}  // namespace quendra
