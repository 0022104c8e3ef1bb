#pragma once
// A set of pointers in one flat table (open addressing), for the visited sets of walks over a
// million entries: 16 bytes per entry at most and no allocation per insert, where a node-based
// set costs about 40 bytes and a malloc each.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quendra {

class PointerSet {
public:
    explicit PointerSet(size_t expected = 0) { reserve(expected); }

    void reserve(size_t expected) {
        size_t want = 16;
        while (want < expected * 2) want *= 2;
        if (want > m_slots.size()) rehash(want);
    }
    // True when p was not in the set yet.
    bool insert(const void* p) {
        if ((m_count + 1) * 2 > m_slots.size()) rehash(m_slots.size() * 2);
        const uintptr_t v = reinterpret_cast<uintptr_t>(p);
        if (v == 0) return false;
        for (size_t i = slotOf(v);; i = (i + 1) & m_mask) {
            if (m_slots[i] == v) return false;
            if (m_slots[i] == 0) {
                m_slots[i] = v;
                ++m_count;
                return true;
            }
        }
    }
    bool contains(const void* p) const {
        const uintptr_t v = reinterpret_cast<uintptr_t>(p);
        if (v == 0 || m_slots.empty()) return false;
        for (size_t i = slotOf(v);; i = (i + 1) & m_mask) {
            if (m_slots[i] == v) return true;
            if (m_slots[i] == 0) return false;
        }
    }
    size_t count(const void* p) const { return contains(p) ? 1 : 0; }
    size_t size() const { return m_count; }

private:
    size_t slotOf(uintptr_t v) const {
        // Entries are at least 8-byte aligned; Fibonacci hashing spreads neighbours apart.
        return static_cast<size_t>(((v >> 3) * 0x9E3779B97F4A7C15ull) >> m_shift) & m_mask;
    }
    void rehash(size_t capacity) {
        std::vector<uintptr_t> old;
        old.swap(m_slots);
        m_slots.assign(capacity, 0);
        m_mask = capacity - 1;
        m_shift = 64;
        for (size_t c = capacity; c > 1; c >>= 1) --m_shift;
        m_count = 0;
        for (uintptr_t v : old)
            if (v != 0) insert(reinterpret_cast<const void*>(v));
    }

    std::vector<uintptr_t> m_slots;  // 0: empty (a null pointer is never stored)
    size_t m_mask = 0;
    unsigned m_shift = 64;
    size_t m_count = 0;
};

}  // namespace quendra
