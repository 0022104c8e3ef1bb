// A partition window over a large ext4 image, the way an operator opens it: the partition
// double-clicked in the offscreen main window, the options dialog accepted, then the first
// folder, the big folders and scrolling. Prints, in milliseconds, the time from the end of the
// analysis to the first folder's files on screen and the longest stretch the UI thread went
// without running its event loop (a 5 ms timer's largest interval), beside the targets.
// Usage:
//   bench_PartitionWindowBench [--files N] [--flat N] [--wide N] [--image PATH] [--keep]
// Without --image it writes a tree (N small files, 1000 to a folder and 100 folders to a
// parent, plus "flat" holding --flat files and "wide" holding --wide folders of one file
// each) under $TMPDIR or /work/bench-scratch, makes an ext4 of it with mke2fs -d and removes
// both at the end unless --keep. With --image the "flat" and "wide" cases run when the image
// has those folders under Root.
#include <QApplication>
#include <QElapsedTimer>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeWidgetItem>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "app/CChildFrame.h"
#include "app/CExpandDlg.h"
#include "app/CMainFrame.h"
#include "app/CommandIds.h"
#include "app/COutputWnd.h"
#include "app/CPartitionHub.h"
#include "app/CPartitionWindows.h"
#include "app/CQuendraLeftTreeCtrl.h"
#include "app/CQuendraLinuxApp.h"
#include "app/CQuendraRightListCtrl.h"
#include "app/CQuendraRightView.h"
#include "app/TFColorListCtrl.h"
#include "bench/BenchSupport.h"
#include "core/Report.h"

namespace fs = std::filesystem;
using namespace quendra;
using namespace quendra::app;

namespace {

constexpr double kFirstFolderTargetMs = 2000;
// The summary in main picks out the UI block figures by comparing their target with this value, so
// it must stay different from kFirstFolderTargetMs. A figure above its target makes the bench exit
// with 3.
constexpr double kBlockTargetMs = 50;
// This is also the floor of the block figures: an idle event loop still shows gaps of about 5 ms.
constexpr int kTickMs = 5;

double Ms(qint64 ns) { return double(ns) / 1e6; }

// Counts the longest interval between firings of a fast timer: the UI thread was busy for that
// long without looking at its events. The figure is per phase.
class GapMeter : public QObject {
public:
    GapMeter() {
        m_clock.start();
        // Precise, because a coarse timer may fire a little early or late and that slack would be
        // read as UI blocking.
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_timer.start();
    }
    // Starts a new phase. Moving m_last to now keeps a gap that began before the phase out of its
    // figure.
    void reset() {
        m_last = m_clock.nsecsElapsed();
        m_max = 0;
    }
    qint64 now() const { return m_clock.nsecsElapsed(); }
    // Ticks once by hand first, so a stretch that is still open counts although the timer could
    // not fire. With the last firing at 100 ms and this call at 180 ms, the figure is at least 80
    // ms.
    double maxMs() {
        tick();
        return Ms(m_max);
    }

private:
    // Measures from the previous tick, whether that came from the timer, from maxMs or from reset.
    // Ticks at 10, 15 and 75 ms give gaps of 5 and 60, and m_max becomes 60 ms.
    void tick() {
        qint64 t = m_clock.nsecsElapsed();
        m_max = std::max(m_max, t - m_last);
        m_last = t;
    }
    QElapsedTimer m_clock;
    QTimer m_timer;
    // Nanoseconds on m_clock; m_last at 0 is the moment the clock started.
    qint64 m_last = 0, m_max = 0;
};

// Points at the meter local to main. While it is null, notify passes events on and stamps nothing.
GapMeter* g_meter = nullptr;

// Stamps the moments the bench waits for as the UI thread delivers them: the record that ends
// the analysis reaching the log, and the first paint of the file list with rows in it.
class BenchApp : public QApplication {
public:
    using QApplication::QApplication;
    // The event is delivered first and examined afterwards, so a stamp marks the end of the log
    // append or the paint. Delivery may have destroyed the receiver, which is why it is compared
    // as an address below and not dereferenced.
    bool notify(QObject* receiver, QEvent* event) override {
        bool result = QApplication::notify(receiver, event);
        if (!g_meter) return result;
        // A call queued from another thread reaches the UI thread as a MetaCall event, so the log
        // is checked after these. The search ends for good once mountedAt is set.
        if (event->type() == QEvent::MetaCall && log && mountedAt < 0) {
            int rows = log->itemCount();
            for (; logSeen < rows; ++logSeen)
                if (log->itemText(logSeen, 2).startsWith(QStringLiteral("Mount: "))) {
                    mountedAt = g_meter->now();
                    break;
                }
        }
        // A paint of the still empty list does not count. The test of listViewport also guards the
        // use of list, so the two pointers must be set and cleared together.
        if (event->type() == QEvent::Paint && listViewport && receiver == listViewport && firstPaintAt < 0 &&
            list->topLevelItemCount() > 0)
            firstPaintAt = g_meter->now();
        return result;
    }
    TFColorListCtrl* log = nullptr;
    // Index of the first log row not yet examined. It persists between events, so a growing log is
    // not read again from the top after each record.
    int logSeen = 0;
    // Meter time in nanoseconds, -1 until the record is seen.
    qint64 mountedAt = -1;
    QWidget* listViewport = nullptr;
    CQuendraRightListCtrl* list = nullptr;
    // Meter time in nanoseconds; step puts it back to -1 to catch the next paint with rows.
    qint64 firstPaintAt = -1;
};

// Runs the event loop until pred holds, or returns false after ms milliseconds. A condition that
// already holds returns at once without handling an event. The limit is checked between rounds, so
// one long handler can overrun it, and pred runs on the UI thread, so its own cost is part of the
// measured gaps.
bool WaitFor(const std::function<bool()>& pred, int ms) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Keeps the event loop turning for at least ms milliseconds. The meter's timer goes on firing
// meanwhile, so the wait itself does not appear as a block.
void Settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Finds the first direct child whose column 0 equals text. A null parent gives null, so calls can
// be nested without a check between them.
QTreeWidgetItem* Child(QTreeWidgetItem* parent, const QString& text) {
    for (int i = 0; parent && i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == text) return parent->child(i);
    return nullptr;
}

bool WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return bool(out);
}

// The compare script's small tree, and the two big folders beside it.
bool MakeTree(const fs::path& root, uint64_t files, uint64_t flat, uint64_t wide) {
    // The fixed seed makes repeated runs with the same library write the same file sizes.
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> repeat(1, 60);
    char name[64];
    fs::path dir;
    for (uint64_t i = 0; i < files; ++i) {
        // A new folder starts at each multiple of 1000. File 123000 opens d001/s023 (123000 /
        // 100000 = 1, 123 % 100 = 23), and the files up to 123999 go there, among them
        // file0123456.txt.
        if (i % 1000 == 0) {
            std::snprintf(name, sizeof name, "d%03llu/s%03llu", static_cast<unsigned long long>(i / 100000),
                          static_cast<unsigned long long>(i / 1000 % 100));
            dir = root / name;
            fs::create_directories(dir);
        }
        std::snprintf(name, sizeof name, "file%07llu.txt", static_cast<unsigned long long>(i));
        std::string body;
        // The body is the file's number and a space, 1 to 60 times over: number 42 with a count of
        // 3 gives "42 42 42 ".
        for (int k = repeat(rng); k > 0; --k) body += std::to_string(i) + " ";
        if (!WriteFile(dir / name, body)) return false;
    }
    if (flat > 0) fs::create_directories(root / "flat");
    for (uint64_t i = 0; i < flat; ++i) {
        std::snprintf(name, sizeof name, "flat/f%07llu.txt", static_cast<unsigned long long>(i));
        if (!WriteFile(root / name, std::to_string(i) + "\n")) return false;
    }
    for (uint64_t i = 0; i < wide; ++i) {
        std::snprintf(name, sizeof name, "wide/w%05llu", static_cast<unsigned long long>(i));
        // Creates the parent "wide" along with the first folder, so with a count of 0 there is no
        // such folder at all.
        fs::create_directories(root / name);
        if (!WriteFile(root / name / "one.txt", std::to_string(i) + "\n")) return false;
    }
    return true;
}

struct Figure {
    std::string what;
    double ms;
    double target;  // 0: no target
};
// Figures in the order they were reported, kept so that the summary can judge them together at the
// end.
std::vector<Figure> g_figures;

// Prints a figure and stores it for the summary. A target of 0 means the figure is informative and
// cannot count as missed.
void Report(const std::string& what, double ms, double target = 0) {
    g_figures.push_back({what, ms, target});
    if (target > 0)
        std::printf("  %-58s %9.1f ms   (target <= %.0f ms)%s\n", what.c_str(), ms, target, ms <= target ? "" : "  MISSED");
    else
        std::printf("  %-58s %9.1f ms\n", what.c_str(), ms);
    // Flushed at once, so the figures so far are visible during the long steps even when the
    // output goes to a pipe or a file.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t files = 1000000, flat = 100000, wide = 5000;
    std::string image;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Returns the value after the current option and moves i past it, so the loop does not
        // take the value for an option. A missing value ends the program with 2, as a usage error
        // does.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--files") files = std::strtoull(next().c_str(), nullptr, 10);
        else if (a == "--flat") flat = std::strtoull(next().c_str(), nullptr, 10);
        else if (a == "--wide") wide = std::strtoull(next().c_str(), nullptr, 10);
        else if (a == "--image") image = next();
        else if (a == "--keep") keep = true;
        else {
            std::fprintf(stderr, "usage: %s [--files N] [--flat N] [--wide N] [--image PATH] [--keep]\n", argv[0]);
            return 2;
        }
    }

    fs::path scratch;
    if (image.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        // A TMPDIR that is set but empty is treated like one that is not set.
        fs::path base = tmp && *tmp ? fs::path(tmp) : fs::path("/work/bench-scratch");
        scratch = base / ("window-bench-" + std::to_string(getpid()));
        fs::create_directories(scratch);
        fs::path tree = scratch / "tree";
        image = (scratch / "window.img").string();
        // Counts the inodes needed. A wide folder takes two, one for itself and one for its file:
        // the defaults give 1000000 + 100000 + 2 * 5000 = 1110000.
        uint64_t total = files + flat + 2 * wide;
        std::printf("writing a tree of %llu files (+%llu in one folder, %llu folders in another)...\n",
                    static_cast<unsigned long long>(files), static_cast<unsigned long long>(flat),
                    static_cast<unsigned long long>(wide));
        std::fflush(stdout);
        QElapsedTimer t;
        t.start();
        if (!MakeTree(tree, files, flat, wide)) {
            std::fprintf(stderr, "writing the tree failed\n");
            return 1;
        }
        // Allows 5 GiB per million entries, rounded down, plus one. The default 1110000 entries
        // give 5 + 1 = 6 GiB, and a tiny tree still gets 1 GiB.
        uint64_t gib = total * 5 / 1000000 + 1;
        // The inode count is set explicitly with room to spare, because total leaves out the dNNN
        // and sNNN folders. With the defaults those are 10 + 1000, against a margin of 111000 +
        // 1000.
        if (!bench::RunTool({"mke2fs", "-q", "-F", "-t", "ext4", "-N", std::to_string(total + total / 10 + 1000), "-d",
                             tree.string(), image, std::to_string(gib) + "G"})) {
            std::fprintf(stderr, "mke2fs -d failed (is e2fsprogs installed?)\n");
            fs::remove_all(scratch);
            return 1;
        }
        // The tree is no longer needed once the image holds it, so --keep preserves the image and
        // not the tree.
        fs::remove_all(tree);
        std::printf("image made in %.1f s: %s\n", double(t.elapsed()) / 1000, image.c_str());
    }

    // Must come before the application object is built, because Qt chooses its platform plugin
    // there. A platform given in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform's notes on window hints would bury the figures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg && type != QtInfoMsg && !text.startsWith(QStringLiteral("This plugin does not support")))
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    });
    BenchApp app(argc, argv);
    // The operator's own settings stay untouched.
    QStandardPaths::setTestModeEnabled(true);
    CQuendraLinuxApp::setSettingsKey();
    // The process id in the name keeps runs at the same time from sharing settings.
    fs::path settings = fs::temp_directory_path() / ("window-bench-settings-" + std::to_string(getpid()));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    // QSettings objects that already exist are not affected by a path set later, so this has to
    // come before the main window is created.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(settings.string()));

    int status = 0;
    {
        CMainFrame::Options options;
        // An enumerator that adds nothing leaves the device list to the image opened below; the
        // check for exactly one top-level item depends on that.
        options.enumerate = [](DeviceList&, ReportTarget*) {};
        options.showSplash = false;
        CMainFrame frame(std::move(options));
        if (!frame.create()) {
            std::fprintf(stderr, "the main window did not come up\n");
            return 1;
        }
        frame.resize(1280, 800);
        frame.show();
        Settle(100);
        // Set before the partition is opened, so that notify can see the analysis records as they
        // arrive.
        app.log = frame.outputWnd()->list();
        GapMeter meter;
        g_meter = &meter;

        CQuendraLeftTreeCtrl* devices = frame.deviceTree();
        devices->openImagePaths({QString::fromStdString(image)});
        if (devices->topLevelItemCount() != 1 || devices->topLevelItem(0)->childCount() < 1) {
            std::fprintf(stderr, "no partition found in %s\n", image.c_str());
            return 1;
        }
        QTreeWidgetItem* part = devices->topLevelItem(0)->child(0);
        // Compared with whole log lines, so it must match the log's wording exactly. For a device
        // shown as "a.img" and a partition shown as "p1" it is "a.img: p1 Analyse and Mount
        // completed".
        QString done = QStringLiteral("%1: %2 Analyse and Mount completed").arg(devices->topLevelItem(0)->text(0), part->text(0));
        // A modal dialog can hold the call that opened it until it is closed, so the click has to
        // come from the event loop. This timer looks for the dialog every 10 ms.
        auto* accept = new QTimer(&frame);
        accept->setInterval(10);
        QObject::connect(accept, &QTimer::timeout, [accept] {
            if (auto* d = qobject_cast<CExpandDlg*>(QApplication::activeModalWidget())) {
                // Stopped before the click, since the click may run events in which the timer
                // would fire again. The reload below has to start it anew.
                accept->stop();
                d->okButton()->click();
            }
        });
        accept->start();

        std::printf("opening the partition in the window...\n");
        meter.reset();
        qint64 openAt = meter.now();
        // Emits the tree's signal directly in place of a mouse double-click, so input handling is
        // not part of the time.
        emit devices->itemDoubleClicked(part, 0);
        CPartitionHub* hub = nullptr;
        CQuendraLeftTreeCtrl* tree = nullptr;
        CQuendraRightListCtrl* list = nullptr;
        if (!WaitFor([&] { return frame.activeChild() && frame.activeTree(); }, 30000)) {
            std::fprintf(stderr, "no partition window\n");
            return 1;
        }
        tree = frame.activeTree();
        list = frame.activeChild()->rightView()->fileList();
        // Both pointers are set with no event handled in between, as notify needs them as a pair.
        app.list = list;
        app.listViewport = list->viewport();
        // Searches from the newest row backwards, since the completion line is expected near the
        // end of the log.
        auto logged = [&] {
            TFColorListCtrl* log = frame.outputWnd()->list();
            for (int r = log->itemCount() - 1; r >= 0; --r)
                if (log->itemText(r, 2) == done) return true;
            return false;
        };
        hub = CPartitionWindows::hubOf(tree);
        // Reads hub at the time of the call; without a hub nothing counts as filling.
        auto filling = [&] { return hub && hub->fillingList(); };
        // The completion line alone is not enough: the busy count must be back at zero, the list
        // filled and its rows painted. The limit is 30 minutes.
        if (!WaitFor([&] { return logged() && g_bBusy.load() == 0 && !filling() && app.firstPaintAt >= 0; }, 1800000)) {
            std::fprintf(stderr, "the analysis did not complete\n");
            return 1;
        }
        // Taken before the settling, so those 200 ms are not in the open time, while a block
        // caused by work still queued then is caught by maxMs afterwards.
        qint64 allAt = meter.now();
        Settle(200);
        double openBlock = meter.maxMs();
        std::printf("open (analysis %.1f s; first folder \"%s\", %d rows):\n",
                    app.mountedAt >= 0 ? Ms(app.mountedAt - openAt) / 1000 : -1.0,
                    tree->selectedItem() ? tree->selectedItem()->text(0).toUtf8().constData() : "", list->topLevelItemCount());
        if (app.mountedAt >= 0 && app.firstPaintAt >= 0)
            Report("analysis end -> first folder's files shown", Ms(app.firstPaintAt - app.mountedAt), kFirstFolderTargetMs);
        // If no mount record was seen, mountedAt is -1 and the maximum falls back to openAt, so
        // the time then runs from the double-click.
        Report("analysis end -> all shown, busy cleared", Ms(allAt - std::max<qint64>(app.mountedAt, openAt)));
        Report("longest UI block, double-click to all shown", openBlock, kBlockTargetMs);

        // Times one step: its action, then until the window is idle and the list painted.
        auto step = [&](const std::string& what, const std::function<void()>& action, bool expectRows) {
            // Lets work left over from the previous step run out before the meter is reset, so
            // that it is not charged to this one.
            Settle(50);
            app.firstPaintAt = -1;
            meter.reset();
            qint64 at = meter.now();
            action();
            qint64 returned = meter.now();
            // With expectRows the list must also have been painted with rows, unless it ended up
            // empty, in which case no such paint would come.
            WaitFor([&] { return !filling() && (!expectRows || app.firstPaintAt >= 0 || list->topLevelItemCount() == 0); },
                    600000);
            qint64 idle = meter.now();
            // The block figure takes in this tail, while the row time ends at idle.
            Settle(100);
            double block = meter.maxMs();
            std::printf("%s (%d rows):\n", what.c_str(), list->topLevelItemCount());
            if (expectRows && app.firstPaintAt >= 0) Report("first rows shown", Ms(app.firstPaintAt - at));
            Report("all rows in the list", Ms(std::max(idle, returned) - at));
            Report("longest UI block", block, kBlockTargetMs);
        };

        QTreeWidgetItem* top = tree->topLevelItem(0);
        QTreeWidgetItem* rootItem = Child(top, QStringLiteral("Root"));
        if (!rootItem) {
            std::fprintf(stderr, "no Root folder in the window\n");
            return 1;
        }
        step("select Root", [&] { tree->selectItem(rootItem); }, true);
        // Expanding is not expected to repaint the file list, so expectRows is false; waiting for
        // a paint could last until the time limit.
        step("expand Root", [&] { rootItem->setExpanded(true); }, false);
        QTreeWidgetItem* flatItem = Child(rootItem, QStringLiteral("flat"));
        QTreeWidgetItem* wideItem = Child(rootItem, QStringLiteral("wide"));
        // Jumps from top to bottom in fortieths of the range, then goes back up by 20 pages. The
        // pauses alone take at least 41 * 10 + 20 * 5 = 510 ms of the "scrolled in" time, so the
        // block figure tells more about smoothness.
        auto scroll = [&](QAbstractItemView* view, const std::string& what) {
            QScrollBar* bar = view->verticalScrollBar();
            Settle(50);
            meter.reset();
            qint64 at = meter.now();
            for (int k = 0; k <= 40; ++k) {
                // The maximum is read again at each jump, so a range that changes on the way is
                // followed. At 4000, k = 1 goes to 100 and k = 40 to the end.
                bar->setValue(bar->maximum() * k / 40);
                Settle(10);
            }
            for (int k = 0; k < 20; ++k) {
                bar->triggerAction(QAbstractSlider::SliderPageStepSub);
                Settle(5);
            }
            std::printf("%s (%d steps, range %d):\n", what.c_str(), 60, bar->maximum());
            Report("scrolled in", Ms(meter.now() - at));
            Report("longest UI block", meter.maxMs(), kBlockTargetMs);
        };
        if (flatItem) {
            step("select the flat folder", [&] { tree->selectItem(flatItem); }, true);
            scroll(list, "scroll the flat folder's list");
        }
        if (wideItem) {
            step("select the folder of sub-folders", [&] { tree->selectItem(wideItem); }, true);
            scroll(list, "scroll its list");
            step("expand it in the tree", [&] { wideItem->setExpanded(true); tree->scrollToItem(wideItem); }, false);
            scroll(tree, "scroll the tree");
        }
        if (flatItem) {
            step("select the flat folder again", [&] { tree->selectItem(flatItem); }, true);
            tree->selectItem(rootItem);
            Settle(50);
            // A new choice while the list may still be filling.
            if (QTreeWidgetItem* small = Child(rootItem, QStringLiteral("d000"))) {
                // Starts the flat folder's list outside the timed part. step settles for 50 ms
                // before it selects the small folder, so the change falls into the filling when
                // the flat list takes longer than that.
                tree->selectItem(flatItem);
                QCoreApplication::processEvents();
                step("a small folder chosen while that one fills", [&] { tree->selectItem(small); }, true);
            }
        }

        // Checks over a whole large list, a reload, and closing the window with that list shown.
        if (flatItem) {
            tree->selectItem(flatItem);
            // The list must be complete first, so that the check commands work over all its rows.
            WaitFor([&] { return !filling(); }, 600000);
            step("check every row (select all)", [&] { tree->onCommand(ID_SELECT_ALL); }, false);
            step("clear every check", [&] { tree->onCommand(ID_CLEAR_CHECKS); }, false);
        }
        {
            // The reload logs the same text as the first analysis, so finding the line proves
            // nothing. The wait below is for the count to rise, for example from 1 to 2.
            int before = 0;
            TFColorListCtrl* log = frame.outputWnd()->list();
            for (int r = 0; r < log->itemCount(); ++r) before += log->itemText(r, 2) == done;
            auto completions = [&] {
                int n = 0;
                for (int r = 0; r < log->itemCount(); ++r) n += log->itemText(r, 2) == done;
                return n;
            };
            accept->start();
            Settle(50);
            meter.reset();
            qint64 at = meter.now();
            tree->onCommand(ID_RELOAD);
            WaitFor([&] { return completions() > before && g_bBusy.load() == 0 && !filling(); }, 1800000);
            qint64 end = meter.now();
            Settle(100);
            std::printf("reload (analysis again, tree and list rebuilt):\n");
            Report("until all shown", Ms(end - at));
            Report("longest UI block", meter.maxMs(), kBlockTargetMs);
        }
        if (flatItem) {
            // The reload rebuilds the tree, so item pointers taken before it must not be followed
            // any more. flatItem is merely tested for null above, and the folder is looked up
            // again from the top.
            QTreeWidgetItem* again = Child(Child(tree->topLevelItem(0), QStringLiteral("Root")), QStringLiteral("flat"));
            if (again) {
                tree->selectItem(again);
                WaitFor([&] { return !filling(); }, 600000);
            }
            // Read now, because the list may be gone by the time the line is printed.
            int rows = list->topLevelItemCount();
            Settle(50);
            meter.reset();
            qint64 at = meter.now();
            // Cleared before the close, because notify would otherwise go on using the list after
            // it is deleted.
            app.list = nullptr;
            app.listViewport = nullptr;
            if (QMdiSubWindow* sub = frame.mdiArea()->activeSubWindow()) sub->close();
            // The window goes by deleteLater, which a loop of processEvents calls never runs.
            WaitFor([&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return frame.mdiArea()->subWindowList().size() <= 1;
            }, 60000);
            qint64 closed = meter.now();
            Settle(100);
            std::printf("close the window (%d rows in its list):\n", rows);
            Report("closed in", Ms(closed - at));
            Report("longest UI block", meter.maxMs(), kBlockTargetMs);
        }

        std::printf("summary (ms; targets: first folder <= %.0f, UI block <= %.0f):\n", kFirstFolderTargetMs, kBlockTargetMs);
        // Missing a target does not stop the run; it shows in the exit status once all figures are
        // in.
        for (const Figure& f : g_figures)
            if (f.target > 0 && f.ms > f.target) status = 3;
        double worst = 0;
        for (const Figure& f : g_figures)
            if (f.target == kBlockTargetMs) worst = std::max(worst, f.ms);
        std::printf("  longest UI block over all steps %.1f ms (target <= %.0f)%s\n", worst, kBlockTargetMs,
                    worst <= kBlockTargetMs ? "" : "  MISSED");
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        // Linux gives ru_maxrss in KiB. RUSAGE_SELF leaves out child processes, so the memory of
        // mke2fs is not in it.
        std::printf("  peak resident size %.0f MiB\n", double(usage.ru_maxrss) / 1024);
        // Cleared while the meter still exists. The meter is destroyed before the frame, and
        // events delivered during the frame's teardown must not reach it through notify.
        g_meter = nullptr;
    }
    // Done after the block above has destroyed the window, so nothing it writes on the way out is
    // left behind.
    fs::remove_all(settings);
    // scratch is empty when --image was given, so an image supplied by the operator is not
    // removed.
    if (!scratch.empty() && !keep) fs::remove_all(scratch);
    else if (!scratch.empty()) std::printf("kept %s\n", image.c_str());
    return status;
}
