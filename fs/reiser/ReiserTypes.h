#pragma once
#include <algorithm>
#include <compare>
#include <cstdint>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "fs/EntryKind.h"
#include "fs/InlineList.h"

namespace quendra {

// Body item types as the data items keep them.
inline constexpr uint32_t kReiserIndirect = 0;
inline constexpr uint32_t kReiserDirect = 1;

// One body item of a file: where it starts in the file and where its bytes are. For an
// indirect item the bytes at position are the block numbers, read again when saving.
struct ReiserDataItem {
    uint64_t fileOffset = 0;          // 1-based, as in the item key
    uint64_t position = 0;            // device byte offset of the item body
    uint32_t type = kReiserIndirect;  // kReiserDirect or kReiserIndirect
    uint32_t length = 0;              // bytes of the item body

    bool operator<(const ReiserDataItem& o) const { return fileOffset < o.fileOffset; }
    bool sameItem(const ReiserDataItem& o) const {
        return type == o.type && fileOffset == o.fileOffset && position == o.position && length == o.length;
    }
};

// The body items of one entry ordered by file offset, items of equal offset in the order they
// were added (old copies of a first item all stay). Nearly every small file has one item: it
// sits in place, more go to one heap block.
class ReiserItemList : public InlineList<ReiserDataItem> {
public:
    // After the items of equal offset, as a multiset inserts.
    void insert(const ReiserDataItem& item) {
        push_back(item);
        ReiserDataItem* last = end() - 1;
        std::rotate(std::upper_bound(begin(), last, item), last, end());
    }
    // The first item whose offset is not below probe's.
    const ReiserDataItem* lower_bound(const ReiserDataItem& probe) const { return std::lower_bound(begin(), end(), probe); }
};

// Fields are ordered so that a million entries waste no padding.
struct ReiserEntry {
    uint8_t kind = 0;
    uint8_t linkState = 0;
    uint8_t extentForm = 0;
    uint8_t source = 0;         // DeletedSource of a deleted entry
    uint8_t recoveryNotes = 0;  // kNote* bits of a deleted entry
    uint32_t filterMark = 0;
    uint32_t ctime = 0;
    uint32_t mtime = 0;
    uint32_t parentNumber = 0;  // directory id of the object's key
    uint64_t size = 0;
    std::string name;  // UTF-8
    ReiserItemList dataItems;
    std::vector<ReiserEntry*> children;
};

// Object key: the directory the object was created in, then the object itself.
struct ReiserKey {
    uint32_t dirId = 0;
    uint32_t objectId = 0;
    auto operator<=>(const ReiserKey&) const = default;
};

// A queue of records in large chunks: appended at the back, used up from the front (a chunk
// is freed once passed), and random access for sorting in between. A million records cost a
// few hundred allocations, not one per handful as a deque's small blocks do.
template <class T>
class ChunkedQueue {
    static constexpr size_t kShift = 12;
    static constexpr size_t kChunk = size_t{1} << kShift;

public:
    template <bool Const>
    class Iter {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const T*, T*>;
        using reference = std::conditional_t<Const, const T&, T&>;
        using Owner = std::conditional_t<Const, const ChunkedQueue, ChunkedQueue>;

        Iter() = default;
        Iter(Owner* q, size_t i) : m_q(q), m_i(i) {}
        reference operator*() const { return (*m_q)[m_i]; }
        pointer operator->() const { return &(*m_q)[m_i]; }
        reference operator[](difference_type n) const { return (*m_q)[m_i + n]; }
        Iter& operator++() { ++m_i; return *this; }
        Iter operator++(int) { Iter t = *this; ++m_i; return t; }
        Iter& operator--() { --m_i; return *this; }
        Iter operator--(int) { Iter t = *this; --m_i; return t; }
        Iter& operator+=(difference_type n) { m_i += n; return *this; }
        Iter& operator-=(difference_type n) { m_i -= n; return *this; }
        Iter operator+(difference_type n) const { return Iter(m_q, m_i + n); }
        friend Iter operator+(difference_type n, const Iter& it) { return it + n; }
        Iter operator-(difference_type n) const { return Iter(m_q, m_i - n); }
        difference_type operator-(const Iter& o) const { return static_cast<difference_type>(m_i) - static_cast<difference_type>(o.m_i); }
        bool operator==(const Iter& o) const { return m_i == o.m_i; }
        auto operator<=>(const Iter& o) const { return m_i <=> o.m_i; }

    private:
        Owner* m_q = nullptr;
        size_t m_i = 0;
    };
    using iterator = Iter<false>;
    using const_iterator = Iter<true>;

    size_t size() const { return m_end - m_head; }
    bool empty() const { return m_end == m_head; }
    T& operator[](size_t i) { return at(m_head + i); }
    const T& operator[](size_t i) const { return const_cast<ChunkedQueue*>(this)->at(m_head + i); }
    T& front() { return at(m_head); }
    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, size()); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }

    void push_back(T v) {
        if ((m_end >> kShift) == m_chunks.size()) {
            m_chunks.emplace_back();
            m_chunks.back().reserve(kChunk);  // never grows further: records do not move
        }
        m_chunks[m_end >> kShift].push_back(std::move(v));
        ++m_end;
    }
    void pop_front() {
        ++m_head;
        // A chunk passed whole is freed; nothing can be added to it again.
        if ((m_head & (kChunk - 1)) == 0) std::vector<T>().swap(m_chunks[(m_head >> kShift) - 1]);
    }
    // Keeps the first n records.
    void truncate(size_t n) {
        while (size() > n) {
            m_chunks[(m_end - 1) >> kShift].pop_back();
            --m_end;
        }
    }
    void erase(iterator from, iterator to) {  // only a tail
        if (to == end()) truncate(static_cast<size_t>(from - begin()));
    }
    void clear() {
        decltype(m_chunks)().swap(m_chunks);
        m_head = m_end = 0;
    }

private:
    T& at(size_t j) { return m_chunks[j >> kShift][j & (kChunk - 1)]; }

    std::vector<std::vector<T>> m_chunks;
    size_t m_head = 0;  // first record in use, counted from the first record ever
    size_t m_end = 0;
};

// What the leaf walk finds, in the order it finds it; the merge sorts each kind by key once.
// Leaves come in tree order, so the keys mostly arrive sorted already.
struct ReiserStatRecord {
    ReiserKey key;
    uint64_t size = 0;
    uint32_t ctime = 0;
    uint32_t mtime = 0;
    uint32_t seq = 0;  // arrival: of several records of a key the first one wins
    uint8_t kind = 0;  // File, Dir or Other
};

struct ReiserNameRecord {
    ReiserKey key;  // the object named
    uint32_t seq = 0;
    std::string name;
};

// Body items are ordered by object, then file offset, then place; an item seen twice (a leaf
// read again, a copy of a leaf) has the same record and is kept once.
struct ReiserItemRecord {
    ReiserKey key;
    ReiserDataItem item;
};

struct ReiserStaging {
    ChunkedQueue<ReiserStatRecord> stats;
    ChunkedQueue<ReiserNameRecord> names;
    ChunkedQueue<ReiserItemRecord> directItems;
    ChunkedQueue<ReiserItemRecord> indirectItems;
    uint32_t seq = 0;

    void clear() {
        stats.clear();
        names.clear();
        directItems.clear();
        indirectItems.clear();
        seq = 0;
    }
};

}  // namespace quendra
