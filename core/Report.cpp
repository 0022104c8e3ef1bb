/*
 * Holds the cancel and busy flags of the process and the helpers through which engines report.
 * Each helper passes its value on in the calling thread and does nothing when the target is null,
 * so an engine need not test the pointer first.
 */
#include "core/Report.h"

namespace quendra {

std::atomic<uint32_t> g_bCancel{0};
std::atomic<uint32_t> g_bBusy{0};

namespace {
class Null final : public ReportTarget {
public:
    void logRecord(const LogRecord&) override {}
    void progressRange(uint32_t) override {}
    void progressPos(uint32_t) override {}
    void tellOperator(std::string_view, std::string_view) override {}
};
}  // namespace

ReportTarget& NullTarget() {
    // Built at the first call; it has no state, so callers can share it.
    static Null target;
    return target;
}

void SendLog(ReportTarget* target, std::string_view title, std::string_view text, uint8_t level) {
    if (!target) return;
    target->logRecord({level, std::string(title), std::string(text)});
}

void SetProgressRange(ReportTarget* target, uint32_t count) {
    if (target) target->progressRange(count);
}

void SetProgressPos(ReportTarget* target, uint32_t position) {
    if (target) target->progressPos(position);
}

void SendScanProgress(ReportTarget* target, const ScanProgress& progress) {
    if (target) target->scanProgress(progress);
}

}  // namespace quendra
