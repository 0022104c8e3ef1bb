#include "cli/CliTarget.h"

#include <cstdio>
#include <unistd.h>

namespace quendra::cli {

namespace {
const char* LevelName(uint8_t level) {
    switch (level) {
        case 0: return "info";
        case 1: return "found";
        case 2: return "warning";
        case 3: return "error";
        default: return "info";
    }
}
}  // namespace

CliTarget::CliTarget() : m_tty(::isatty(STDERR_FILENO) == 1) {}

CliTarget::~CliTarget() { finishBar(); }

void CliTarget::finishBar() {
    if (m_barShown) {
        std::fputs("\r\033[K", stderr);
        m_barShown = false;
    }
}

void CliTarget::logRecord(const LogRecord& record) {
    finishBar();
    std::fprintf(stderr, "%s %s: %s\n", LevelName(record.level), record.title.c_str(), record.text.c_str());
    std::fflush(stderr);
}

void CliTarget::tellOperator(std::string_view title, std::string_view text) {
    finishBar();
    std::fprintf(stderr, "warning %.*s: %.*s\n", static_cast<int>(title.size()), title.data(),
                 static_cast<int>(text.size()), text.data());
}

void CliTarget::progressRange(uint32_t count) {
    m_range = count;
    m_pos = 0;
    draw(true);
}

void CliTarget::progressPos(uint32_t position) {
    m_pos = position;
    draw(false);
}

void CliTarget::draw(bool force) {
    if (!m_tty || m_range == 0) return;
    auto now = std::chrono::steady_clock::now();
    // Redraw at most ten times a second; engines may report millions of positions.
    if (!force && now - m_lastDraw < std::chrono::milliseconds(100) && m_pos < m_range) return;
    m_lastDraw = now;
    constexpr int kWidth = 40;
    uint64_t pos = m_pos > m_range ? m_range : m_pos;
    int filled = static_cast<int>(pos * kWidth / m_range);
    std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", m_label.c_str(), filled,
                 "########################################", kWidth - filled, "",
                 static_cast<int>(pos * 100 / m_range));
    std::fflush(stderr);
    m_barShown = true;
}

}  // namespace quendra::cli
