/*
 * Shows how far a running save has come by polling instead of being told. The saving side leaves
 * its byte count in g_savedBytes and the current path in the mutex-guarded Target, and a 250 ms
 * timer copies both into the labels and the bar. A save calls showProgress first, then setTotal
 * once the size is known, and closeRequest at the end. Stopping goes the other way: the button,
 * closing the window and reject merely set g_bCancel, and the window stays up until closeRequest
 * hides it.
 */
#include "app/CSaveFileProgessDlg.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/Report.h"
#include "devices/Discovery.h"

namespace quendra::app {

CSaveFileProgessDlg::CSaveFileProgessDlg(QWidget* parent)
    : QDialog(parent), m_bar(new QProgressBar(this)), m_status(new QLabel(this)), m_remaining(new QLabel(this)),
      m_file(new QLabel(this)), m_bytes(new QLabel(this)), m_speed(new QLabel(this)),
      m_stop(new QPushButton(QStringLiteral("停止"), this)) {
    setObjectName(QStringLiteral("CSaveFileProgessDlg"));
    setWindowTitle(QStringLiteral("保存文件"));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    m_status->setText(QStringLiteral("Save file,please wait..."));
    layout->addWidget(m_status);
    m_bar->setObjectName(QStringLiteral("1078"));
    m_bar->setTextVisible(false);
    // QProgressBar counts in int, so the bar runs over a fixed scale and byte totals beyond the
    // int range still fit.
    m_bar->setRange(0, kBarScale);
    m_bar->setValue(0);
    layout->addWidget(m_bar);
    // The file being written, elided in the middle so a long path keeps both ends.
    m_file->setObjectName(QStringLiteral("currentFile"));
    m_file->setMinimumWidth(200);
    m_file->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_file);
    m_bytes->setObjectName(QStringLiteral("savedBytes"));
    layout->addWidget(m_bytes);
    auto* timeRow = new QHBoxLayout;
    m_remaining->setObjectName(QStringLiteral("1080"));
    // Without this the label would not paint the palette's Window colour set below.
    m_remaining->setAutoFillBackground(true);
    QPalette p = m_remaining->palette();
    p.setColor(QPalette::Window, QColor(0xE1, 0xE1, 0xE1));
    m_remaining->setPalette(p);
    m_remaining->setText(QString::fromUtf8(kCalculatingRemainingTime));
    timeRow->addWidget(m_remaining, 1);
    m_speed->setObjectName(QStringLiteral("speed"));
    timeRow->addWidget(m_speed);
    layout->addLayout(timeRow);
    connect(m_stop, &QPushButton::clicked, this, [] { g_bCancel.store(1); });
    layout->addWidget(m_stop, 0, Qt::AlignRight);
    // The default clock reads this timer, so it has to be started before anything calls clock().
    m_steady.start();
    clock = [this] { return uint64_t(m_steady.elapsed()); };
    m_refresh.setInterval(250);
    connect(&m_refresh, &QTimer::timeout, this, &CSaveFileProgessDlg::refreshCounters);
    resize(480, 170);
}

// Clears what the previous save left behind, as the same window is shown again. With m_total at 0
// the bar stays empty until setTotal is called.
void CSaveFileProgessDlg::showProgress() {
    g_savedBytes.store(0);
    m_total = 0;
    m_rate.start(clock());
    m_bar->setRange(0, kBarScale);
    m_bar->setValue(0);
    m_remaining->setText(QString::fromUtf8(kCalculatingRemainingTime));
    // Must be emptied along with the label, or the first tick would bring back the last path of
    // the previous save.
    m_target.reset();
    m_file->clear();
    m_file->setToolTip({});
    m_bytes->clear();
    m_speed->clear();
    m_refresh.start();
    show();
    raise();
}

void CSaveFileProgessDlg::setTotal(uint64_t bytes) {
    m_total = bytes;
    // Opening the device and adding up the selection is no saving.
    m_rate.start(clock(), g_savedBytes.load());
}

// The timer stops first, then one last refresh picks up bytes saved since the latest tick.
void CSaveFileProgessDlg::closeRequest() {
    m_refresh.stop();
    refreshCounters();
    hide();
}

QString CSaveFileProgessDlg::remainingText() const { return m_remaining->text(); }
// The tooltip holds the full path, while the label's own text may be elided.
QString CSaveFileProgessDlg::currentFileText() const { return m_file->toolTip(); }
QString CSaveFileProgessDlg::bytesText() const { return m_bytes->text(); }
QString CSaveFileProgessDlg::speedText() const { return m_speed->text(); }

void CSaveFileProgessDlg::refreshCounters() {
    QString path = QString::fromStdString(m_target.currentFile());
    // Compared with the tooltip because the elided text can differ from an unchanged path.
    if (path != m_file->toolTip()) {
        m_file->setToolTip(path);
        m_file->setText(m_file->fontMetrics().elidedText(path, Qt::ElideMiddle, std::max(200, m_file->width())));
    }
    // Capped at the total so the bar cannot pass its end; before setTotal both are 0.
    const uint64_t done = std::min(g_savedBytes.load(), m_total);
    m_rate.sample(clock(), done);
    // Worked out in double so that bytes times the scale cannot overflow: 1000 of 4000 bytes gives
    // 2500 of 10000. A zero total is caught before the division.
    m_bar->setValue(m_total == 0 ? 0 : int(double(done) * kBarScale / double(m_total)));
    m_bytes->setText(QStringLiteral("已保存 %1 / 共 %2")
                         .arg(QString::fromStdString(FormatSize(int64_t(done))),
                              QString::fromStdString(FormatSize(int64_t(m_total)))));
    // Until a rate is known, the speed and remaining-time labels keep their earlier text; the
    // dereference of remainingMs below relies on this check.
    if (!m_rate.known()) return;
    m_speed->setText(QString::fromStdString(FormatSize(int64_t(m_rate.perSecond()))) + QStringLiteral("/s"));
    m_remaining->setText(QString::fromStdString(FormatRemaining(*m_rate.remainingMs(m_total))));
}

// Closing the window asks the save to stop; the worker hides it when it is done.
void CSaveFileProgessDlg::closeEvent(QCloseEvent* event) {
    g_bCancel.store(1);
    event->ignore();
}

// QDialog calls this for the Esc key; leaving out the base call keeps the window open while the
// save winds down.
void CSaveFileProgessDlg::reject() { g_bCancel.store(1); }

void CSaveFileProgessDlg::Target::file(const std::string& path) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_file = path;
}

void CSaveFileProgessDlg::Target::reset() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_file.clear();
}

// Returns a copy made under the lock, so the caller can use it while file() stores the next path.
std::string CSaveFileProgessDlg::Target::currentFile() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_file;
}

}  // namespace quendra::app
