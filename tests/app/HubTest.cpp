/*
 * Runs small background jobs through the device tree of a main frame and checks the busy and
 * cancel flags, the log rows and the progress window. Job() wraps a lambda as the engine,
 * startWorker() runs it on another thread, WaitIdle() waits for its end and joinWorker() comes
 * before the results are read. Rows are counted before a command, so that TextsAfter() returns
 * just those it added. The flags are shared by the whole process, so a test that raises g_bCancel
 * clears it at its end.
 */
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "app/CMyProgressDlg.h"
#include "app/CQuendraLeftTreeCtrl.h"
#include "tests/app/AppTestSupport.h"

namespace quendra::app::test {
namespace {

// Compared letter for letter with the log row, so it has to keep the application's exact wording.
const QString kBusy = "The other threads is working,please wait...";

// The row count taken earlier is also the index of the first new row: with from = 1 and three rows
// now, rows 1 and 2 are returned. Nothing added gives an empty list. The log must not be cleared
// in between.
std::vector<QString> TextsAfter(COutputWnd* out, size_t from) {
    std::vector<QString> texts;
    auto rows = Rows(out);
    for (size_t i = from; i < rows.size(); ++i) texts.push_back(rows[i].text);
    return texts;
}

using Engine = std::function<void(JobContext&)>;

// Engines that capture locals by reference are still running after this returns, so the caller has
// to join the worker before those locals go out of scope.
WorkerJob Job(Engine engine, std::string cancelText = "Op is canceled") {
    WorkerJob job;
    job.progressTitle = "Test Operation";
    job.job = std::make_unique<FunctionJob>(
        JobRecords{"Test Op", "Op: start,please wait...", std::move(cancelText), "Op completed"},
        [engine = std::move(engine)](JobContext& c) {
            // Job({}) passes an empty function, and calling that would throw
            // std::bad_function_call.
            if (engine) engine(c);
            return true;
        });
    return job;
}

TEST(Hub, EveryWayOutOfTheWorkerClearsBusyAndWritesItsLastLine) {
    struct Case {
        const char* name;
        Engine engine;
        std::string cancelText;
        // The exact rows in order. A failure that the engine logs, or an exception, adds its own
        // row but still ends with "Op completed"; a cancel line replaces that row only when its
        // text is not empty.
        std::vector<QString> lines;
    } cases[] = {
        {"success", [](JobContext&) {}, "Op is canceled", {"Op: start,please wait...", "Op completed"}},
        {"failure reported by the engine",
         [](JobContext& c) { SendLog(c.log, "error", "读取设备失败: x,0", 3); },
         "Op is canceled",
         {"Op: start,please wait...", "读取设备失败: x,0", "Op completed"}},
        {"cancelled", [](JobContext&) { g_bCancel.store(1); }, "Op is canceled",
         {"Op: start,please wait...", "Op is canceled"}},
        {"cancelled, no cancel line", [](JobContext&) { g_bCancel.store(1); }, "",
         {"Op: start,please wait...", "Op completed"}},
        {"engine throws", [](JobContext&) { throw std::runtime_error("boom"); }, "Op is canceled",
         {"Op: start,please wait...", "Test Op: boom", "Op completed"}},
    };
    auto frame = MakeFrame();
    ASSERT_TRUE(frame);
    CQuendraLeftTreeCtrl* tree = frame->deviceTree();
    // All cases share one frame, so each start also proves that the case before it left the tree
    // ready for a new worker.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = Rows(frame->outputWnd()).size();
        ASSERT_TRUE(tree->startWorker(Job(c.engine, c.cancelText)));
        // The engine may already have returned by now. These checks can hold reliably only if busy
        // is cleared and the window closed by events that this thread handles later, in
        // WaitIdle().
        EXPECT_EQ(g_bBusy.load(), 1u);
        EXPECT_TRUE(tree->progressDialog()->isVisible());
        EXPECT_EQ(tree->progressDialog()->statusText(), "Test Operation,please wait...");
        ASSERT_TRUE(WaitIdle());
        tree->joinWorker();
        EXPECT_EQ(TextsAfter(frame->outputWnd(), before), c.lines);
        EXPECT_FALSE(tree->progressDialog()->isVisible());
    }
    g_bCancel.store(0);
}

TEST(Hub, ASecondCommandWhileAWorkerRunsWritesOneWarningAndChangesNothing) {
    auto frame = MakeFrame({FakeDisk("sda", 1ull << 30)});
    ASSERT_TRUE(frame);
    CQuendraLeftTreeCtrl* tree = frame->deviceTree();
    // Keeps the first worker busy until every command has been tried.
    std::atomic<bool> release{false};
    ASSERT_TRUE(tree->startWorker(Job([&](JobContext&) {
        while (!release.load()) std::this_thread::yield();
    })));
    struct Command {
        const char* name;
        std::function<void()> run;
    } commands[] = {
        {"second worker", [&] { EXPECT_FALSE(tree->startWorker(Job({}))); }},
        {"open image", [&] { tree->openImagePaths({"/nonexistent.img"}); }},
        {"refresh", [&] { tree->onRefresh(); }},
        {"delete item", [&] { tree->onDeleteItem(); }},
        {"delete scan information", [&] { tree->onDeleteScanInfo(); }},
        {"quick scan", [&] { tree->onQuickScan(); }},
    };
    // With a device selected, the delete and scan commands are refused because of the running
    // worker and not for want of a selection.
    tree->selectItem(tree->topLevelItem(0));
    for (auto& c : commands) {
        SCOPED_TRACE(c.name);
        size_t before = Rows(frame->outputWnd()).size();
        c.run();
        EXPECT_EQ(TextsAfter(frame->outputWnd(), before), std::vector<QString>{kBusy});
        EXPECT_EQ(frame->devices().size(), 1u);
        EXPECT_EQ(tree->topLevelItemCount(), 1);
    }
    // Must come before WaitIdle(), because the worker spins until it sees this.
    release = true;
    ASSERT_TRUE(WaitIdle());
    tree->joinWorker();
    auto rows = Rows(frame->outputWnd());
    EXPECT_EQ(rows.back().text, "Op completed");
    EXPECT_EQ(rows.back().colour, qRgb(0, 0, 0));
    // Six commands, six warnings over the whole log: none was queued and repeated after the worker
    // ended.
    EXPECT_EQ(CountText(frame->outputWnd(), kBusy), int(std::size(commands)));
}

TEST(Hub, ProgressReachesTheWindowAndTheNextOperationStartsWhereItWasLeft) {
    auto frame = MakeFrame();
    CQuendraLeftTreeCtrl* tree = frame->deviceTree();
    ASSERT_TRUE(tree->startWorker(Job([](JobContext& c) {
        SetProgressRange(c.progress, 200);
        SetProgressPos(c.progress, 50);
        SetProgressPos(c.progress, 150);
        // Log records sent to the progress target still reach the log pane.
        SendLog(c.progress, "Test Op", "via progress", 1);
    })));
    ASSERT_TRUE(WaitIdle());
    tree->joinWorker();
    CMyProgressDlg* dialog = tree->progressDialog();
    // The window is closed by now but keeps its last range and position, which the second
    // operation below relies on.
    EXPECT_EQ(dialog->range(), 200u);
    EXPECT_EQ(dialog->position(), 150u);
    EXPECT_EQ(dialog->bar()->value(), 150);
    EXPECT_EQ(CountText(frame->outputWnd(), "via progress"), 1);

    std::atomic<bool> release{false}, entered{false};
    WorkerJob second = Job([&](JobContext&) {
        entered = true;
        while (!release.load()) std::this_thread::yield();
    });
    second.progressTitle = "Second";
    ASSERT_TRUE(tree->startWorker(std::move(second)));
    EXPECT_EQ(dialog->windowTitle(), "Second");
    EXPECT_EQ(dialog->statusText(), "Second,please wait...");
    // The second engine sends no progress, so the bar still shows the 150 of the first.
    EXPECT_EQ(dialog->bar()->value(), 150);
    // Waits until the engine is really running, so that Stop is pressed in the middle of an
    // operation.
    ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
    // Stop twice is the same as once: the flag is set, the operation ends at its next test.
    dialog->stopButton()->click();
    dialog->stopButton()->click();
    EXPECT_EQ(g_bCancel.load(), 1u);
    // This engine never looks at the cancel flag, so it has to be released. The cancel line below
    // then comes from the flag still being 1 when the engine returns.
    release = true;
    ASSERT_TRUE(WaitIdle());
    tree->joinWorker();
    EXPECT_EQ(Rows(frame->outputWnd()).back().text, "Op is canceled");
    g_bCancel.store(0);
}

TEST(Hub, AWorkerRebuildsTheDeviceTreeOnTheUiThreadBeforeItsWindowCloses) {
    auto frame = MakeFrame({FakeDisk("sda", 1ull << 30)});
    CQuendraLeftTreeCtrl* tree = frame->deviceTree();
    tree->selectItem(tree->topLevelItem(0));
    ASSERT_TRUE(tree->resolveSelection());
    // Points into the frame's device list, which the worker then changes directly; the list must
    // not be rebuilt while the job runs.
    DeviceRecord* device = tree->currentDevice();
    WorkerJob job = Job([device](JobContext&) {
        // What a scan does: the device gains a partition, then the run is cancelled.
        device->partitions.push_back(FakePartition("Found1", 8));
        g_bCancel.store(1);
    });
    // The rebuild has to happen for a cancelled run too, or partitions found before the stop would
    // not show.
    job.rebuildTree = true;
    ASSERT_TRUE(tree->startWorker(std::move(job)));
    ASSERT_TRUE(WaitIdle());
    tree->joinWorker();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    ASSERT_EQ(tree->topLevelItem(0)->childCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(0), "Found1");
    EXPECT_EQ(tree->topLevelItem(0)->child(0)->foreground(0).color(), QColor(0, 200, 0));
    EXPECT_EQ(Rows(frame->outputWnd()).back().text, "Op is canceled");
    g_bCancel.store(0);
}

TEST(Hub, PositionsBeyondTheRangeAndHugeRangesShowSensibly) {
    CMyProgressDlg dialog;
    dialog.setProgressRange(10);
    dialog.setProgressPos(25);
    // 25 of 10 is shown as a full bar.
    EXPECT_EQ(dialog.bar()->value(), dialog.bar()->maximum());
    // This range is larger than the biggest int, 2147483647, which is what QProgressBar counts in,
    // so the values have to be scaled down. 0x80000000 is half of the range, and the tolerance of
    // 0.01 leaves room for rounding.
    dialog.setProgressRange(0xFFFFFFFFu);
    dialog.setProgressPos(0x80000000u);
    EXPECT_GT(dialog.bar()->maximum(), 0);
    EXPECT_NEAR(double(dialog.bar()->value()) / dialog.bar()->maximum(), 0.5, 0.01);
}

}  // namespace
}  // namespace quendra::app::test
