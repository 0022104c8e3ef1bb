#pragma once
// The rate of a long job and the time it still needs, from samples of its position (bytes
// saved, bytes scanned). Over the first kWindowMs the rate is the whole job's mean; after that
// older samples fade with that time constant, so a job whose speed changes (small files after
// large ones, a write cache filling up) is followed without the estimate jumping at each piece.
#include <cstdint>
#include <optional>
#include <string>

namespace quendra {

class RateMeter {
public:
    static constexpr uint64_t kWindowMs = 10000;
    // Samples closer together than this are merged: a rate over a few milliseconds is noise.
    static constexpr uint64_t kMinSampleMs = 200;

    void start(uint64_t nowMs, uint64_t position = 0);
    void sample(uint64_t nowMs, uint64_t position);

    bool known() const { return m_rate > 0; }
    // Units (bytes) per second; 0 until known.
    double perSecond() const { return m_rate; }
    // Milliseconds still needed to reach total at the current rate; empty until the rate is known.
    std::optional<uint64_t> remainingMs(uint64_t total) const;
    uint64_t position() const { return m_position; }

private:
    uint64_t m_start = 0;
    uint64_t m_lastTime = 0;
    uint64_t m_lastPosition = 0;
    uint64_t m_position = 0;
    double m_rate = 0;
};

// "%04llu:%02llu:%02llu  remaining" (hours, minutes, seconds), as the save window has always shown it.
std::string FormatRemaining(uint64_t milliseconds);

}  // namespace quendra
