/*
 * Keeps a short sequence in one tagged word plus one in-place item, switching to a single heap
 * block when a second item arrives or room is reserved. The accessors read the tag to find where
 * the items lie. Growth goes through grow(), and copies go through assign(), which builds a
 * separate list and moves it in. Once a block exists it holds every item, and the in-place one is
 * no longer read.
 */
#pragma once
// A list for what nearly every entry has exactly one of (an extent run, a body item): that one
// is held in place, more go to one heap block that also keeps the count. sizeof(T) + 8 bytes
// where a vector and its heap block cost far more across a million entries.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <span>

namespace quendra {

template <class T>
class InlineList {
    static_assert(alignof(T) <= 8, "items follow the 8-byte block header");

public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    InlineList() = default;
    InlineList(std::initializer_list<T> items) { assign(items.begin(), items.size()); }
    InlineList(const InlineList& o) { assign(o.data(), o.size()); }
    // The source is emptied so that only one list ever frees the block.
    InlineList(InlineList&& o) noexcept : m_first(o.m_first), m_tag(o.m_tag) { o.m_tag = kEmpty; }
    InlineList& operator=(const InlineList& o) {
        if (this != &o) assign(o.data(), o.size());
        return *this;
    }
    InlineList& operator=(InlineList&& o) noexcept {
        if (this != &o) {
            release();
            m_first = o.m_first;
            m_tag = o.m_tag;
            o.m_tag = kEmpty;
        }
        return *this;
    }
    InlineList& operator=(std::initializer_list<T> items) {
        assign(items.begin(), items.size());
        return *this;
    }
    ~InlineList() { release(); }

    const T* data() const { return block() ? block()->items() : &m_first; }
    T* data() { return block() ? block()->items() : &m_first; }
    // Without a block the tag is itself the count, 0 or 1.
    size_t size() const { return block() ? block()->size : m_tag; }
    bool empty() const { return size() == 0; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size(); }
    T* begin() { return data(); }
    T* end() { return data() + size(); }
    const T& operator[](size_t i) const { return data()[i]; }
    T& operator[](size_t i) { return data()[i]; }
    // Gives up the block too, so reserved capacity is lost.
    void clear() { release(); }
    void reserve(size_t n) {
        if (n > 1) grow(n);
    }
    void push_back(const T& item) {
        if (m_tag == kEmpty) {
            m_first = item;
            m_tag = kOne;
            return;
        }
        const size_t n = size();
        // A second item finds no block and gets capacity 4; a fifth finds it full and gets 8.
        if (!block() || n == block()->capacity) grow(std::max<size_t>(4, 2 * n));
        block()->items()[n] = item;
        ++block()->size;
    }
    operator std::span<const T>() const { return {data(), size()}; }

private:
    struct Block {
        uint32_t size;
        uint32_t capacity;
        T* items() { return reinterpret_cast<T*>(this + 1); }
    };
    static constexpr uintptr_t kEmpty = 0;
    static constexpr uintptr_t kOne = 1;  // m_first holds the one item

    Block* block() const { return m_tag > kOne ? reinterpret_cast<Block*>(m_tag) : nullptr; }
    void release() {
        // Frees raw memory without running item destructors, so T must not need them.
        if (Block* b = block()) ::operator delete(b);
        m_tag = kEmpty;
    }
    void grow(size_t n) {
        if (block() && n <= block()->capacity) return;
        const size_t count = size();
        auto* b = static_cast<Block*>(::operator new(sizeof(Block) + n * sizeof(T)));
        b->size = static_cast<uint32_t>(count);
        b->capacity = static_cast<uint32_t>(n);
        // Copied before release(), because data() still points into the old storage.
        std::copy(data(), data() + count, b->items());
        release();
        m_tag = reinterpret_cast<uintptr_t>(b);
    }
    // The new list is complete before the old block goes, so items may point into this list, and a
    // failed allocation leaves it unchanged.
    void assign(const T* items, size_t n) {
        if (items == data() && n == size()) return;
        InlineList fresh;
        if (n > 1) fresh.grow(n);
        for (size_t i = 0; i < n; ++i) fresh.push_back(items[i]);
        *this = std::move(fresh);
    }

    T m_first{};
    uintptr_t m_tag = kEmpty;  // kEmpty, kOne, or the Block of all items
};

}  // namespace quendra
