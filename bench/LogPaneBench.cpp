// Log pane under a flood: a worker sends records one by one (each waits until the UI thread has
// taken it) while the pane is shown; prints records per second and the time until all are shown.
// Usage: bench_LogPaneBench [records]
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/CGuiTarget.h"
#include "app/COutputWnd.h"
#include "app/TFColorListCtrl.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int records = argc > 1 ? std::atoi(argv[1]) : 50000;
    quendra::app::COutputWnd out;
    out.resize(1000, 300);
    out.show();
    quendra::app::CLogTarget target(&out);
    QElapsedTimer clock;
    clock.start();
    qint64 sentMs = 0;
    std::thread worker([&] {
        for (int i = 0; i < records; ++i)
            target.logRecord({uint8_t(i % 4), "Scan Partition", "Found directory block at " + std::to_string(i * 4096)});
        sentMs = clock.elapsed();
        QMetaObject::invokeMethod(&app, [] { QApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    worker.join();
    out.list()->flush();
    QCoreApplication::processEvents();
    qint64 shownMs = clock.elapsed();
    std::printf("%d records: sent in %lld ms (%.0f records/s), shown after %lld ms, rows %d\n", records,
                static_cast<long long>(sentMs), sentMs > 0 ? records * 1000.0 / double(sentMs) : 0.0,
                static_cast<long long>(shownMs), out.list()->model()->rowCount());
    return 0;
}
