/*
 * Shows a painted splash window while a function runs on a worker thread. exec starts the thread
 * and the timer, then enters the dialog's event loop. The worker reports back only through m_done,
 * which onTick polls on the GUI thread before it closes the dialog. The function runs outside the
 * GUI thread, so it must not touch widgets.
 */
#include "app/CSplashDlg.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace quendra::app {

CSplashDlg::CSplashDlg(std::function<void()> work, int tickMs, QWidget* parent)
    : QDialog(parent, Qt::SplashScreen | Qt::FramelessWindowHint), m_work(std::move(work)), m_tickMs(tickMs) {
    setObjectName(QStringLiteral("CSplashDlg"));
    setFixedSize(450, 281);
    auto* label = new QLabel(QStringLiteral("正在检索设备信息..."), this);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor(0, 0, 255));
    label->setPalette(pal);
    label->setAttribute(Qt::WA_TranslucentBackground);
    QFont f = label->font();
    f.setPointSize(f.pointSize() + 2);
    label->setFont(f);
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(label, 0, Qt::AlignHCenter);
    layout->addSpacing(30);
    m_timer.setInterval(tickMs);
    connect(&m_timer, &QTimer::timeout, this, &CSplashDlg::onTick);
}

CSplashDlg::~CSplashDlg() {
    // Destroying a thread object that is still joinable terminates the program. The join waits for
    // the work to end, however long that takes.
    if (m_thread.joinable()) m_thread.join();
}

int CSplashDlg::exec() {
    m_thread = std::thread([this] {
        if (m_work) m_work();
        // Set last, so that a GUI thread reading true also sees everything the work has written.
        // It is set for an empty function too, or the splash would not close.
        m_done.store(true);
    });
    m_timer.start();
    int result = QDialog::exec();
    if (m_thread.joinable()) m_thread.join();
    return result;
}

void CSplashDlg::onTick() {
    ++m_ticks;
    // The counter is tested before it grows: ticks 1 to 3 bring it to 3000, and tick 4 is the
    // first that can close.
    if (m_done.load() && m_counter >= 3000) {
        m_timer.stop();
        accept();
        return;
    }
    // The step is fixed whatever the interval, so this counts ticks, not milliseconds. At an
    // interval of 10 ms the shortest stay is about 40 ms.
    m_counter += 1000;
}

void CSplashDlg::paintEvent(QPaintEvent*) {
    // Our own background: a soft gradient with a band of disk platters.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(236, 242, 250));
    g.setColorAt(1, QColor(198, 214, 236));
    p.fillRect(rect(), g);
    p.setPen(QPen(QColor(150, 170, 205), 1));
    p.setBrush(Qt::NoBrush);
    // Five concentric circles with radii 20, 34, 48, 62 and 76.
    for (int i = 0; i < 5; ++i) p.drawEllipse(QPointF(width() * 0.78, height() * 0.38), 20.0 + 14 * i, 20.0 + 14 * i);
    QFont title = font();
    title.setPointSize(title.pointSize() + 12);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(30, 60, 120));
    p.drawText(QRect(24, 30, width() - 48, 60), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("QuendraLinux"));
    QFont sub = font();
    sub.setPointSize(sub.pointSize() + 1);
    p.setFont(sub);
    p.setPen(QColor(60, 80, 120));
    p.drawText(QRect(26, 88, width() - 48, 30), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Linux数据恢复软件"));
    p.setPen(QColor(120, 140, 180));
    // A one-pixel outline reaches one pixel past the rectangle at the right and bottom; shrinking
    // it by 1 keeps those edges inside the window.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace quendra::app
