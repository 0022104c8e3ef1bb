#pragma once
// Runs work on the thread that owns a widget. From the UI thread the work runs at once; from a
// worker it is queued and the worker waits until the UI thread has done it, so arguments may
// live on the worker's stack. The UI thread never waits on a worker.
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <utility>

namespace quendra::app {

template <typename Fn>
void RunOnUi(QObject* owner, Fn&& fn) {
    if (!owner) return;
    if (QThread::currentThread() == owner->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(owner, std::forward<Fn>(fn), Qt::BlockingQueuedConnection);
}

}  // namespace quendra::app
