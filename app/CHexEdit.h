#pragma once
// Read-only hex display: address, hex and text columns, a separator line after every 512-byte
// sector, selection by mouse (Shift extends), wheel and scroll bar. It shows bytes it does not own.
#include <QAbstractScrollArea>
#include <QFont>
#include <QString>

#include <cstdint>
#include <vector>

namespace quendra::app {

class CHexEdit final : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum Area { AddressArea = 0, TextArea = 1, HexHigh = 2, HexLow = 3 };

    // One line as painted: a row of bytes, or the empty separator line after a sector.
    struct Line {
        int offset = -1;  // first byte of the row; -1 for a separator line
        QString address, hex, text;
        bool separator() const { return offset < 0; }
    };

    static constexpr int kSectorBytes = 512;

    explicit CHexEdit(QWidget* parent = nullptr);

    void setData(const uint8_t* data, int length);
    void setBytesPerRow(int bytes);
    int bytesPerRow() const { return m_bytesPerRow; }
    int length() const { return m_length; }

    // The lines from the top index down, at most maxLines (all when negative).
    std::vector<Line> lines(int maxLines = -1) const;
    int rowCount() const;

    int topIndex() const { return m_topIndex; }
    void setTopIndex(int offset);
    int linesPerPage() const;
    int charWidth() const { return m_charWidth; }
    int lineHeight() const { return m_lineHeight; }
    int hexColumnX() const { return m_hexX; }
    int textColumnX() const { return m_textX; }
    int textColumnEnd() const { return m_textX + m_bytesPerRow * m_charWidth; }

    int caretOffset() const { return m_caret; }
    int caretArea() const { return m_caretArea; }
    int selectionStart() const { return m_selStart; }
    int selectionEnd() const { return m_selEnd; }
    bool hasSelection() const { return m_selStart >= 0 && m_selEnd >= 0; }
    void clearSelection();
    bool isSelected(int offset) const;

    // Byte and area under a point of the viewport; false outside the columns and the data.
    bool hitTest(const QPoint& pos, int* offset, int* area) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void updateLayout();
    void updateScrollBar();
    int maxTopRow() const;
    void scrollRows(int rows);
    Line rowLine(int offset) const;

    const uint8_t* m_data = nullptr;
    int m_length = 0;
    int m_topIndex = 0;
    int m_caret = 0;
    int m_caretArea = HexHigh;
    int m_selStart = -1;
    int m_selEnd = -1;
    int m_bytesPerRow = 8;
    bool m_showAddress = true, m_showHex = true, m_showText = true, m_wideAddress = true;
    int m_charWidth = 8;
    int m_lineHeight = 15;
    int m_hexX = 0;
    int m_textX = 0;
    bool m_layoutDirty = true;
    bool m_dragging = false;
    QFont m_font;
};

}  // namespace quendra::app
