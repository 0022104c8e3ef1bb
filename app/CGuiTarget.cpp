/*
 * Passes log records, progress and messages on to the output window and the progress dialog. Calls
 * that touch widgets go through RunOnUi, except scan progress, which is posted to the dialog.
 * CProgressTarget handles progress itself and forwards records and messages to its log target,
 * dropping them when it has none.
 */
#include "app/CGuiTarget.h"

#include <QMessageBox>

#include "app/CMyProgressDlg.h"
#include "app/COutputWnd.h"
#include "app/UiThread.h"

namespace quendra::app {

void CLogTarget::logRecord(const LogRecord& record) {
    COutputWnd* out = m_out;
    // The record is captured by reference, so RunOnUi must not return before the lambda has run.
    RunOnUi(out, [out, &record] { out->addRecord(record); });
}

void CLogTarget::tellOperator(std::string_view title, std::string_view text) {
    QWidget* owner = m_out;
    // The views are not copied either, so the caller's text must last until the box closes.
    // Without an output window the box has no parent.
    RunOnUi(owner, [owner, title, text] { ShowOperatorBox(owner ? owner->window() : nullptr, title, text); });
}

void CProgressTarget::logRecord(const LogRecord& record) {
    if (m_log) m_log->logRecord(record);
}

void CProgressTarget::progressRange(uint32_t count) {
    CMyProgressDlg* dialog = m_dialog;
    RunOnUi(dialog, [dialog, count] { dialog->setProgressRange(count); });
}

void CProgressTarget::progressPos(uint32_t position) {
    CMyProgressDlg* dialog = m_dialog;
    RunOnUi(dialog, [dialog, position] { dialog->setProgressPos(position); });
}

// Not waited for: the window shows the latest at its next redraw.
void CProgressTarget::scanProgress(const ScanProgress& progress) {
    if (m_dialog) m_dialog->postScanProgress(progress);
}

void CProgressTarget::tellOperator(std::string_view title, std::string_view text) {
    if (m_log) m_log->tellOperator(title, text);
}

void ShowOperatorBox(QWidget* parent, std::string_view title, std::string_view text) {
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(title.data(), qsizetype(title.size())),
                    QString::fromUtf8(text.data(), qsizetype(text.size())), QMessageBox::Ok, parent);
    // Blocks until the operator closes the box.
    box.exec();
}

}  // namespace quendra::app
