#pragma once
// Splash window shown while the disks are enumerated on a thread of its own. It closes on the
// first timer tick that finds enumeration done and at least three earlier ticks counted, so it
// stays at least four ticks.
#include <QDialog>
#include <QTimer>

#include <atomic>
#include <functional>
#include <thread>

namespace quendra::app {

class CSplashDlg final : public QDialog {
    Q_OBJECT
public:
    CSplashDlg(std::function<void()> work, int tickMs = 1000, QWidget* parent = nullptr);
    ~CSplashDlg() override;
    int exec() override;
    int ticks() const { return m_ticks; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void reject() override {}

private:
    void onTick();

    std::function<void()> m_work;
    std::thread m_thread;
    std::atomic<bool> m_done{false};
    QTimer m_timer;
    int m_counter = 0;
    int m_tickMs;
    int m_ticks = 0;
};

}  // namespace quendra::app
