#pragma once
// The generic progress window ("进度信息..."): bar, status line, busy animation and a Stop
// button. It is created on first use and then only hidden and shown again.
#include <QDialog>

#include <cstdint>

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
    QPushButton* m_stop;
    CPictureEx* m_picture;
    uint32_t m_range = 0;
    uint32_t m_pos = 0;
};

}  // namespace quendra::app
