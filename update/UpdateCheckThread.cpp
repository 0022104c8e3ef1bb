#include "update/UpdateCheckThread.h"

#include <QThread>

#include <vector>

namespace quendra::update {

namespace {
// Records of the check, handed to the UI thread in one piece when it ends.
class RecordList final : public ReportTarget {
public:
    void logRecord(const LogRecord& r) override { records.push_back(r); }
    void progressRange(uint32_t) override {}
    void progressPos(uint32_t) override {}
    std::vector<LogRecord> records;
};
}  // namespace

UpdateCheckThread::UpdateCheckThread(uint32_t productId, QString programFolder, LogSink log, QObject* parent)
    : QObject(parent), m_productId(productId), m_folder(std::move(programFolder)), m_log(std::move(log)) {}

UpdateCheckThread::~UpdateCheckThread() {
    m_cancel.store(1);
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
    }
    delete m_dialog.data();
}

void UpdateCheckThread::start() {
    if (m_thread) return;
    m_thread = QThread::create([this] {
        RecordList records;
        UpdateVersions versions;
        bool available = CheckForUpdate(m_productId, versions, &m_cancel, &records);
        // Queued: dropped when this object is gone before the UI thread gets to it.
        QMetaObject::invokeMethod(
            this,
            [this, available, versions, list = std::move(records.records)] {
                if (m_log)
                    for (const LogRecord& r : list) m_log(r);
                m_done = true;
                m_available = available;
                if (available) {
                    m_dialog = new CUpdateDlg(versions, m_folder);
                    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
                    // The main window's closing still ends the program.
                    m_dialog->setAttribute(Qt::WA_QuitOnClose, false);
                    m_dialog->showSliding(slideMs);
                }
                emit finished();
            },
            Qt::QueuedConnection);
    });
    m_thread->setObjectName(QStringLiteral("update check"));
    m_thread->start();
}

}  // namespace quendra::update
