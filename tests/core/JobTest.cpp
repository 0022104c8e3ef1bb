/*
 * Runs small lambda bodies as jobs through RunJob, the way a window does, and through
 * RunCommandJob, the way the command line does, then checks the log lines and the JobResult. A
 * Recorder passed as the log target collects the lines in the order they are written. The stop
 * flag g_bCancel and the busy mark g_bBusy are globals, so what one run leaves in them can reach
 * the next.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <vector>

#include "core/Job.h"

namespace quendra {
namespace {

// Joins title and text into one string, which is why expected lines read "Op: Op: x completed":
// the first "Op" is the title, the second belongs to the text. Progress calls are dropped.
struct Recorder final : ReportTarget {
    std::vector<std::string> lines;
    void logRecord(const LogRecord& r) override { lines.push_back(r.title + ": " + r.text); }
    void progressRange(uint32_t) override {}
    void progressPos(uint32_t) override {}
};

// Filled by position: title, then the start, cancel and completion texts.
const JobRecords kRecords{"Op", "Op: x,please wait...", "Op: x is canceled", "Op: x completed"};

// The two front ends differ only where a run fails: the window still writes its completion
// record, a command stops at the error.
TEST(Job, RecordsOfEveryWayOutForTheWindowAndTheCommandLine) {
    struct Case {
        const char* name;
        std::function<bool(JobContext&)> body;
        std::vector<std::string> window, command;
        // ok follows the body's return value and is false after a throw. It is independent of
        // cancelled: a body that requests a stop and returns true gives both.
        bool ok, cancelled;
        // Counts error records, not failed returns: a body that logs one error and returns false
        // gives 1, and an exception gives 1 through the record written for it.
        unsigned errors;
    } cases[] = {
        {"success", [](JobContext&) { return true; },
         {"Op: Op: x,please wait...", "Op: Op: x completed"},
         {"Op: Op: x,please wait...", "Op: Op: x completed"}, true, false, 0},
        {"failure", [](JobContext& c) { SendLog(c.log, "error", "read failed", 3); return false; },
         {"Op: Op: x,please wait...", "error: read failed", "Op: Op: x completed"},
         {"Op: Op: x,please wait...", "error: read failed"}, false, false, 1},
        {"error logged, run goes on", [](JobContext& c) { SendLog(c.log, "error", "one file", 3); return true; },
         {"Op: Op: x,please wait...", "error: one file", "Op: Op: x completed"},
         {"Op: Op: x,please wait...", "error: one file", "Op: Op: x completed"}, true, false, 1},
        {"cancelled", [](JobContext& c) { c.cancel.request(); return true; },
         {"Op: Op: x,please wait...", "Op: Op: x is canceled"},
         {"Op: Op: x,please wait...", "Op: Op: x is canceled"}, true, true, 0},
        {"throws", [](JobContext&) -> bool { throw std::runtime_error("boom"); },
         {"Op: Op: x,please wait...", "error: Op: boom", "Op: Op: x completed"},
         {"Op: Op: x,please wait...", "error: Op: boom"}, false, false, 1},
        {"out of memory", [](JobContext&) -> bool { throw std::bad_alloc(); },
         {"Op: Op: x,please wait...", "error: Op: out of memory; what was found so far is kept", "Op: Op: x completed"},
         {"Op: Op: x,please wait...", "error: Op: out of memory; what was found so far is kept"}, false, false, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool window : {true, false}) {
            Recorder out;
            FunctionJob job(kRecords, c.body);
            JobResult r;
            if (window) {
                JobContext ctx;
                ctx.log = &out;
                r = RunJob(job, ctx);
                EXPECT_EQ(g_bBusy.load(), 1u);  // the window clears it after its own last step
                CancelToken::releaseBusy();
                EXPECT_EQ(out.lines, c.window);
            } else {
                r = RunCommandJob(job, out);
                EXPECT_EQ(g_bBusy.load(), 0u);
                EXPECT_EQ(out.lines, c.command);
            }
            EXPECT_EQ(r.ok, c.ok);
            EXPECT_EQ(r.cancelled, c.cancelled);
            EXPECT_EQ(r.errors, c.errors);
            // Stricter than ok: the case that logs one error and goes on has ok true and errors 1,
            // yet has not succeeded.
            EXPECT_EQ(r.succeeded(), c.ok && !c.cancelled && c.errors == 0);
            // A stop left over from the cancelled case would otherwise cancel a later command run
            // before its body could do its work.
            g_bCancel.store(0);
        }
    }
}

// A job that counts its errors never ends with a plain completion after error records.
TEST(Job, ACountingJobNamesItsErrorsInTheCompletion) {
    JobRecords records = kRecords;
    records.countErrors = true;
    const std::vector<std::pair<unsigned, std::string>> cases = {{0, "Op: Op: x completed"},
                                                                 {2, "Op: Op: x completed with 2 errors"}};
    for (const auto& [errors, closing] : cases) {
        Recorder out;
        // The init capture copies the count, since C++17 does not let a lambda capture a
        // structured binding by name.
        FunctionJob job(records, [n = errors](JobContext& c) {
            for (unsigned i = 0; i < n; ++i) SendLog(c.log, "error", "unreadable", 3);
            return true;
        });
        JobResult r = RunCommandJob(job, out);
        EXPECT_EQ(out.lines.back(), closing);
        EXPECT_EQ(r.succeeded(), errors == 0);
    }
}

TEST(Job, AStopBeforeTheRunEndsACommandButNotTheNextWindowRun) {
    Recorder out;
    bool ran = false;
    // ran tells whether the body saw a clear stop token, not merely whether it was entered.
    FunctionJob job(kRecords, [&](JobContext& c) { ran = !c.cancel.cancelled(); return true; });
    g_bCancel.store(1);  // a signal while the command was still preparing
    EXPECT_TRUE(RunCommandJob(job, out).cancelled);
    EXPECT_FALSE(ran);
    g_bCancel.store(1);  // a Stop pressed for the previous window run
    JobContext ctx;
    ctx.log = &out;
    EXPECT_FALSE(RunJob(job, ctx).cancelled);
    EXPECT_TRUE(ran);
    // RunJob leaves the busy mark set, so it is released here for the tests that follow.
    CancelToken::releaseBusy();
}

TEST(Job, EmptyTextsWriteNoRecord) {
    Recorder out;
    // A successful run would normally write a start and a completion record; with empty texts both
    // are left out, although the title is set.
    FunctionJob job({"Op", "", "", ""}, [](JobContext&) { return true; });
    RunCommandJob(job, out);
    EXPECT_TRUE(out.lines.empty());
}

}  // namespace
}  // namespace quendra
