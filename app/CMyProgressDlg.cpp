#include "app/CMyProgressDlg.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <climits>

#include "app/CPictureEx.h"
#include "core/Report.h"
#include "devices/Discovery.h"

namespace quendra::app {

CMyProgressDlg::CMyProgressDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint),
      m_bar(new QProgressBar(this)),
      m_status(new QLabel(this)),
      m_detail(new QLabel(this)),
      m_found(new QLabel(this)),
      m_stop(new QPushButton(QStringLiteral("停止"), this)),
      m_picture(new CPictureEx(this)) {
    setObjectName(QStringLiteral("CMyProgressDlg"));
    setWindowTitle(QStringLiteral("进度信息..."));
    setModal(false);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(225, 225, 225));
    setPalette(pal);
    m_status->setAttribute(Qt::WA_TranslucentBackground);
    m_bar->setTextVisible(false);
    m_bar->setRange(0, 1);
    m_bar->setValue(0);
    auto* grid = new QGridLayout(this);
    grid->addWidget(m_picture, 0, 0, 2, 1);
    grid->addWidget(m_status, 0, 1, 1, 2);
    grid->addWidget(m_bar, 1, 1);
    grid->addWidget(m_stop, 1, 2);
    m_detail->setObjectName(QStringLiteral("scanDetail"));
    m_found->setObjectName(QStringLiteral("scanFound"));
    m_found->setWordWrap(true);
    for (QLabel* l : {m_detail, m_found}) {
        l->setAttribute(Qt::WA_TranslucentBackground);
        l->hide();
    }
    grid->addWidget(m_detail, 2, 1, 1, 2);
    grid->addWidget(m_found, 3, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    m_steady.start();
    clock = [this] { return uint64_t(m_steady.elapsed()); };
    m_refresh.setInterval(250);
    connect(&m_refresh, &QTimer::timeout, this, &CMyProgressDlg::refreshDetail);
    setMinimumWidth(440);
    // Pressing Stop only asks; the engine stops when it next tests the flag.
    connect(m_stop, &QPushButton::clicked, this, [] { g_bCancel.store(1); });
}

void CMyProgressDlg::showProgress(const QString& title) {
    setWindowTitle(title);
    m_status->setText(QStringLiteral("%1,please wait...").arg(title));
    g_bCancel.store(0);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_hasLatest = false;
    }
    m_shown = false;
    m_rate.start(clock());
    m_detail->clear();
    m_found->clear();
    m_detail->hide();
    m_found->hide();
    m_refresh.start();
    show();
    raise();
}

void CMyProgressDlg::closeRequest() {
    m_refresh.stop();
    hide();
}

void CMyProgressDlg::postScanProgress(const ScanProgress& progress) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_latest = progress;
    m_hasLatest = true;
}

void CMyProgressDlg::refreshDetail() {
    ScanProgress p;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_hasLatest) return;
        p = m_latest;
    }
    if (!m_shown) {
        m_shown = true;
        m_detail->show();
        m_found->show();
    }
    m_rate.sample(clock(), p.doneBytes);
    auto size = [](uint64_t b) { return QString::fromStdString(FormatSize(int64_t(b))); };
    QString detail = QStringLiteral("已扫描 %1 / 共 %2").arg(size(p.doneBytes), size(p.totalBytes));
    if (m_rate.known())
        detail += QStringLiteral("    %1/s    %2")
                      .arg(size(uint64_t(m_rate.perSecond())),
                           QString::fromStdString(FormatRemaining(*m_rate.remainingMs(p.totalBytes))));
    m_detail->setText(detail);
    QStringList found;
    for (const auto& [kind, count] : p.found) found << QStringLiteral("%1 %2").arg(QString::fromStdString(kind)).arg(count);
    m_found->setText(QStringLiteral("已找到: %1").arg(found.isEmpty() ? QStringLiteral("0") : found.join(QStringLiteral(", "))));
}

QString CMyProgressDlg::detailText() const { return m_detail->text(); }
QString CMyProgressDlg::foundText() const { return m_found->text(); }

void CMyProgressDlg::setProgressRange(uint32_t count) {
    m_range = count;
    m_pos = 0;
    updateBar();
}

void CMyProgressDlg::setProgressPos(uint32_t position) {
    m_pos = position;
    updateBar();
}

QString CMyProgressDlg::statusText() const { return m_status->text(); }

void CMyProgressDlg::updateBar() {
    // The bar counts in int; 32-bit unsigned ranges are scaled down to fit, and a position
    // beyond the range shows a full bar.
    uint32_t scale = m_range > uint32_t(INT_MAX) ? 2 : 1;
    int max = int(m_range / scale);
    int value = int(std::min(m_pos, m_range) / scale);
    if (max == 0) {
        m_bar->setRange(0, 1);
        m_bar->setValue(m_pos > 0 ? 1 : 0);
        return;
    }
    m_bar->setRange(0, max);
    m_bar->setValue(value);
}

void CMyProgressDlg::closeEvent(QCloseEvent* event) {
    // The operator cannot close it while the operation runs; Stop is the way out.
    event->ignore();
}

void CMyProgressDlg::reject() {}

}  // namespace quendra::app
