#pragma once
// Report target of the command line: log records as "LEVEL TITLE: TEXT" on stderr ("LEVEL:
// TEXT" when the title only repeats the level), and a progress bar on stderr when it is a
// terminal (without escape sequences when TERM=dumb). Texts are escaped for the terminal: names come from the disk being recovered.
#include <chrono>
#include <cstdint>
#include <string>

#include "core/Report.h"

namespace quendra::cli {

// Text safe to print on a terminal: control characters (C0, DEL, C1) and bytes that are not
// UTF-8 become \xHH, so a name cannot move the cursor, retitle the window or hide lines.
std::string TerminalSafe(std::string_view text);
// The same, appended to out.
void AppendTerminalSafe(std::string& out, std::string_view text);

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
    // Records of each level written so far (index: the level, 0 to 3).
    unsigned count(LogLevel level) const { return m_counts[static_cast<uint8_t>(level) & 3]; }

private:
    void draw(bool force);
    bool m_tty = false;
    bool m_dumb = false;     // TERM=dumb: no escape sequences
    size_t m_barWidth = 0;   // columns of the widest bar drawn
    bool m_barShown = false;
    uint32_t m_range = 0;
    uint32_t m_pos = 0;
    std::string m_label;
    unsigned m_counts[4] = {};
    std::chrono::steady_clock::time_point m_lastDraw{};
};

}  // namespace quendra::cli
