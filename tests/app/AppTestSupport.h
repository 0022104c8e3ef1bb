#pragma once
// Helpers of the window tests: a main frame with a fake disk list, log rows, waiting for a worker.
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/CMainFrame.h"
#include "app/COutputWnd.h"
#include "app/CQuendraLeftTreeCtrl.h"
#include "app/TFColorListCtrl.h"
#include "core/Report.h"
#include "devices/DeviceRecord.h"
#include "support/TestSupport.h"

namespace quendra::app::test {

inline std::unique_ptr<CMainFrame> MakeFrame(DeviceList disks = {}, bool splash = false, int tickMs = 5) {
    CMainFrame::Options options;
    options.enumerate = [disks](DeviceList& list, ReportTarget*) { list.insert(list.end(), disks.begin(), disks.end()); };
    options.showSplash = splash;
    options.splashTickMs = tickMs;
    auto frame = std::make_unique<CMainFrame>(std::move(options));
    if (!frame->create()) return nullptr;
    frame->resize(1280, 800);
    frame->show();
    return frame;
}

struct LogRow {
    QString title, time, text;
    QRgb colour;
    bool operator==(const LogRow&) const = default;
};

inline std::vector<LogRow> Rows(COutputWnd* out) {
    TFColorListCtrl* list = out->list();
    list->flush();
    std::vector<LogRow> rows;
    for (int r = 0; r < list->itemCount(); ++r)
        rows.push_back({list->itemText(r, 0), list->itemText(r, 1), list->itemText(r, 2), list->itemTextColour(r, 2)});
    return rows;
}

inline int CountText(COutputWnd* out, const QString& text) {
    int n = 0;
    for (const auto& r : Rows(out)) n += r.text == text;
    return n;
}

// Processes events until pred holds or the time runs out; true when it held.
inline bool WaitFor(const std::function<bool()>& pred, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

inline bool WaitIdle() { return WaitFor([] { return g_bBusy.load() == 0; }); }

// Acts on the next modal window of type D as soon as it shows (the dialog runs its own loop).
template <class D, class Fn>
void OnModal(Fn fn) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, fn] {
        auto* d = qobject_cast<D*>(QApplication::activeModalWidget());
        if (!d) return;
        timer->stop();
        timer->deleteLater();
        fn(d);
    });
    timer->start();
}

// A press and release, then the double-click event the platform sends for the second press.
inline void DoubleClick(CQuendraLeftTreeCtrl* devices, QTreeWidgetItem* item) {
    QPoint at = devices->visualItemRect(item).center();
    QWidget* vp = devices->viewport();
    QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, at);
    QMouseEvent press(QEvent::MouseButtonPress, at, vp->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &press);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, vp->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &dbl);
    QMouseEvent release(QEvent::MouseButtonRelease, at, vp->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &release);
}

inline QTreeWidgetItem* Child(QTreeWidgetItem* parent, const QString& text) {
    for (int i = 0; parent && i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == text) return parent->child(i);
    return nullptr;
}

// The texts of an item's children, in order.
inline QStringList Children(QTreeWidgetItem* item) {
    QStringList names;
    for (int i = 0; item && i < item->childCount(); ++i) names << item->child(i)->text(0);
    return names;
}

inline DeviceRecord FakeDisk(const std::string& name, uint64_t size) {
    DeviceRecord d;
    d.kind = DeviceKind::PhysicalDisk;
    d.path = "/dev/" + name;
    d.displayName = "ATA QUENDRA " + name + "0";
    d.serial = "SN-" + name;
    d.size = size;
    d.sectorSize = 512;
    return d;
}

inline PartitionRecord FakePartition(const std::string& name, uint8_t origin, const std::string& fs = "Ext4",
                                     uint64_t start = 1048576, uint64_t size = 64ull << 20) {
    PartitionRecord p;
    p.name = name;
    p.label = "lbl-" + name;
    p.fileSystem = fs;
    p.originCode = origin;
    p.start = start;
    p.size = size;
    p.sectorSize = 512;
    p.blockSize = 4096;
    return p;
}

// A 20 MiB disk image with an MBR and one Ext4 partition at 1 MiB (15000 KiB, the given label).
inline bool MakePartitionedExt4(const std::string& path, const std::string& label) {
    if (!quendra::test::RequireTool("sfdisk") || !quendra::test::RequireTool("mke2fs")) return false;
    return quendra::test::MustRun({"truncate", "-s", "20M", path}) &&
           quendra::test::MustRun({"sh", "-c", "printf 'start=2048,size=30000,type=83\\n' | sfdisk -q \"$0\"", path}) &&
           quendra::test::MustRun({"mke2fs", "-q", "-F", "-t", "ext4", "-L", label, "-E", "offset=1048576", path, "15000k"});
}

}  // namespace quendra::app::test
