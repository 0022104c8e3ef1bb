// The folder queue under real threads: everything queued runs once, work for one destination
// never overlaps and keeps its order, and memory running out in one piece loses only that piece.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "fs/FolderQueue.h"

namespace quendra {
namespace {

TEST(FolderQueue, OneDestinationAtATimeInOrderEveryPieceOnce) {
    for (unsigned threads : {1u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        constexpr int kFolders = 12, kRounds = 40;
        std::atomic<int> inside[kFolders] = {};
        std::atomic<int> overlaps{0}, ran{0}, widest{0}, now{0};
        std::mutex lock;
        std::map<int, std::vector<int>> order;
        FolderQueue queue(threads, {});
        // Each piece queues the next piece of its folder and one of a neighbour, from inside
        // the work, as saving a folder queues its subfolders.
        std::function<void(int, int)> piece = [&](int folder, int round) {
            if (inside[folder]++ != 0) ++overlaps;
            int running = ++now;
            for (int w = widest; running > w && !widest.compare_exchange_weak(w, running);) {
            }
            {
                std::lock_guard<std::mutex> hold(lock);
                order[folder].push_back(round);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (round % 1000 + 1 < kRounds) {
                queue.add("d" + std::to_string(folder), [&, folder, round] { piece(folder, round + 1); });
            }
            --now;
            --inside[folder];
            ++ran;
        };
        // Two chains per folder (rounds 0.. and 1000..), as two entries saved into one folder:
        // each piece comes after the one queued before it, so the chains alternate.
        for (int f = 0; f < kFolders; ++f) {
            queue.add("d" + std::to_string(f), [&, f] { piece(f, 0); });
            queue.add("d" + std::to_string(f), [&, f] { piece(f, 1000); });
        }
        queue.drain();
        EXPECT_EQ(ran, 2 * kFolders * kRounds);
        EXPECT_EQ(overlaps, 0);
        std::vector<int> want;
        for (int r = 0; r < kRounds; ++r) {
            want.push_back(r);
            want.push_back(1000 + r);
        }
        for (int f = 0; f < kFolders; ++f) EXPECT_EQ(order[f], want) << f;
        if (threads == 1) EXPECT_EQ(widest, 1);
        else EXPECT_GT(widest, 1);  // several folders really ran side by side
    }
}

TEST(FolderQueue, MemoryRunningOutLosesOnlyThatPiece) {
    std::atomic<int> failed{0}, ran{0};
    FolderQueue queue(4, [&] { ++failed; });
    for (int i = 0; i < 20; ++i)
        queue.add("d" + std::to_string(i % 5), [&, i] {
            if (i % 7 == 3) throw std::bad_alloc();
            ++ran;
        });
    queue.drain();
    EXPECT_EQ(failed, 3);  // 3, 10 and 17
    EXPECT_EQ(ran, 17);
}

}  // namespace
}  // namespace quendra
