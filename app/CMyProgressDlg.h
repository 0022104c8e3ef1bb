#pragma once
// The generic progress window ("进度信息..."): bar, status line, busy animation and a Stop
// button; for a scan also the bytes covered of the total, the rate, the remaining time and the
// finds so far. It is created on first use and then only hidden and shown again.
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <mutex>

#include "core/RateMeter.h"
#include "core/Report.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace quendra::app {

class CPictureEx;

class CMyProgressDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CMyProgressDlg(QWidget* parent = nullptr);

    // Sets caption and status line, clears g_bCancel and shows the window.
    void showProgress(const QString& title);
    // The worker's close request: the window is hidden, not destroyed.
    void closeRequest();
    void setProgressRange(uint32_t count);
    void setProgressPos(uint32_t position);

    // From the worker: kept for the next redraw (four times a second), never waited for.
    void postScanProgress(const ScanProgress& progress);
    void refreshDetail();
    QString detailText() const;  // position, rate, remaining time; empty for jobs that send none
    QString foundText() const;
    // Milliseconds of a steady clock; tests put their own.
    std::function<uint64_t()> clock;

    QString statusText() const;
    uint32_t range() const { return m_range; }
    uint32_t position() const { return m_pos; }
    QProgressBar* bar() const { return m_bar; }
    QPushButton* stopButton() const { return m_stop; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void updateBar();

    QProgressBar* m_bar;
    QLabel* m_status;
    QLabel* m_detail;
    QLabel* m_found;
    QElapsedTimer m_steady;
    QTimer m_refresh;
    RateMeter m_rate;
    std::mutex m_lock;
    ScanProgress m_latest;
    bool m_hasLatest = false;
    bool m_shown = false;  // a detail came since the window was shown
    QPushButton* m_stop;
    CPictureEx* m_picture;
    uint32_t m_range = 0;
    uint32_t m_pos = 0;
};

}  // namespace quendra::app
