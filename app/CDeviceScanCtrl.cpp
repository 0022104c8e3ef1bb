/*
 * Draws a scrolling grid of scan cells from a sparse map of cell states. addCell() records a state
 * and makes that cell current, and painting asks imageOf() which of five prepared images each
 * visible position gets. The first visible index ties scrolling, painting and hit testing
 * together: a position on screen is that index plus row times columns plus column. The expected
 * count sets the range of the scroll bar and does not limit which cells can be added.
 */
#include "app/CDeviceScanCtrl.h"

#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>

namespace quendra::app {

namespace {

const QColor kBlue(89, 97, 248);
const QColor kMagenta(247, 89, 248);
const QColor kRed(249, 32, 68);
const QColor kBorder(160, 160, 160);

// With 16 pixel cells the halves cover x 1 to 7 and 8 to 14, leaving pixels 0 and 15 for the
// border.
QPixmap Cell(const QColor& left, const QColor& right) {
    const int s = CDeviceScanCtrl::kCellSize;
    QPixmap pm(s, s);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.fillRect(1, 1, s / 2 - 1, s - 2, left);
    p.fillRect(s / 2, 1, s / 2 - 1, s - 2, right);
    p.setPen(kBorder);
    p.drawRect(0, 0, s - 1, s - 1);
    return pm;
}

}  // namespace

CDeviceScanCtrl::CDeviceScanCtrl(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("scanctrl"));
    m_bar = new QScrollBar(Qt::Vertical, this);
    // setValue() does not emit actionTriggered, so lineDown() and lineUp() can move the bar
    // without calling themselves again.
    connect(m_bar, &QScrollBar::actionTriggered, this, [this](int action) {
        if (action == QAbstractSlider::SliderSingleStepAdd) lineDown();
        else if (action == QAbstractSlider::SliderSingleStepSub) lineUp();
        else update();
    });
    // Must follow the creation of the bar, since reset() reaches updateBar(), which uses it.
    reset();
}

void CDeviceScanCtrl::buildImages() {
    m_images[0] = Cell(Qt::white, Qt::white);
    m_images[1] = Cell(Qt::white, kBlue);
    m_images[2] = Cell(Qt::white, kMagenta);
    m_images[3] = Cell(kBlue, kMagenta);
    m_images[4] = Cell(Qt::white, kRed);
}

void CDeviceScanCtrl::reset() {
    m_cells.clear();
    buildImages();
    m_expected = kDefaultExpected;
    m_current = -1;
    m_currentState = 0;
    m_first = 0;
    updateBar();
    update();
}

void CDeviceScanCtrl::setExpectedCount(uint32_t count) {
    m_expected = count;
    updateBar();
}

void CDeviceScanCtrl::addCell(uint32_t index, uint8_t state) {
    m_cells[index] = state;
    m_current = index;
    m_currentState = state;
    update();
}

// At least 1 even in a very narrow widget, because lineUp(), lineDown() and updateBar() divide by
// it.
int CDeviceScanCtrl::columns() const { return std::max(1, (width() - m_bar->width()) / kCellSize); }
int CDeviceScanCtrl::rows() const { return height() / kCellSize; }

// The current cell wins over its recorded state and shows image 4; once another cell is added it
// falls back to that state. The mask keeps the index within 0 to 3, so state 3 picks the
// two-coloured image, and an absent cell picks 0.
int CDeviceScanCtrl::imageOf(uint32_t index) const {
    if (m_current >= 0 && index == uint64_t(m_current)) return 4;
    auto it = m_cells.find(index);
    return it == m_cells.end() ? 0 : (it->second & 3);
}

// With 10 columns and 20 as the first index, the point (35, 18) lies in row 1, column 2 and gives
// 20 + 10 + 2 = 32.
uint32_t CDeviceScanCtrl::cellAt(const QPoint& p) const {
    return m_first + uint32_t(p.y() / kCellSize) * uint32_t(columns()) + uint32_t(p.x() / kCellSize);
}

void CDeviceScanCtrl::lineDown() {
    m_first += uint32_t(columns());
    m_bar->setValue(int(m_first / uint32_t(columns())));
    update();
}

void CDeviceScanCtrl::lineUp() {
    const uint32_t c = uint32_t(columns());
    // Stops at 0 instead of wrapping the unsigned index: from 5 with 10 columns the result is 0.
    m_first = m_first > c ? m_first - c : 0;
    m_bar->setValue(int(m_first / c));
    update();
}

void CDeviceScanCtrl::updateBar() {
    const int w = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    m_bar->setGeometry(width() - w, 0, w, height());
    // The range is in rows: 1000 expected cells in 40 columns give a maximum of 25. Large counts
    // are capped because the bar takes an int.
    m_bar->setRange(0, int(std::min<uint32_t>(m_expected / uint32_t(columns()), INT32_MAX)));
}

void CDeviceScanCtrl::paintEvent(QPaintEvent*) {
    // Drawn off screen first, so a map refreshed for every report does not flicker.
    QPixmap canvas(size());
    canvas.fill(palette().color(QPalette::Window));
    QPainter p(&canvas);
    const int cols = columns();
    for (int r = 0; r < rows(); ++r)
        for (int c = 0; c < cols; ++c) {
            uint32_t index = m_first + uint32_t(r * cols + c);
            p.drawPixmap(c * kCellSize, r * kCellSize, m_images[size_t(imageOf(index))]);
        }
    p.end();
    QPainter(this).drawPixmap(0, 0, canvas);
}

void CDeviceScanCtrl::resizeEvent(QResizeEvent*) {
    updateBar();
    update();
}

void CDeviceScanCtrl::mouseDoubleClickEvent(QMouseEvent* e) {
    const QString text = QString::number(cellAt(e->position().toPoint()));
    if (showMessage)
        showMessage(text);
    else
        QMessageBox::information(this, QString(), text);
}

void CDeviceScanCtrl::wheelEvent(QWheelEvent* e) {
    if (e->angleDelta().y() < 0) lineDown();
    else if (e->angleDelta().y() > 0) lineUp();
}

}  // namespace quendra::app
