#include "fs/FolderQueue.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace quendra {

FolderQueue::FolderQueue(unsigned threads, std::function<void()> failed)
    : m_threads(threads == 0 ? 1 : threads), m_failed(std::move(failed)) {
    m_busy.reserve(m_threads);
}

bool FolderQueue::busy(const std::string& destination) const {
    return std::any_of(m_busy.begin(), m_busy.end(), [&](const std::string* d) { return *d == destination; });
}

void FolderQueue::add(std::string destination, Work work) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_items.push_back({std::move(destination), std::move(work)});
    }
    m_changed.notify_one();
}

void FolderQueue::workLoop() {
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        // The first item whose folder is free is also the oldest for its folder: items of one
        // folder are queued in order and none of them is taken while another runs.
        auto it = m_items.begin();
        while (it != m_items.end() && busy(it->destination)) ++it;
        if (it == m_items.end()) {
            if (m_items.empty() && m_busy.empty()) {
                m_changed.notify_all();  // nothing left and nothing can come: every thread ends
                return;
            }
            m_changed.wait(hold);
            continue;
        }
        Item item = std::move(*it);
        m_items.erase(it);
        m_busy.push_back(&item.destination);
        hold.unlock();
        try {
            item.work();
        } catch (const std::bad_alloc&) {
            // The rest of this folder is lost, not the save; the report must say so.
            try {
                if (m_failed) m_failed();
            } catch (const std::bad_alloc&) {
            }
        }
        item.work = nullptr;  // what the work held goes before the lock is taken again
        hold.lock();
        m_busy.erase(std::find(m_busy.begin(), m_busy.end(), &item.destination));
        m_changed.notify_all();
    }
}

void FolderQueue::drain() {
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < m_threads; ++i) {
        try {
            helpers.emplace_back([this] { workLoop(); });
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the ones started do the work
        }
    }
    workLoop();
    for (std::thread& t : helpers) t.join();
}

}  // namespace quendra
