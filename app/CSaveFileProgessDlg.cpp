#include "app/CSaveFileProgessDlg.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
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
    m_bar->setRange(0, 0x7FFF);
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
    m_refresh.setInterval(250);
    connect(&m_refresh, &QTimer::timeout, this, &CSaveFileProgessDlg::refreshCounters);
    resize(480, 170);
}

void CSaveFileProgessDlg::showProgress() {
    g_savedBytes.store(0);
    m_steps = 0;
    m_total = 0;
    m_clock.start();
    m_bar->setRange(0, 0x7FFF);
    m_bar->setValue(0);
    m_remaining->setText(QString::fromUtf8(kCalculatingRemainingTime));
    m_target.reset();
    m_file->clear();
    m_file->setToolTip({});
    m_bytes->clear();
    m_speed->clear();
    m_refresh.start();
    show();
    raise();
}

void CSaveFileProgessDlg::closeRequest() {
    m_refresh.stop();
    refreshCounters();
    hide();
}

void CSaveFileProgessDlg::setProgressRange(uint32_t count) {
    // The bar's range is an int; a larger count is kept in proportion by the steps below it.
    m_bar->setRange(0, int(std::min<uint32_t>(count, 0x7FFFFFFF)));
    m_bar->setValue(0);
    m_steps = 0;
}

void CSaveFileProgessDlg::setProgressPos(uint32_t position) {
    m_bar->setValue(int(std::min<uint32_t>(position, uint32_t(m_bar->maximum()))));
}

void CSaveFileProgessDlg::step() { showSteps(m_steps + 1); }

// The bar shows the step before the one under way, as a count of steps done.
void CSaveFileProgessDlg::showSteps(uint32_t steps) {
    if (steps == m_steps) return;
    setProgressPos(steps - 1);
    m_steps = steps;
    showRemaining();
}

QString CSaveFileProgessDlg::remainingText() const { return m_remaining->text(); }
QString CSaveFileProgessDlg::currentFileText() const { return m_file->toolTip(); }
QString CSaveFileProgessDlg::bytesText() const { return m_bytes->text(); }
QString CSaveFileProgessDlg::speedText() const { return m_speed->text(); }

void CSaveFileProgessDlg::refreshCounters() {
    QString path = QString::fromStdString(m_target.currentFile());
    if (path != m_file->toolTip()) {
        m_file->setToolTip(path);
        m_file->setText(m_file->fontMetrics().elidedText(path, Qt::ElideMiddle, std::max(200, m_file->width())));
    }
    uint64_t elapsed = m_clock.isValid() ? uint64_t(m_clock.elapsed()) : 0;
    uint64_t saved = m_target.writtenBytes();
    m_bytes->setText(QStringLiteral("已保存 %1 / 共 %2")
                         .arg(QString::fromStdString(FormatSize(int64_t(saved))),
                              QString::fromStdString(FormatSize(int64_t(m_total)))));
    // Below a quarter of a second the rate says nothing yet.
    if (elapsed >= 250 && saved > 0)
        m_speed->setText(QString::fromStdString(FormatSize(int64_t(saved * 1000 / elapsed))) + QStringLiteral("/s"));
}

void CSaveFileProgessDlg::showRemaining() {
    uint64_t elapsed = m_clock.isValid() ? uint64_t(m_clock.elapsed()) : 0;
    m_remaining->setText(QString::fromStdString(FormatRemainingTime(m_total, g_savedBytes.load(), elapsed)));
}

// Closing the window asks the save to stop; the worker hides it when it is done.
void CSaveFileProgessDlg::closeEvent(QCloseEvent* event) {
    g_bCancel.store(1);
    event->ignore();
}

void CSaveFileProgessDlg::reject() { g_bCancel.store(1); }

// The saver never waits for the window: a range or step per small file would hold it on the UI
// thread for every file. It keeps the bar's state here and the window takes the latest state
// with one queued update at a time; the end of a save waits on the UI thread, after them.
void CSaveFileProgessDlg::Target::range(uint32_t count) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_range = count;
    m_steps = 0;
    ++m_rangeNumber;
    post();
}

void CSaveFileProgessDlg::Target::step() {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_steps;
    post();
}

// Called with m_lock held.
void CSaveFileProgessDlg::Target::post() {
    if (m_posted) return;
    m_posted = true;
    CSaveFileProgessDlg* d = m_dialog;
    QMetaObject::invokeMethod(d, [this] { apply(); }, Qt::QueuedConnection);
}

void CSaveFileProgessDlg::Target::apply() {
    uint32_t range, steps;
    uint64_t number;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_posted = false;
        range = m_range;
        steps = m_steps;
        number = m_rangeNumber;
    }
    if (number != m_shownRange) {
        m_dialog->setProgressRange(range);
        m_shownRange = number;
    }
    m_dialog->showSteps(steps);
}

void CSaveFileProgessDlg::Target::file(const std::string& path) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_file = path;
    m_savedAtFileStart = g_savedBytes.load();
}

void CSaveFileProgessDlg::Target::fileDone(uint64_t bytes) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_doneBytes += bytes;
    m_savedAtFileStart = g_savedBytes.load();
}

uint64_t CSaveFileProgessDlg::Target::writtenBytes() {
    std::lock_guard<std::mutex> hold(m_lock);
    uint64_t saved = g_savedBytes.load();
    return m_doneBytes + (saved > m_savedAtFileStart ? saved - m_savedAtFileStart : 0);
}

void CSaveFileProgessDlg::Target::reset() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_file.clear();
    m_doneBytes = 0;
    m_savedAtFileStart = 0;
    m_range = 0;
    m_steps = 0;
    m_shownRange = m_rangeNumber;
}

std::string CSaveFileProgessDlg::Target::currentFile() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_file;
}

}  // namespace quendra::app
