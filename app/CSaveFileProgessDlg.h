#pragma once
// The progress window of saving ("保存文件"): a bar per file, the remaining time of the whole
// save from the bytes saved so far, and "停止". Created on first use, then hidden and shown.
#include <QDialog>
#include <QElapsedTimer>

#include <cstdint>

#include "fs/Save.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace quendra::app {

class CSaveFileProgessDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CSaveFileProgessDlg(QWidget* parent = nullptr);

    // Resets the saved-byte count, the step counter and the clock, and shows the window.
    void showProgress();
    void setTotal(uint64_t bytes) { m_total = bytes; }
    uint64_t total() const { return m_total; }
    void closeRequest();

    // WM_PROGRESS_RANGE, WM_PROGRESS_POS and the step message 302.
    void setProgressRange(uint32_t count);
    void setProgressPos(uint32_t position);
    void step();

    QString remainingText() const;
    QProgressBar* bar() const { return m_bar; }
    QPushButton* stopButton() const { return m_stop; }

    // Forwards the saver's progress from the worker to this window on the UI thread.
    SaveProgress* target() { return &m_target; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    class Target final : public SaveProgress {
    public:
        explicit Target(CSaveFileProgessDlg* dialog) : m_dialog(dialog) {}
        void range(uint32_t count) override;
        void step() override;

    private:
        CSaveFileProgessDlg* m_dialog;
    };

    void showRemaining();

    QProgressBar* m_bar;
    QLabel* m_status;
    QLabel* m_remaining;
    QPushButton* m_stop;
    QElapsedTimer m_clock;
    uint64_t m_total = 0;
    uint32_t m_steps = 0;
    Target m_target{this};
};

}  // namespace quendra::app
