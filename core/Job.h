#pragma once
// One long operation as the engine runs it: its log title, its start, cancel and completion
// records, and run(JobContext&). The window's worker thread and the command line run the same
// job objects through RunJob, so an operation's engine sequence and its records exist once.
//
// Adding an operation (copy this pattern):
//   1. Engine: a class in the engine library (next to the engine it drives, e.g. scan/FooJob.h)
//          class FooJob final : public Job {
//          public:
//              FooJob(DeviceRecord& device, FooParameters p)
//                  : Job({"Foo", "Foo: " + device.displayName + ",please wait...",
//                         "Foo: " + device.displayName + " is canceled",
//                         "Foo: " + device.displayName + " completed"}), ... {}
//              bool run(JobContext& ctx) override { return Foo(m_device, m_p, ctx.log, ctx.progress); }
//              std::function<void()> onFound;  // front-end hooks, called on the running thread
//          };
//   2. GUI handler (app/): guard, resolve the selection through the registry, show the dialog,
//          WorkerJob w;
//          w.progressTitle = "Foo"; w.rebuildTree = true;
//          w.job = std::make_unique<FooJob>(*device, dialog.parameters());
//          tree->startWorker(std::move(w));
//   3. CLI command (cli/CmdFoo.cpp): parse, build the device, then
//          FooJob job(device, parameters);
//          JobResult r = RunCommandJob(job, target);
//          return r.succeeded() ? 0 : 1;
// Nothing of the sequence itself (records, engine calls, cancel tests) goes into app/ or cli/.
#include <cstdint>
#include <functional>
#include <string>

#include "core/Report.h"

namespace quendra {

// The log title and record texts of a job; every record is level 0. An empty text is not
// written. Without a cancel text the completion record is written even after a cancel. With
// countErrors, a run that wrote error records ends "COMPLETION with N errors".
struct JobRecords {
    std::string logTitle;
    std::string startText;
    std::string cancelText;
    std::string completionText;
    bool countErrors = false;
};

// The process-wide flags as the worker uses them: g_bCancel is the Stop request, g_bBusy says
// that the single worker runs. Engines deeper down still test Cancelled() directly.
class CancelToken {
public:
    bool cancelled() const { return Cancelled(); }
    void request() { g_bCancel.store(1); }
    void clear() { g_bCancel.store(0); }

    static bool busy() { return g_bBusy.load() != 0; }
    static void claimBusy() { g_bBusy.store(1); }
    static void releaseBusy() { g_bBusy.store(0); }
};

// Clears g_bBusy however the scope is left.
class BusyScope {
public:
    BusyScope() { CancelToken::claimBusy(); }
    ~BusyScope() { CancelToken::releaseBusy(); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
};

// What a job's run does after a failure its engine reported. The window's worker still writes
// the remaining records (the operator reads the error above them); a command stops at the
// failure, so its last line is the error and its exit status says so.
enum class AfterFailure : uint8_t { WriteCompletion, Stop };

// A Stop request made before the run began: the window's worker starts every run afresh; a
// command keeps a signal that came while it was still preparing.
enum class CancelAtStart : uint8_t { Clear, Keep };

struct JobContext {
    ReportTarget* log = nullptr;       // records of the job and of its engines
    ReportTarget* progress = nullptr;  // progress window or bar; null: none
    CancelToken cancel;
    AfterFailure afterFailure = AfterFailure::WriteCompletion;
    CancelAtStart cancelAtStart = CancelAtStart::Clear;
};

class Job {
public:
    explicit Job(JobRecords records) : m_records(std::move(records)) {}
    virtual ~Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    const JobRecords& records() const { return m_records; }
    // The work between the start record and the cancel or completion record. False when the
    // operation failed (its engine has logged why).
    virtual bool run(JobContext& ctx) = 0;

protected:
    JobRecords m_records;
};

// A job from a function: for operations whose whole engine is one call, and for tests.
class FunctionJob final : public Job {
public:
    FunctionJob(JobRecords records, std::function<bool(JobContext&)> body)
        : Job(std::move(records)), m_body(std::move(body)) {}
    bool run(JobContext& ctx) override { return m_body ? m_body(ctx) : true; }

private:
    std::function<bool(JobContext&)> m_body;
};

struct JobResult {
    bool ok = true;         // run returned true and nothing escaped it
    bool cancelled = false; // g_bCancel was set when the run ended
    unsigned errors = 0;    // error records (level 3) written during the run
    bool succeeded() const { return ok && !cancelled && errors == 0; }
};

// The worker skeleton: clears g_bCancel (unless ctx says keep), writes the start record, runs
// the job, then the cancel record or the completion record. An exception from an engine is
// written as an error record and counts as a failure. g_bBusy is left to the caller, which
// clears it after its own last step (see BusyScope).
JobResult RunJob(Job& job, JobContext& ctx);

// The command line's way: g_bBusy held for the run, a Stop request kept, a failure ends the
// records. log also receives the progress.
JobResult RunCommandJob(Job& job, ReportTarget& log);

}  // namespace quendra
