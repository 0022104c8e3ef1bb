#include "core/Job.h"

#include <exception>
#include <new>

namespace quendra {

namespace {

constexpr uint8_t kInfo = static_cast<uint8_t>(LogLevel::Information);
constexpr uint8_t kError = static_cast<uint8_t>(LogLevel::Error);

// Passes everything on and counts the error records, so a caller can tell a clean run from one
// whose engines reported failures.
class CountingTarget final : public ReportTarget {
public:
    explicit CountingTarget(ReportTarget* inner) : m_inner(inner ? *inner : NullTarget()) {}
    void logRecord(const LogRecord& r) override {
        if (r.level == kError) ++errors;
        m_inner.logRecord(r);
    }
    void progressRange(uint32_t c) override { m_inner.progressRange(c); }
    void progressPos(uint32_t p) override { m_inner.progressPos(p); }
    void scanMap(uint32_t kind, uint64_t offset) override { m_inner.scanMap(kind, offset); }
    void scanProgress(const ScanProgress& p) override { m_inner.scanProgress(p); }
    void tellOperator(std::string_view t, std::string_view x) override { m_inner.tellOperator(t, x); }
    unsigned errors = 0;

private:
    ReportTarget& m_inner;
};

}  // namespace

JobResult RunJob(Job& job, JobContext& ctx) {
    if (ctx.cancelAtStart == CancelAtStart::Clear) ctx.cancel.clear();
    CancelToken::claimBusy();
    const JobRecords& r = job.records();
    CountingTarget counting(ctx.log);
    JobContext inner = ctx;
    inner.log = &counting;
    if (!r.startText.empty()) SendLog(&counting, r.logTitle, r.startText, kInfo);
    JobResult result;
    try {
        result.ok = job.run(inner);
    } catch (const std::bad_alloc&) {
        // An image that claims more than this machine holds: the operation ends, the program
        // does not, and what the job had found stays where it put it.
        SendLog(&counting, "error", r.logTitle + ": out of memory; what was found so far is kept", kError);
        result.ok = false;
    } catch (const std::exception& e) {
        // Engines report their own failures; this only keeps a stray exception from ending the program.
        SendLog(&counting, "error", r.logTitle + ": " + e.what(), kError);
        result.ok = false;
    } catch (...) {
        SendLog(&counting, "error", r.logTitle + ": unexpected failure", kError);
        result.ok = false;
    }
    result.cancelled = ctx.cancel.cancelled();
    if (result.ok || ctx.afterFailure == AfterFailure::WriteCompletion) {
        if (!r.cancelText.empty() && result.cancelled) SendLog(&counting, r.logTitle, r.cancelText, kInfo);
        else if (!r.completionText.empty())
            SendLog(&counting, r.logTitle,
                    r.countErrors && counting.errors != 0
                        ? r.completionText + " with " + std::to_string(counting.errors) + " errors"
                        : r.completionText,
                    kInfo);
    }
    result.errors = counting.errors;
    return result;
}

JobResult RunCommandJob(Job& job, ReportTarget& log) {
    BusyScope busy;
    JobContext ctx;
    ctx.log = &log;
    ctx.progress = &log;
    ctx.afterFailure = AfterFailure::Stop;
    ctx.cancelAtStart = CancelAtStart::Keep;
    return RunJob(job, ctx);
}

}  // namespace quendra
