#pragma once
// The scan map: a grid of 16 x 16 pixel cells, one per span of the partition a scan report
// covered, each drawn by what the scan found there, with a vertical scroll bar at the right.
#include <QPixmap>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <map>

class QScrollBar;

namespace quendra::app {

class CDeviceScanCtrl final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCellSize = 16;
    static constexpr uint32_t kDefaultExpected = 1000;

    explicit CDeviceScanCtrl(QWidget* parent = nullptr);

    void reset();
    void setExpectedCount(uint32_t count);
    // Adds a cell (state: bit 0 directory blocks, bit 1 inode sectors) and makes it current.
    void addCell(uint32_t index, uint8_t state);

    const std::map<uint32_t, uint8_t>& cells() const { return m_cells; }
    int64_t currentCell() const { return m_current; }
    uint32_t expectedCount() const { return m_expected; }
    uint32_t firstVisible() const { return m_first; }
    int columns() const;
    int rows() const;
    QScrollBar* scrollBar() const { return m_bar; }
    // The image of a cell: 0 unknown, 1 directory, 2 node, 3 both, 4 the current cell.
    int imageOf(uint32_t index) const;
    uint32_t cellAt(const QPoint& p) const;
    void lineDown();
    void lineUp();

    // The double-click box (tests replace it).
    std::function<void(const QString&)> showMessage;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;

private:
    void buildImages();
    void updateBar();

    std::array<QPixmap, 5> m_images;
    uint32_t m_first = 0;
    int64_t m_current = -1;
    uint8_t m_currentState = 0;
    uint32_t m_expected = kDefaultExpected;
    std::map<uint32_t, uint8_t> m_cells;
    QScrollBar* m_bar = nullptr;
};

}  // namespace quendra::app
