#pragma once
// Reporting between engines and front ends. Engines never print and never touch a widget:
// they hand LogRecords and progress values to a ReportTarget, which the GUI delivers to its
// UI thread synchronously and the command line prints.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quendra {

enum class LogLevel : uint8_t { Information = 0, Found = 1, Warning = 2, Error = 3 };

// Message ids kept from the original window messages; front ends may switch on them.
inline constexpr uint32_t WM_SCAN_MAP = 1125;
inline constexpr uint32_t WM_LOG_RECORD = 32700;
inline constexpr uint32_t WM_PROGRESS_RANGE = 32701;
inline constexpr uint32_t WM_PROGRESS_POS = 32702;

struct LogRecord {
    uint8_t level = 0;   // a LogLevel; other values are shown without colour
    std::string title;   // operation name, "warning" or "error"
    std::string text;
};

// How far a scan has come and what it found so far, for a progress window that shows more than
// a bar: bytes covered of the bytes in all, and the finds by kind in the engine's order.
struct ScanProgress {
    uint64_t doneBytes = 0;
    uint64_t totalBytes = 0;
    std::vector<std::pair<std::string, uint64_t>> found;  // ("Ext4", 2), ("JPG", 14)
};

// Where an engine reports. Every call is synchronous: when it returns the front end has
// handled the value, so arguments may live on the caller's stack.
class ReportTarget {
public:
    virtual ~ReportTarget() = default;
    virtual void logRecord(const LogRecord& record) = 0;
    virtual void progressRange(uint32_t count) = 0;
    virtual void progressPos(uint32_t position) = 0;
    // Scan-map report (kind and device byte offset); front ends without a map ignore it.
    virtual void scanMap(uint32_t /*kind*/, uint64_t /*offset*/) {}
    // A scan's position and finds, sent with its progress position; front ends may ignore it.
    virtual void scanProgress(const ScanProgress& /*progress*/) {}
    // A message the operator must read before the engine goes on (a modal box in the GUI).
    virtual void tellOperator(std::string_view title, std::string_view text) {
        logRecord({static_cast<uint8_t>(LogLevel::Warning), std::string(title), std::string(text)});
    }
};

// A target that drops everything; engines accept nullptr and use this instead.
ReportTarget& NullTarget();

// Send helpers that accept a null target.
void SendLog(ReportTarget* target, std::string_view title, std::string_view text, uint8_t level);
void SetProgressRange(ReportTarget* target, uint32_t count);
void SetProgressPos(ReportTarget* target, uint32_t position);
void SendScanProgress(ReportTarget* target, const ScanProgress& progress);

// Set by every Stop request; engines test it between units of work and return early.
extern std::atomic<uint32_t> g_bCancel;
// Set while the single worker runs an engine; a second command is refused meanwhile.
extern std::atomic<uint32_t> g_bBusy;

inline bool Cancelled() { return g_bCancel.load(std::memory_order_relaxed) == 1; }

}  // namespace quendra
