#pragma once
// Report target of the command line: log records as "LEVEL TITLE: TEXT" on stderr, and a
// progress bar on stderr when it is a terminal.
#include <chrono>
#include <cstdint>
#include <string>

#include "core/Report.h"

namespace quendra::cli {

class CliTarget final : public ReportTarget {
public:
    CliTarget();
    ~CliTarget() override;
    void logRecord(const LogRecord& record) override;
    void progressRange(uint32_t count) override;
    void progressPos(uint32_t position) override;
    void tellOperator(std::string_view title, std::string_view text) override;
    // Label drawn before the bar ("Analyse", "Save", ...).
    void setLabel(std::string label) { m_label = std::move(label); }
    void finishBar();

private:
    void draw(bool force);
    bool m_tty = false;
    bool m_barShown = false;
    uint32_t m_range = 0;
    uint32_t m_pos = 0;
    std::string m_label;
    std::chrono::steady_clock::time_point m_lastDraw{};
};

}  // namespace quendra::cli
