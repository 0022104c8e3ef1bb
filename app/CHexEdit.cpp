/*
 * Draws a byte buffer as rows of address, hex and text, with a separator line after each completed
 * sector, and lets the mouse select bytes. m_topIndex, the offset of the first visible row, drives
 * everything: lines() lists what is visible from there, and painting and hit testing both use that
 * list, so they agree on where separators fall. Scrolling goes through setTopIndex() or, when the
 * bar itself moves, scrollContentsBy(). The buffer is borrowed from the caller and never changed.
 */
#include "app/CHexEdit.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

namespace quendra::app {

namespace {

const QColor kAddressColour(139, 132, 232);
const QColor kHexSelection(188, 184, 232);
const char kDigits[] = "0123456789ABCDEF";

// The fixed-pitch font the viewer was drawn with; any monospace family where it is missing.
QFont HexFont() {
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(15);
    // QFontInfo describes the font the system really matched, which may not be the one asked for.
    if (!QFontInfo(font).fixedPitch()) {
        QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        fixed.setPixelSize(15);
        return fixed;
    }
    return font;
}

}  // namespace

CHexEdit::CHexEdit(QWidget* parent) : QAbstractScrollArea(parent), m_font(HexFont()) {
    setObjectName(QStringLiteral("CHexEdit"));
    viewport()->setFont(m_font);
    setFont(m_font);
    setFocusPolicy(Qt::StrongFocus);
    // No context menu of its own, and none of the dialog's either.
    setContextMenuPolicy(Qt::PreventContextMenu);
    viewport()->setAutoFillBackground(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    updateLayout();
}

// The bytes are not copied, so they must stay valid until the next setData() or the end of the
// widget. An empty or negative length gives null data and length 0 together, so the loops bounded
// by m_length never touch the pointer.
void CHexEdit::setData(const uint8_t* data, int length) {
    m_data = length > 0 ? data : nullptr;
    m_length = m_data ? length : 0;
    m_topIndex = 0;
    m_caret = 0;
    m_selStart = m_selEnd = -1;
    m_layoutDirty = true;
    updateLayout();
    viewport()->update();
}

void CHexEdit::setBytesPerRow(int bytes) {
    // The lower bound keeps the divisions by m_bytesPerRow valid.
    m_bytesPerRow = std::clamp(bytes, 1, 64);
    // The top must stay a multiple of the row size: with 16 bytes per row, 100 moves back to 96.
    m_topIndex -= m_topIndex % m_bytesPerRow;
    m_layoutDirty = true;
    updateLayout();
    viewport()->update();
}

// Rounds up, so a partial last row counts: 33 bytes at 16 per row give 48 / 16 = 3 rows, and no
// bytes give 0.
int CHexEdit::rowCount() const { return (m_length + m_bytesPerRow - 1) / m_bytesPerRow; }

CHexEdit::Line CHexEdit::rowLine(int offset) const {
    Line line;
    line.offset = offset;
    line.address = QStringLiteral("%1").arg(uint32_t(offset), 8, 16, QLatin1Char('0')).toUpper();
    line.hex.reserve(m_bytesPerRow * 3);
    line.text.reserve(m_bytesPerRow);
    for (int i = 0; i < m_bytesPerRow; ++i) {
        int at = offset + i;
        if (at < m_length) {
            uint8_t b = m_data[at];
            line.hex += QLatin1Char(kDigits[b >> 4]);
            line.hex += QLatin1Char(kDigits[b & 15]);
            line.hex += QLatin1Char(' ');
            line.text += (b >= 0x20 && b <= 0x7E) ? QLatin1Char(char(b)) : QLatin1Char('.');
        } else {
            // Blanks keep the hex string at three characters per byte, so a short last row has the
            // same width as a full one.
            line.hex += QStringLiteral("   ");
        }
    }
    return line;
}

// A negative maxLines lists everything down to the end of the data. Separators count towards the
// limit, since they take up a line on screen as well.
std::vector<CHexEdit::Line> CHexEdit::lines(int maxLines) const {
    std::vector<Line> out;
    for (int offset = m_topIndex; offset < m_length; offset += m_bytesPerRow) {
        if (maxLines >= 0 && int(out.size()) >= maxLines) break;
        out.push_back(rowLine(offset));
        // The empty line after a row that completes a sector.
        int end = std::min(offset + m_bytesPerRow, m_length);
        // The quotients differ only when the row reaches or crosses a sector boundary. With
        // 512-byte sectors and 16-byte rows, the row at 496 ends at 512, and 1 > 0 adds a
        // separator; the row at 480 ends at 496 and adds none.
        if (end / kSectorBytes > offset / kSectorBytes) {
            if (maxLines >= 0 && int(out.size()) >= maxLines) break;
            out.push_back(Line{});
        }
    }
    return out;
}

int CHexEdit::linesPerPage() const {
    int page = std::max(1, viewport()->height() / std::max(1, m_lineHeight));
    int rows = rowCount();
    return rows > 0 && rows < page ? rows : page;
}

// Each column begins where the previous one ends, and a hidden one has width 0. With the wide
// address and 16 bytes per row, hex starts at character 9 and text at 9 + 48 = 57.
void CHexEdit::updateLayout() {
    QFontMetrics fm(m_font);
    m_charWidth = std::max(1, fm.horizontalAdvance(QLatin1Char('0')));
    m_lineHeight = std::max(1, fm.height());
    int address = m_showAddress ? (m_wideAddress ? 9 : 5) * m_charWidth : 0;
    m_hexX = address;
    m_textX = m_hexX + (m_showHex ? m_bytesPerRow * 3 * m_charWidth : 0);
    m_layoutDirty = false;
    horizontalScrollBar()->setRange(0, std::max(0, textColumnEnd() + m_charWidth - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    updateScrollBar();
}

// The last top row from which the remaining rows and their separator lines still fill a page.
int CHexEdit::maxTopRow() const {
    int rows = rowCount();
    int page = std::max(1, viewport()->height() / std::max(1, m_lineHeight));
    int used = 0;
    int row = rows;
    // Walks back from the last row, adding up lines until the page is full. With 1024 bytes,
    // 16-byte rows, 512-byte sectors and a page of 10 lines, the last row costs 2 with its
    // separator and eight more cost 1 each, so the result is row 55 of 64.
    while (row > 0) {
        int offset = (row - 1) * m_bytesPerRow;
        int end = std::min(offset + m_bytesPerRow, m_length);
        int cost = 1 + (end / kSectorBytes > offset / kSectorBytes ? 1 : 0);
        if (used + cost > page) break;
        used += cost;
        --row;
    }
    return row;
}

void CHexEdit::updateScrollBar() {
    QScrollBar* bar = verticalScrollBar();
    int maxRow = maxTopRow();
    // m_topIndex is the master here. Without the blocker, setting the range or value could call
    // scrollContentsBy() and overwrite it.
    QSignalBlocker block(bar);
    bar->setRange(0, maxRow);
    bar->setPageStep(linesPerPage());
    bar->setSingleStep(1);
    bar->setValue(m_topIndex / m_bytesPerRow);
    bar->setEnabled(maxRow > 0);
}

void CHexEdit::setTopIndex(int offset) {
    // Rounds down to a row start and limits it to the scrollable range, so callers may pass an
    // offset that is negative or too large.
    int row = std::clamp(offset / m_bytesPerRow, 0, maxTopRow());
    m_topIndex = row * m_bytesPerRow;
    updateScrollBar();
    viewport()->update();
}

void CHexEdit::scrollRows(int rows) { setTopIndex(m_topIndex + rows * m_bytesPerRow); }

// The opposite direction: the bar has moved and the top follows. The position is taken from the
// bar and not from the deltas, so a horizontal move only causes a repaint.
void CHexEdit::scrollContentsBy(int, int) {
    m_topIndex = verticalScrollBar()->value() * m_bytesPerRow;
    viewport()->update();
}

void CHexEdit::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    m_layoutDirty = true;
    updateLayout();
    // A taller window lowers the last allowed top row, so the current one is limited again.
    setTopIndex(m_topIndex);
}

void CHexEdit::clearSelection() {
    m_selStart = m_selEnd = -1;
    viewport()->update();
}

bool CHexEdit::isSelected(int offset) const {
    if (!hasSelection()) return false;
    // Both ends are included, and a drag may run backwards, so they are put in order first.
    return offset >= std::min(m_selStart, m_selEnd) && offset <= std::max(m_selStart, m_selEnd);
}

// Turns a viewport point into a byte offset and a column area. It returns false, with the outputs
// untouched, on separators, outside the columns and past the data.
bool CHexEdit::hitTest(const QPoint& pos, int* offset, int* area) const {
    int x = pos.x() + horizontalScrollBar()->value();
    if (pos.y() < 0 || x < 0) return false;
    int index = pos.y() / m_lineHeight;
    // Building the lines down to the clicked one accounts for the separators above it, which a
    // plain division by the line height would miss.
    std::vector<Line> shown = lines(index + 1);
    if (index >= int(shown.size()) || shown[index].separator()) return false;
    int row = shown[index].offset;
    int at = -1, where = -1;
    if (m_showAddress && x < m_hexX) {
        at = row;
        where = AddressArea;
    } else if (m_showHex && x >= m_hexX && x < m_textX) {
        int column = (x - m_hexX) / m_charWidth;
        // Three characters per byte: column 6 is the high digit of byte 2 and column 7 its low
        // digit. The blank after them, column 8, counts as low.
        at = row + column / 3;
        where = column % 3 == 0 ? HexHigh : HexLow;
    } else if (m_showText && x >= m_textX && x < textColumnEnd()) {
        at = row + (x - m_textX) / m_charWidth;
        where = TextArea;
    }
    // Catches the padded end of a short last row.
    if (at < 0 || at >= m_length) return false;
    *offset = at;
    *area = where;
    return true;
}

void CHexEdit::paintEvent(QPaintEvent*) {
    if (m_layoutDirty) updateLayout();
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), Qt::white);
    if (!m_data) return;
    painter.setFont(m_font);
    // Drawing then uses the same content coordinates that hitTest() gets by adding the scroll
    // value.
    painter.translate(-horizontalScrollBar()->value(), 0);
    const QColor text = palette().color(QPalette::WindowText);
    const QColor highlight = palette().color(QPalette::Highlight);
    const QColor highlightText = palette().color(QPalette::HighlightedText);
    const int ascent = QFontMetrics(m_font).ascent();
    // Only whole lines are drawn; a partial one at the bottom stays white.
    const int page = viewport()->height() / m_lineHeight;
    const bool caretShown = hasFocus() && !hasSelection();
    std::vector<Line> shown = lines(page);
    for (int i = 0; i < int(shown.size()); ++i) {
        const Line& line = shown[i];
        int y = i * m_lineHeight;
        if (line.separator()) {
            painter.setPen(text);
            painter.drawLine(0, y + m_lineHeight / 2, textColumnEnd(), y + m_lineHeight / 2);
            continue;
        }
        if (m_showAddress) {
            painter.setPen(kAddressColour);
            painter.drawText(0, y + ascent, line.address);
        }
        for (int b = 0; b < m_bytesPerRow; ++b) {
            int at = line.offset + b;
            if (at >= m_length) break;
            bool selected = isSelected(at);
            if (m_showHex) {
                int x = m_hexX + b * 3 * m_charWidth;
                // Two characters wide, so the gap between selected bytes stays unmarked.
                if (selected) painter.fillRect(x, y, 2 * m_charWidth, m_lineHeight, kHexSelection);
                painter.setPen(text);
                painter.drawText(x, y + ascent, line.hex.mid(b * 3, 2));
            }
            if (m_showText) {
                int x = m_textX + b * m_charWidth;
                if (selected) painter.fillRect(x, y, m_charWidth, m_lineHeight, highlight);
                painter.setPen(selected ? highlightText : text);
                painter.drawText(x, y + ascent, line.text.mid(b, 1));
            }
            if (caretShown && at == m_caret) {
                // The low digit sits one character to the right: for byte 5 that is 5 * 3 + 1 = 16
                // characters into the hex column.
                int x = m_caretArea == TextArea ? m_textX + b * m_charWidth
                                                : m_hexX + (b * 3 + (m_caretArea == HexLow ? 1 : 0)) * m_charWidth;
                if (m_caretArea != AddressArea) painter.fillRect(x, y + 1, 2, m_lineHeight - 2, text);
            }
        }
    }
}

void CHexEdit::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    setFocus(Qt::MouseFocusReason);
    int at = 0, area = 0;
    if (!hitTest(event->position().toPoint(), &at, &area)) return;
    m_caret = at;
    m_caretArea = area;
    // With Shift the earlier anchor stays and only the far end moves. A plain click sets a new
    // anchor and leaves the end at -1 until a drag or Shift-click supplies it.
    if ((event->modifiers() & Qt::ShiftModifier) && m_selStart >= 0) {
        m_selEnd = at;
    } else {
        m_selStart = at;
        m_selEnd = -1;
    }
    m_dragging = true;
    viewport()->update();
}

void CHexEdit::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging || !(event->buttons() & Qt::LeftButton)) return;
    QPoint pos = event->position().toPoint();
    // Dragging past an edge scrolls one row for each move event.
    if (pos.y() < 0) scrollRows(-1);
    else if (pos.y() >= viewport()->height()) scrollRows(1);
    // Outside the client area the byte on the nearest full row is taken.
    int last = std::max(0, std::min(viewport()->height() / m_lineHeight, int(lines(-1).size())) - 1);
    // The limit is the top of the last full line: a height of 300 with 17-pixel lines holds 17 of
    // them, so y is at most 16 * 17 = 272.
    pos.setY(std::clamp(pos.y(), 0, last * m_lineHeight));
    int at = 0, area = 0;
    if (!hitTest(pos, &at, &area)) {
        // A separator line: the row above it.
        pos.setY(std::max(0, pos.y() - m_lineHeight));
        if (!hitTest(pos, &at, &area)) return;
    }
    // The anchor m_selStart stays put during a drag, and the caret follows the moving end.
    m_selEnd = at;
    m_caret = at;
    viewport()->update();
}

void CHexEdit::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) m_dragging = false;
}

void CHexEdit::wheelEvent(QWheelEvent* event) {
    int delta = event->angleDelta().y();
    if (delta == 0) return;
    // Only the sign of the turn counts, so each wheel event moves one row however large its delta.
    scrollRows(delta < 0 ? 1 : -1);
    event->accept();
}

// Every key is taken and ignored: Enter and Esc do not close the dialog, nothing is edited.
void CHexEdit::keyPressEvent(QKeyEvent* event) { event->accept(); }
void CHexEdit::keyReleaseEvent(QKeyEvent* event) { event->accept(); }

void CHexEdit::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // The caret is drawn only with focus, so gaining focus needs a repaint, and so does losing it.
    viewport()->update();
}

void CHexEdit::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

}  // namespace quendra::app
