#include "app/CSaveFileProgessDlg.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "core/Report.h"

namespace quendra::app {

namespace {

// On the UI thread at once; from the worker queued, and the worker waits for it.
template <typename Fn>
void OnUi(QObject* owner, Fn fn) {
    if (QThread::currentThread() == owner->thread()) fn();
    else QMetaObject::invokeMethod(owner, fn, Qt::BlockingQueuedConnection);
}

}  // namespace

CSaveFileProgessDlg::CSaveFileProgessDlg(QWidget* parent)
    : QDialog(parent), m_bar(new QProgressBar(this)), m_status(new QLabel(this)), m_remaining(new QLabel(this)),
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
    m_remaining->setObjectName(QStringLiteral("1080"));
    m_remaining->setAutoFillBackground(true);
    QPalette p = m_remaining->palette();
    p.setColor(QPalette::Window, QColor(0xE1, 0xE1, 0xE1));
    m_remaining->setPalette(p);
    m_remaining->setText(QString::fromUtf8(kCalculatingRemainingTime));
    layout->addWidget(m_remaining);
    connect(m_stop, &QPushButton::clicked, this, [] { g_bCancel.store(1); });
    layout->addWidget(m_stop, 0, Qt::AlignRight);
    resize(420, 130);
}

void CSaveFileProgessDlg::showProgress() {
    g_savedBytes.store(0);
    m_steps = 0;
    m_total = 0;
    m_clock.start();
    m_bar->setRange(0, 0x7FFF);
    m_bar->setValue(0);
    m_remaining->setText(QString::fromUtf8(kCalculatingRemainingTime));
    show();
    raise();
}

void CSaveFileProgessDlg::closeRequest() { hide(); }

void CSaveFileProgessDlg::setProgressRange(uint32_t count) {
    // The bar's range is an int; a larger count is kept in proportion by the steps below it.
    m_bar->setRange(0, int(std::min<uint32_t>(count, 0x7FFFFFFF)));
    m_bar->setValue(0);
    m_steps = 0;
}

void CSaveFileProgessDlg::setProgressPos(uint32_t position) {
    m_bar->setValue(int(std::min<uint32_t>(position, uint32_t(m_bar->maximum()))));
}

void CSaveFileProgessDlg::step() {
    setProgressPos(m_steps);
    ++m_steps;
    showRemaining();
}

QString CSaveFileProgessDlg::remainingText() const { return m_remaining->text(); }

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

void CSaveFileProgessDlg::Target::range(uint32_t count) {
    CSaveFileProgessDlg* d = m_dialog;
    OnUi(d, [d, count] { d->setProgressRange(count); });
}

void CSaveFileProgessDlg::Target::step() {
    CSaveFileProgessDlg* d = m_dialog;
    OnUi(d, [d] { d->step(); });
}

}  // namespace quendra::app
