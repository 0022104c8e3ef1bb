#pragma once
// Pieces of a table decoded on worker threads and taken in order by the calling thread: the
// tree gets its entries in the order one thread would have given them. Workers stay at most
// `window` pieces ahead of what has been taken, which bounds the memory of decoded pieces.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quendra {

template <class Piece>
class OrderedDecode {
public:
    // decode(piece, scratch) runs on a worker with that worker's scratch buffer (scratchBytes long).
    using Decode = std::function<void(Piece&, std::vector<uint8_t>&)>;

    OrderedDecode(std::vector<Piece>& pieces, unsigned threads, size_t window, size_t scratchBytes, Decode decode)
        : m_pieces(pieces), m_state(pieces.size()), m_window(window), m_scratchBytes(scratchBytes),
          m_decode(std::move(decode)) {
        try {
            for (unsigned t = 0; t < threads; ++t) m_pool.emplace_back([this] { work(); });
        } catch (...) {
            stop();
            throw;
        }
    }
    OrderedDecode(const OrderedDecode&) = delete;
    OrderedDecode& operator=(const OrderedDecode&) = delete;
    ~OrderedDecode() { stop(); }

    // Piece i once decoded; what its decoding threw is thrown here.
    Piece& take(size_t i) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_state[i].ready; });
        if (m_state[i].error) std::rethrow_exception(m_state[i].error);
        return m_pieces[i];
    }
    // Piece i is merged: the workers may go one further.
    void taken(size_t i) {
        {
            std::lock_guard lock(m_mutex);
            m_taken = i + 1;
        }
        m_changed.notify_all();
    }

private:
    struct State {
        bool ready = false;
        std::exception_ptr error;
    };

    void work() {
        std::vector<uint8_t> scratch(m_scratchBytes);
        for (;;) {
            size_t i;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stop || m_next >= m_pieces.size() || m_next < m_taken + m_window; });
                if (m_stop || m_next >= m_pieces.size()) return;
                i = m_next++;
            }
            std::exception_ptr error;
            try {
                m_decode(m_pieces[i], scratch);
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(m_mutex);
            m_state[i].ready = true;
            m_state[i].error = error;
            m_changed.notify_all();
        }
    }
    void stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        for (auto& t : m_pool) t.join();
        m_pool.clear();
    }

    std::vector<Piece>& m_pieces;
    std::vector<State> m_state;
    const size_t m_window;
    const size_t m_scratchBytes;
    Decode m_decode;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_next = 0;
    size_t m_taken = 0;
    bool m_stop = false;
    std::vector<std::thread> m_pool;
};

}  // namespace quendra
