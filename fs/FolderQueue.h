#pragma once
// The folders of a save, worked on by a few threads. Creating files costs the kernel far more
// than reading them from the image, and creations in different folders run side by side while
// those in one folder wait on that folder's lock, so the unit of work is one folder. Work for
// the same destination runs one at a time, in the order it was queued: two entries saved into
// one folder number their names exactly as a single thread would.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quendra {

class FolderQueue {
public:
    using Work = std::function<void()>;

    // threads: how many run at once, the calling thread of drain() included (1: it alone).
    // failed: called on the working thread when a piece of work threw std::bad_alloc.
    FolderQueue(unsigned threads, std::function<void()> failed);
    FolderQueue(const FolderQueue&) = delete;
    FolderQueue& operator=(const FolderQueue&) = delete;

    // From any thread, also from inside work.
    void add(std::string destination, Work work);
    // Runs everything queued, and everything it queues in turn, then returns.
    void drain();

private:
    struct Item {
        std::string destination;
        Work work;
    };
    void workLoop();
    bool busy(const std::string& destination) const;

    unsigned m_threads;
    std::function<void()> m_failed;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Item> m_items;
    // Destinations being worked on, one per running thread (room kept so taking work never
    // allocates while the lock is held).
    std::vector<const std::string*> m_busy;
};

}  // namespace quendra
