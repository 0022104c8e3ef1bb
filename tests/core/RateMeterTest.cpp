// The remaining time of long jobs: true at a steady rate from the first tenth of a job, steady
// when pieces come in bursts, following a lasting change of speed.
#include <gtest/gtest.h>

#include "core/RateMeter.h"

namespace quendra {
namespace {

constexpr uint64_t kMB = 1000 * 1000;

// A job of total units done at rate(t) units per second, sampled every 250 ms as the windows
// do; after each sample check(t, meter).
template <class Rate, class Check>
void RunJob(uint64_t total, Rate rate, Check check) {
    RateMeter meter;
    meter.start(1000);
    double done = 0;
    for (uint64_t t = 1000; done < double(total); t += 250) {
        done = std::min(double(total), done + rate(t - 1000) * 0.25);
        meter.sample(t + 250, uint64_t(done));
        check(t + 250 - 1000, done, meter);
    }
}

TEST(RateMeter, SteadySaveIsRightFromTheFirstTenth) {
    // 2 GB at 0.7 GB/s, whose old estimate said 1:39 throughout.
    const uint64_t total = 2000 * kMB;
    RunJob(total, [](uint64_t) { return 700.0 * kMB; }, [&](uint64_t, double done, const RateMeter& m) {
        ASSERT_TRUE(m.known());
        const double truth = (double(total) - done) / (700.0 * kMB) * 1000;
        EXPECT_NEAR(double(*m.remainingMs(total)), truth, truth * 0.01 + 1);
    });
}

TEST(RateMeter, BurstsDoNotShakeTheEstimateAndALastingChangeIsFollowed) {
    const uint64_t total = 60000 * kMB;
    // Pieces land in bursts (a write cache flushing): 400 MB/s and nothing, by turns.
    auto bursts = [](uint64_t t) { return (t / 250) % 2 ? 0.0 : 400.0 * kMB; };
    RunJob(total, bursts, [&](uint64_t t, double done, const RateMeter& m) {
        if (t < 6000) return;  // after the first tenth of this job
        const double truth = (double(total) - done) / (200.0 * kMB) * 1000;
        EXPECT_NEAR(double(*m.remainingMs(total)), truth, truth * 0.2) << t;
    });
    // 500 MB/s for the first 40 s, then 100 MB/s: a few windows on, the new speed rules.
    const uint64_t second = 60000 * kMB;
    auto slower = [](uint64_t t) { return t < 40000 ? 500.0 * kMB : 100.0 * kMB; };
    RunJob(second, slower, [&](uint64_t t, double done, const RateMeter& m) {
        if (t < 40000 + 4 * RateMeter::kWindowMs) return;
        const double truth = (double(second) - done) / (100.0 * kMB) * 1000;
        EXPECT_NEAR(double(*m.remainingMs(second)), truth, truth * 0.2) << t;
    });
}

TEST(RateMeter, UnknownAtFirstAndNeverOverflowing) {
    RateMeter m;
    m.start(0);
    EXPECT_FALSE(m.remainingMs(100));
    m.sample(100, 50);  // too soon to say
    EXPECT_FALSE(m.known());
    m.sample(5000, 50);
    EXPECT_EQ(*m.remainingMs(100), 5000u);
    EXPECT_EQ(*m.remainingMs(10), 0u);  // past the total
    m.sample(5200, 10);                 // went back: no negative rate
    EXPECT_GT(m.perSecond(), 0);
    m.start(0);
    m.sample(1000, 1);
    EXPECT_EQ(*m.remainingMs(~uint64_t{0}), ~uint64_t{0});
    EXPECT_EQ(FormatRemaining(0), "0000:00:00  remaining");
    EXPECT_EQ(FormatRemaining(3999000), "0001:06:39  remaining");
    EXPECT_FALSE(FormatRemaining(~uint64_t{0}).empty());
}

}  // namespace
}  // namespace quendra
