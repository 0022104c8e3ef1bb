#include "core/RateMeter.h"

#include <algorithm>
#include <fmt/format.h>

namespace quendra {

void RateMeter::start(uint64_t nowMs, uint64_t position) {
    m_start = m_lastTime = nowMs;
    m_lastPosition = m_position = position;
    m_rate = 0;
}

void RateMeter::sample(uint64_t nowMs, uint64_t position) {
    m_position = position;
    if (nowMs < m_lastTime + kMinSampleMs || position < m_lastPosition) {
        // A position that went back (a new run counted from zero) restarts the interval.
        if (position < m_lastPosition) m_lastPosition = position;
        return;
    }
    const double dt = static_cast<double>(nowMs - m_lastTime);
    const double recent = static_cast<double>(position - m_lastPosition) * 1000.0 / dt;
    const double elapsed = static_cast<double>(nowMs - m_start);
    // Weight dt/elapsed keeps the exact mean of the whole job; past the window, dt/window.
    const double weight = m_rate == 0 ? 1.0 : dt / std::min(elapsed, static_cast<double>(kWindowMs));
    m_rate += (recent - m_rate) * std::min(weight, 1.0);
    m_lastTime = nowMs;
    m_lastPosition = position;
}

std::optional<uint64_t> RateMeter::remainingMs(uint64_t total) const {
    if (m_rate <= 0) return std::nullopt;
    const double left = total > m_position ? static_cast<double>(total - m_position) : 0.0;
    const double ms = left * 1000.0 / m_rate;
    return ms >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(ms + 0.5);
}

std::string FormatRemaining(uint64_t milliseconds) {
    // To the nearest second: a short job's last second is not shown as none left.
    const uint64_t seconds = milliseconds / 1000 + (milliseconds % 1000 >= 500 ? 1 : 0);
    return fmt::format("{:04}:{:02}:{:02}  remaining", seconds / 3600, seconds % 3600 / 60, seconds % 60);
}

}  // namespace quendra
