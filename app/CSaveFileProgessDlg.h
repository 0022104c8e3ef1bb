#pragma once
// The progress window of saving ("保存文件"): the whole save's bar, the remaining time from the
// bytes saved and the rate, and "停止". Created on first use, then hidden and shown.
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/RateMeter.h"
#include "fs/Save.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace quendra::app {

class CSaveFileProgessDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CSaveFileProgessDlg(QWidget* parent = nullptr);

    // Resets the saved-byte count and the clock, and shows the window.
    void showProgress();
    // The whole save's bytes; the rate is measured from here.
    void setTotal(uint64_t bytes);
    uint64_t total() const { return m_total; }
    void closeRequest();

    // The bar (the whole save), the file now being written, the bytes, the rate and the
    // remaining time: redrawn four times a second from what the worker left, so thousands of
    // small files do not each wait for the window.
    void refreshCounters();

    QString remainingText() const;
    QString currentFileText() const;
    QString bytesText() const;
    QString speedText() const;
    QProgressBar* bar() const { return m_bar; }
    QPushButton* stopButton() const { return m_stop; }
    static constexpr int kBarScale = 10000;

    // Milliseconds of a steady clock; tests put their own.
    std::function<uint64_t()> clock;

    // Forwards the saver's progress from the worker to this window on the UI thread.
    SaveProgress* target() { return &m_target; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    class Target final : public SaveProgress {
    public:
        void range(uint32_t) override {}
        void step() override {}
        void file(const std::string& path) override;
        std::string currentFile();
        void reset();

    private:
        std::mutex m_lock;
        std::string m_file;
    };

    QProgressBar* m_bar;
    QLabel* m_status;
    QLabel* m_remaining;
    QLabel* m_file;
    QLabel* m_bytes;
    QLabel* m_speed;
    QPushButton* m_stop;
    QElapsedTimer m_steady;
    QTimer m_refresh;
    RateMeter m_rate;
    uint64_t m_total = 0;
    Target m_target;
};

}  // namespace quendra::app
