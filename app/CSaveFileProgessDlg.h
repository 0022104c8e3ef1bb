#pragma once
// The progress window of saving ("保存文件"): a bar per file, the remaining time of the whole
// save from the bytes saved so far, and "停止". Created on first use, then hidden and shown.
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdint>
#include <mutex>
#include <string>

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
    // The file now being written, the bytes and the speed: redrawn four times a second from
    // what the worker left, so thousands of small files do not each wait for the window.
    void refreshCounters();

    QString remainingText() const;
    QString currentFileText() const;
    QString bytesText() const;
    QString speedText() const;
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
        void file(const std::string& path) override;
        void fileDone(uint64_t bytes) override;
        std::string currentFile();
        // Bytes written so far: whole files, and the full pieces of the one being written.
        uint64_t writtenBytes();
        void reset();

    private:
        CSaveFileProgessDlg* m_dialog;
        std::mutex m_lock;
        std::string m_file;
        uint64_t m_doneBytes = 0;
        uint64_t m_savedAtFileStart = 0;
        // The bar as the saver left it; the window catches up by one queued update at a time.
        void post();
        void apply();
        uint32_t m_range = 0;
        uint32_t m_steps = 0;
        uint64_t m_rangeNumber = 0;  // counts range changes
        uint64_t m_shownRange = 0;   // the range change the window shows (UI thread)
        bool m_posted = false;
    };

    void showRemaining();
    void showSteps(uint32_t steps);

    QProgressBar* m_bar;
    QLabel* m_status;
    QLabel* m_remaining;
    QLabel* m_file;
    QLabel* m_bytes;
    QLabel* m_speed;
    QPushButton* m_stop;
    QElapsedTimer m_clock;
    QTimer m_refresh;
    uint64_t m_total = 0;
    uint32_t m_steps = 0;
    Target m_target{this};
};

}  // namespace quendra::app
