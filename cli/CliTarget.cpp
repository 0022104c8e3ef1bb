#include "cli/CliTarget.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "cli/Errors.h"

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
void AppendHex(std::string& out, unsigned char c) {
    static const char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

// Length of the UTF-8 sequence starting at i (2 to 4), 0 when it is not one.
size_t Utf8Length(std::string_view s, size_t i) {
    auto cont = [&](size_t k) { return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
    unsigned char c = static_cast<unsigned char>(s[i]);
    // C0 and C1 could only start overlong forms and F5 upward would pass U+10FFFF, so none of them
    // counts as a lead byte.
    size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    for (size_t k = 1; k < n; ++k)
        if (!cont(i + k)) return 0;
    // Overlong three- and four-byte forms, surrogates and code points above U+10FFFF.
    if (n == 3) {
        unsigned char d = static_cast<unsigned char>(s[i + 1]);
        if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0)) return 0;
    }
    if (n == 4) {
        unsigned char d = static_cast<unsigned char>(s[i + 1]);
        if ((c == 0xF0 && d < 0x90) || (c == 0xF4 && d >= 0x90)) return 0;
    }
    return n;
}

}  // namespace

void AppendTerminalSafe(std::string& out, std::string_view text) {
    size_t run = 0;  // start of the printable ASCII not yet copied: most names are all of it
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            ++i;
            continue;
        }
        out.append(text.data() + run, i - run);
        if (c < 0x80) {
            AppendHex(out, c);
            run = ++i;
            continue;
        }
        size_t n = Utf8Length(text, i);
        // U+0080..U+009F are the C1 controls (CSI among them), two bytes C2 80..C2 9F.
        bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (n == 0 || c1) {
            for (size_t k = 0; k < (n ? n : 1); ++k) AppendHex(out, static_cast<unsigned char>(text[i + k]));
            i += n ? n : 1;
            run = i;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
        run = i;
    }
    out.append(text.data() + run, text.size() - run);
}

std::string TerminalSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendTerminalSafe(out, text);
    return out;
}

CliTarget::CliTarget() : m_tty(::isatty(STDERR_FILENO) == 1) {
    const char* term = std::getenv("TERM");
    m_dumb = term && !std::strcmp(term, "dumb");
}

CliTarget::~CliTarget() { finishBar(); }

void CliTarget::finishBar() {
    if (m_barShown) {
        // A dumb terminal knows no erase sequence: blanks over the bar instead.
        if (m_dumb) std::fprintf(stderr, "\r%*s\r", static_cast<int>(m_barWidth), "");
        else std::fputs("\r\033[K", stderr);
        m_barShown = false;
    }
}

void CliTarget::logRecord(const LogRecord& record) {
    finishBar();
    ++m_counts[record.level <= 3 ? record.level : 0];
    const char* level = LevelName(record.level);
    std::string line;
    if (record.title == kUsageTitle) line = UsagePrefix();
    else if (record.title == kOwnErrorTitle) line = ErrorPrefix();
    else if (record.title == level) line = std::string(level) + ": ";
    else line = std::string(level) + " " + TerminalSafe(record.title) + ": ";
    line += TerminalSafe(record.text) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void CliTarget::tellOperator(std::string_view title, std::string_view text) {
    logRecord({static_cast<uint8_t>(LogLevel::Warning), std::string(title), std::string(text)});
}

void CliTarget::progressRange(uint32_t count) {
    m_range = count;
    m_pos = 0;
    // Forced, so that an empty bar appears at once for a new range; a count of 0 draws nothing.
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
    const std::string label = TerminalSafe(m_label);
    // A label that got shorter leaves no tail of the longer one behind on a dumb terminal.
    const int bar = std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", label.c_str(), filled,
                                 "########################################", kWidth - filled, "",
                                 static_cast<int>(pos * 100 / m_range)) - 1;
    if (m_dumb && bar > 0 && static_cast<size_t>(bar) < m_barWidth)
        std::fprintf(stderr, "%*s", static_cast<int>(m_barWidth - static_cast<size_t>(bar)), "");
    if (bar > 0 && static_cast<size_t>(bar) > m_barWidth) m_barWidth = static_cast<size_t>(bar);
    std::fflush(stderr);
    m_barShown = true;
}

}  // namespace quendra::cli
