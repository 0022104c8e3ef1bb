#pragma once
// The main program's update check at start-up: CheckForUpdate on its own thread, then on the
// owner's (UI) thread the check's log records and, when a newer version exists, CUpdateDlg.
// The thread never waits for the UI thread, so closing the window early cannot hang on it.
#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>

#include "update/CUpdateDlg.h"

class QThread;

namespace quendra::update {

class UpdateCheckThread final : public QObject {
    Q_OBJECT
public:
    using LogSink = std::function<void(const LogRecord&)>;
    UpdateCheckThread(uint32_t productId, QString programFolder, LogSink log, QObject* parent = nullptr);
    ~UpdateCheckThread() override;  // stops a running fetch and waits for the thread

    void start();
    bool done() const { return m_done; }
    bool available() const { return m_available; }
    // The update dialog while it is open.
    CUpdateDlg* dialog() const { return m_dialog; }
    int slideMs = 1000;

signals:
    void finished();

private:
    uint32_t m_productId;
    QString m_folder;
    LogSink m_log;
    QThread* m_thread = nullptr;
    std::atomic<uint32_t> m_cancel{0};
    bool m_done = false;
    bool m_available = false;
    QPointer<CUpdateDlg> m_dialog;
};

}  // namespace quendra::update
