/*
 * Jobs that read entries from a partition: one saves a selection to a folder, one loads an entry
 * into memory for viewing, one streams an entry's content into a sink. The save job opens the
 * device once, hands each selected entry in turn to SaveEntry, and gathers the results in one
 * shared outcome. The save and view jobs lend the job's log to the shared analysis context while
 * they run, then put the old one back.
 */
#include "fs/SaveJob.h"

#include <new>

#include "fs/Content.h"
#include "fs/Filter.h"

namespace quendra {

SaveJob::SaveJob(AnalysisContext& analysis, DeviceRecord& device, PartitionRecord& partition, SaveJobRequest request)
    // The closing record depends on how the save went, so run() writes it.
    : Job({"Save File", "Save file: " + partition.name + ",please wait...", std::string(), std::string()}),
      m_analysis(analysis), m_device(device), m_partition(partition), m_request(std::move(request)) {}

bool SaveJob::run(JobContext& ctx) {
    struct End {
        std::function<void()>& fn;
        ~End() {
            if (fn) fn();
        }
    };
    // Save Entry logs through the analysis context; it points at the job's target for the run.
    ReportTarget* oldLog = m_analysis.log;
    // Declared before closing and end, so it is destroyed after them: onEnd runs first, then the
    // closing record is written, then the old log returns.
    struct Restore {
        AnalysisContext& a;
        ReportTarget* log;
        ~Restore() { a.log = log; }
    } restore{m_analysis, oldLog};
    m_analysis.log = ctx.log;
    m_analysis.device = &m_device;
    m_analysis.partition = &m_partition;

    m_outcome = SaveOutcome{};
    DeviceHandle handle(&m_device);
    if (!OpenDevice(handle)) {
        // The End guard does not exist yet on this path, so onEnd is called by hand; no closing
        // record is written either.
        if (onEnd) onEnd();
        LogOpenFailed(ctx.log, "error", m_device.displayName, static_cast<uint8_t>(LogLevel::Error),
                      DeviceOpenError(m_device));
        return false;
    }
    struct Closing {
        SaveJob& job;
        JobContext& ctx;
        ~Closing() {
            LogSaveClosing(ctx.log, job.m_partition.name, job.m_outcome, ctx.cancel.cancelled());
        }
    } closing{*this, ctx};
    End end{onEnd};
    // Zeroed before onTotal announces the new total, so progress is not measured against the
    // previous save's bytes.
    g_savedBytes.store(0);
    uint64_t total = TotalSize(m_request.entries, m_request.generation);
    if (onTotal) onTotal(total);
    SaveRequest request;
    request.device = &handle;
    request.analysis = &m_analysis;
    request.options = m_request.options;
    request.destination = m_request.destination;
    request.generation = m_request.generation;
    request.progress = m_request.progress;
    request.keepPartial = m_request.keepPartial;
    request.writers = m_request.writers;
    request.outcome = &m_outcome;
    const WriteGuard guard(m_device, m_request.allowSameDevice);
    request.guard = &guard;
    for (size_t i = 0; i < m_request.entries.size(); ++i) {
        if (ctx.cancel.cancelled()) break;  // entries not saved keep their check marks
        try {
            SaveEntry(request, m_request.entries[i]);
        } catch (const std::bad_alloc&) {
            // Outside a file's content (folders, names): the entry is not saved whole, and the
            // closing record must count it before it is written.
            ++m_outcome.errors;
            SendLog(ctx.log, "error", "Save file: out of memory; an entry was not saved whole",
                    static_cast<uint8_t>(LogLevel::Error));
        }
        // A stop during SaveEntry may have left this entry unfinished, so onSaved is not called
        // for it.
        if (ctx.cancel.cancelled()) break;
        if (onSaved) onSaved(i);
    }
    CloseDevice(handle);
    // Skipped names do not count against success: three skipped files with no errors still give
    // true. A file stopped midway is in incomplete and gives false.
    return m_outcome.errors == 0 && m_outcome.incomplete.empty();
}

}  // namespace quendra

namespace quendra {

// LoadForViewing opens and closes the device itself from the context, so device and partition must
// be set first. The result is true even when m_bytes stays empty.
bool ViewLoadJob::run(JobContext& ctx) {
    ReportTarget* oldLog = m_analysis.log;
    m_analysis.log = ctx.log;
    m_analysis.device = &m_device;
    m_analysis.partition = &m_partition;
    m_bytes = LoadForViewing(m_analysis, m_entry);
    m_analysis.log = oldLog;
    return true;
}

}  // namespace quendra

namespace quendra {

bool ContentJob::run(JobContext& ctx) {
    DeviceHandle handle(&m_device);
    if (!OpenDevice(handle)) {
        LogOpenFailed(ctx.log, "error", m_device.displayName, static_cast<uint8_t>(LogLevel::Error),
                      DeviceOpenError(m_device));
        return false;
    }
    ContentContext cc;
    cc.device = &handle;
    cc.analysis = &m_analysis;
    // The log travels in cc here, so m_analysis.log is left untouched and needs no restoring.
    cc.log = ctx.log;
    WriteEntryContent(cc, m_entry, m_sink);
    CloseDevice(handle);
    return true;
}

}  // namespace quendra
