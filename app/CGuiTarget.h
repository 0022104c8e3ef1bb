#pragma once
// Report targets of the main window: engines on the worker thread call them, and each record,
// progress value and operator message is handled on the UI thread while the worker waits.
#include <QPointer>
#include <QWidget>

#include "core/Report.h"

namespace quendra::app {

class COutputWnd;
class CMyProgressDlg;

// Log records go to the log pane; progress values are ignored.
class CLogTarget final : public ReportTarget {
public:
    explicit CLogTarget(COutputWnd* out) : m_out(out) {}
    void logRecord(const LogRecord& record) override;
    void progressRange(uint32_t) override {}
    void progressPos(uint32_t) override {}
    void tellOperator(std::string_view title, std::string_view text) override;

private:
    COutputWnd* m_out;
};

// Progress values move the bar of a progress window; log records go on to the log target.
class CProgressTarget final : public ReportTarget {
public:
    CProgressTarget(CMyProgressDlg* dialog, ReportTarget* log) : m_dialog(dialog), m_log(log) {}
    void logRecord(const LogRecord& record) override;
    void progressRange(uint32_t count) override;
    void progressPos(uint32_t position) override;
    void scanProgress(const ScanProgress& progress) override;
    void tellOperator(std::string_view title, std::string_view text) override;

private:
    CMyProgressDlg* m_dialog;
    ReportTarget* m_log;
};

// Shows a modal information box on the UI thread (the worker waits for the operator).
void ShowOperatorBox(QWidget* parent, std::string_view title, std::string_view text);

}  // namespace quendra::app
