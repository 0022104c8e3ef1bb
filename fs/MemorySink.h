#pragma once
// A content sink in memory, for the viewers and for tests: a zero-filled buffer of a fixed
// length; bytes placed beyond it are dropped.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fs/ContentSink.h"

namespace quendra {

class MemorySink final : public ContentSink {
public:
    explicit MemorySink(uint64_t length) : m_bytes(static_cast<size_t>(length), 0) {}
    bool write(uint64_t offset, const uint8_t* data, size_t length) override {
        if (offset >= m_bytes.size()) return true;  // later pieces may still land inside
        size_t n = static_cast<size_t>(std::min<uint64_t>(length, m_bytes.size() - offset));
        std::memcpy(m_bytes.data() + offset, data, n);
        return true;
    }
    uint64_t limit() const override { return m_bytes.size(); }
    std::vector<uint8_t>& bytes() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

}  // namespace quendra
