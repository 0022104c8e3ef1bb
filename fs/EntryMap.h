#pragma once
// An ordered map of entries by key for trees of a million entries and more. Analyses insert
// almost every key in ascending order (inode tables are read front to back): those land in
// flat chunks in key order, so a lookup is a binary search (or a step from the last hit)
// and a walk in key order is a pointer step, with no node per entry. The few
// keys that arrive out of order (placeholders, scanned blocks, hard links) go to a small
// node map. Entries never move once inserted (children lists point at them), and iterating
// while inserting behaves as with std::map: a key inserted ahead of the iterator is met, one
// behind it is not. With Multi, keys may repeat as in std::multimap: equal keys keep the order
// they were inserted in (the ascending run holds the earlier ones, the node map the later).
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

namespace quendra {

template <class K, class E, bool Multi = false>
class EntryMap {
public:
    struct value_type {
        const K first;
        E second;
        template <class... Args>
        explicit value_type(const K& k, Args&&... args) : first(k), second(std::forward<Args>(args)...) {}
    };
    using key_type = K;
    using mapped_type = E;
    using size_type = size_t;

private:
    using Spill = std::conditional_t<Multi, std::multimap<K, value_type*>, std::map<K, value_type*>>;
    static constexpr size_t kChunkShift = 11;
    static constexpr size_t kChunkSize = size_t{1} << kChunkShift;

public:
    template <bool Const>
    class Iter {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = EntryMap::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const value_type*, value_type*>;
        using reference = std::conditional_t<Const, const value_type&, value_type&>;
        using Owner = std::conditional_t<Const, const EntryMap, EntryMap>;

        Iter() = default;
        template <bool C = Const, class = std::enable_if_t<C>>
        Iter(const Iter<false>& o)
            : m_map(o.m_map), m_cur(o.m_cur), m_seq(o.m_seq), m_spill(o.m_spill), m_version(o.m_version), m_fromSeq(o.m_fromSeq) {}

        reference operator*() const { return *m_cur; }
        pointer operator->() const { return m_cur; }
        bool operator==(const Iter& o) const { return m_cur == o.m_cur; }
        Iter& operator++() {
            const K k = m_cur->first;
            if (m_version != m_map->m_version) {
                // Something was inserted since this iterator last looked: find its place again.
                if constexpr (Multi) {
                    // The current position is exact; only the other side's next one is found
                    // again. Node-map entries of a key follow the ascending run's entries of it.
                    if (m_fromSeq) {
                        ++m_seq;
                        m_spill = m_map->m_spill.lower_bound(k);
                    } else {
                        ++m_spill;
                        m_seq = m_map->seqUpperBound(k);
                    }
                } else {
                    m_seq = m_map->seqUpperBound(k);
                    m_spill = m_map->m_spill.upper_bound(k);
                }
                m_version = m_map->m_version;
            } else if (m_fromSeq) {
                ++m_seq;
            } else {
                ++m_spill;
            }
            settle();
            return *this;
        }
        Iter operator++(int) {
            Iter t = *this;
            ++*this;
            return t;
        }

    private:
        friend class EntryMap;
        template <bool>
        friend class Iter;
        using SpillIt = std::conditional_t<Const, typename Spill::const_iterator, typename Spill::iterator>;

        Iter(Owner* map, size_t seq, SpillIt spill) : m_map(map), m_seq(seq), m_spill(spill), m_version(map->m_version) {
            settle();
        }
        // Positioned on an element found by key; the next step finds both positions again.
        Iter(Owner* map, pointer at) : m_map(map), m_cur(at), m_version(map->m_version - 1) {}
        // The same, knowing where the element sits (needed when keys repeat).
        Iter(Owner* map, pointer at, size_t seq, SpillIt spill, bool fromSeq)
            : m_map(map), m_cur(at), m_seq(seq), m_spill(spill), m_version(map->m_version - 1), m_fromSeq(fromSeq) {}

        void settle() {
            const bool seqLeft = m_seq < m_map->m_seqCount;
            const bool spillLeft = m_spill != m_map->m_spill.end();
            // Equal keys: the ascending run's entry was inserted first.
            if (seqLeft && (!spillLeft || !(m_spill->first < m_map->seqAt(m_seq)->first))) {
                m_cur = m_map->seqAt(m_seq);
                m_fromSeq = true;
            } else if (spillLeft) {
                m_cur = m_spill->second;
                m_fromSeq = false;
            } else {
                m_cur = nullptr;
            }
        }

        Owner* m_map = nullptr;
        pointer m_cur = nullptr;
        size_t m_seq = 0;
        SpillIt m_spill{};
        uint64_t m_version = 0;
        bool m_fromSeq = false;
    };
    using iterator = Iter<false>;
    using const_iterator = Iter<true>;

    EntryMap() = default;
    EntryMap(const EntryMap&) = delete;
    EntryMap& operator=(const EntryMap&) = delete;
    EntryMap(EntryMap&& o) noexcept { swap(o); }
    EntryMap& operator=(EntryMap&& o) noexcept {
        if (this != &o) {
            clear();
            swap(o);
        }
        return *this;
    }
    ~EntryMap() { clear(); }

    size_t size() const { return m_seqCount + m_spill.size(); }
    bool empty() const { return size() == 0; }

    iterator begin() { return iterator(this, 0, m_spill.begin()); }
    iterator end() { return iterator(this, nullptr); }
    const_iterator begin() const { return const_iterator(this, 0, m_spill.begin()); }
    const_iterator end() const { return const_iterator(this, nullptr); }

    // With Multi: the first entry of the key.
    iterator find(const K& k) {
        if constexpr (Multi) return locate<iterator>(this, k);
        else return iterator(this, lookup(k));
    }
    const_iterator find(const K& k) const {
        if constexpr (Multi) return locate<const_iterator>(this, k);
        else return const_iterator(this, const_cast<EntryMap*>(this)->lookup(k));
    }
    size_t count(const K& k) const {
        if constexpr (Multi) return seqBound<true>(k) - seqBound<false>(k) + m_spill.count(k);
        else return const_cast<EntryMap*>(this)->lookup(k) ? 1 : 0;
    }
    bool contains(const K& k) const { return const_cast<EntryMap*>(this)->lookup(k) != nullptr; }
    std::pair<iterator, iterator> equal_range(const K& k) { return rangeOf<iterator>(*this, k); }
    std::pair<const_iterator, const_iterator> equal_range(const K& k) const { return rangeOf<const_iterator>(*this, k); }
    E& at(const K& k) {
        value_type* v = lookup(k);
        if (!v) throw std::out_of_range("EntryMap::at");
        return v->second;
    }
    const E& at(const K& k) const { return const_cast<EntryMap*>(this)->at(k); }
    E& operator[](const K& k) { return try_emplace(k).first->second; }

    template <class... Args>
    std::pair<iterator, bool> try_emplace(const K& k, Args&&... args) {
        static_assert(!Multi, "keys repeat: use emplace");
        if (value_type* v = lookup(k)) return {iterator(this, v), false};
        value_type* v;
        if (m_seqCount == 0 || seqAt(m_seqCount - 1)->first < k) {
            v = appendSeq(k, std::forward<Args>(args)...);
        } else {
            v = new value_type(k, std::forward<Args>(args)...);
            m_spill.emplace(k, v);
        }
        ++m_version;
        return {iterator(this, v), true};
    }
    // Unique keys: as std::map::emplace. Multi: always inserts, after the entries of equal key,
    // and returns where (as std::multimap::emplace).
    template <class... Args>
    auto emplace(const K& k, Args&&... args) {
        if constexpr (Multi) {
            value_type* v;
            if (m_seqCount == 0 || !(k < seqAt(m_seqCount - 1)->first)) {
                v = appendSeq(k, std::forward<Args>(args)...);
            } else {
                v = new value_type(k, std::forward<Args>(args)...);
                m_spill.emplace(k, v);
            }
            ++m_version;
            return iterator(this, v);
        } else {
            return try_emplace(k, std::forward<Args>(args)...);
        }
    }

    void clear() {
        for (size_t i = 0; i < m_seqCount; ++i) seqAt(i)->~value_type();
        m_seqCount = 0;
        m_hint.store(0, std::memory_order_relaxed);
        decltype(m_chunks)().swap(m_chunks);
        for (auto& [k, v] : m_spill) delete v;
        m_spill.clear();
        ++m_version;
    }

    // The entries as runs of equally spaced nodes: f(first node, count) once per chunk of the
    // ascending part, then once per out-of-order node (count 1).
    template <class F>
    void forEachRun(F&& f) const {
        for (size_t c = 0; c < m_chunks.size(); ++c) {
            const size_t first = c << kChunkShift;
            f(static_cast<const value_type*>(m_chunks[c].get()), std::min(kChunkSize, m_seqCount - first));
        }
        for (const auto& [k, v] : m_spill) f(static_cast<const value_type*>(v), size_t{1});
    }

    void swap(EntryMap& o) noexcept {
        std::swap(m_seqCount, o.m_seqCount);
        const size_t hint = m_hint.load(std::memory_order_relaxed);
        m_hint.store(o.m_hint.load(std::memory_order_relaxed), std::memory_order_relaxed);
        o.m_hint.store(hint, std::memory_order_relaxed);
        std::swap(m_chunks, o.m_chunks);
        std::swap(m_spill, o.m_spill);
        ++m_version;
        ++o.m_version;
    }

private:
    struct ChunkFree {
        void operator()(value_type* p) const { ::operator delete(p, std::align_val_t{alignof(value_type)}); }
    };

    value_type* seqAt(size_t i) const { return m_chunks[i >> kChunkShift].get() + (i & (kChunkSize - 1)); }
    // First position whose key is not below k (above k with Upper).
    template <bool Upper>
    size_t seqBound(const K& k) const {
        size_t lo = 0, hi = m_seqCount;
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            const K& m = seqAt(mid)->first;
            if (Upper ? !(k < m) : m < k) lo = mid + 1;
            else hi = mid;
        }
        return lo;
    }
    size_t seqUpperBound(const K& k) const { return seqBound<true>(k); }
    template <class It, class Self>
    static std::pair<It, It> rangeOf(Self& self, const K& k) {
        It it = self.find(k);
        if (it == self.end()) return {it, it};
        It next = it;
        ++next;
        if constexpr (Multi)
            while (next != self.end() && !(k < next->first)) ++next;
        return {it, next};
    }
    // The first entry of a repeated key, with its place.
    template <class It, class Owner>
    static It locate(Owner* self, const K& k) {
        EntryMap* map = const_cast<EntryMap*>(self);
        // As in lookup: the last hit or the one after it first, then a binary search.
        auto firstOfKey = [&](size_t i) {
            return i < map->m_seqCount && !(map->seqAt(i)->first < k) && !(k < map->seqAt(i)->first) &&
                   (i == 0 || map->seqAt(i - 1)->first < k);
        };
        size_t at = map->m_hint.load(std::memory_order_relaxed);
        if (!firstOfKey(at)) at = firstOfKey(at + 1) ? at + 1 : map->template seqBound<false>(k);
        if (at < map->m_seqCount && !(k < map->seqAt(at)->first)) {
            map->m_hint.store(at, std::memory_order_relaxed);
            return It(self, self->seqAt(at), at, self->m_spill.end(), true);
        }
        auto it = self->m_spill.lower_bound(k);
        if (it == self->m_spill.end() || k < it->first) return self->end();
        return It(self, it->second, 0, it, false);
    }
    value_type* lookup(const K& k) {
        if constexpr (Multi) {
            auto it = find(k);
            return it == end() ? nullptr : &*it;
        }
        if (m_seqCount != 0 && !(seqAt(m_seqCount - 1)->first < k)) {
            // Lookups tend to go up the keys one by one (directory records name inodes in
            // the order they were made): try the neighbours of the last hit first.
            size_t at = m_hint.load(std::memory_order_relaxed);
            if (at >= m_seqCount || seqAt(at)->first != k) {
                at = at + 1 < m_seqCount && seqAt(at + 1)->first == k ? at + 1 : seqBound<false>(k);
            }
            if (at < m_seqCount && !(k < seqAt(at)->first)) {
                m_hint.store(at, std::memory_order_relaxed);
                return seqAt(at);
            }
        }
        if (m_spill.empty()) return nullptr;
        auto it = m_spill.find(k);
        return it != m_spill.end() ? it->second : nullptr;
    }
    template <class... Args>
    value_type* appendSeq(const K& k, Args&&... args) {
        const size_t i = m_seqCount;
        if ((i >> kChunkShift) == m_chunks.size()) {
            auto* raw = static_cast<value_type*>(
                ::operator new(kChunkSize * sizeof(value_type), std::align_val_t{alignof(value_type)}));
            m_chunks.emplace_back(raw);
        }
        value_type* v = new (seqAt(i)) value_type(k, std::forward<Args>(args)...);
        ++m_seqCount;
        return v;
    }

    size_t m_seqCount = 0;  // entries in the chunks, keys ascending; entry i sits in chunk i >> kChunkShift
    // Position of the last lookup's hit; only a hint, so concurrent readers may race on it.
    std::atomic<size_t> m_hint{0};
    std::vector<std::unique_ptr<value_type, ChunkFree>> m_chunks;
    Spill m_spill;
    uint64_t m_version = 0;
};

}  // namespace quendra
