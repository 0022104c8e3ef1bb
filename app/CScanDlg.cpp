/*
 * Paints a map of a partition scan, one cell per report, above a three-entry colour legend.
 * setScan stores what is scanned, target hands out the adapter that carries the worker's map
 * reports to onScanMap, and onScanMap keeps the cell counter that decides how each report is read.
 * setScan has to come before the first report, since the cell states are worked out from its
 * device and partition.
 */
#include "app/CScanDlg.h"

#include <QLabel>
#include <QPixmap>

#include "app/CDeviceScanCtrl.h"
#include "app/UiThread.h"
#include "scan/PartitionScan.h"

namespace quendra::app {

namespace {

class CScanMapTarget final : public ReportTarget {
public:
    CScanMapTarget(CScanDlg* dialog, ReportTarget* log) : m_log(log), m_dialog(dialog) {}
    void logRecord(const LogRecord& record) override {
        if (m_log) m_log->logRecord(record);
    }
    // Range and position reports are dropped, not passed to the log.
    void progressRange(uint32_t) override {}
    void progressPos(uint32_t) override {}
    void tellOperator(std::string_view title, std::string_view text) override {
        if (m_log) m_log->tellOperator(title, text);
    }
    void scanMap(uint32_t kind, uint64_t value) override {
        CScanDlg* dialog = m_dialog;
        RunOnUi(dialog, [dialog, kind, value] { dialog->onScanMap(kind, value); });
    }
    ReportTarget* m_log;

private:
    CScanDlg* m_dialog;
};

QLabel* Swatch(QWidget* parent, const QColor& colour) {
    auto* label = new QLabel(parent);
    QPixmap pm(CDeviceScanCtrl::kCellSize, CDeviceScanCtrl::kCellSize);
    pm.fill(colour);
    label->setPixmap(pm);
    label->setFixedSize(pm.size());
    return label;
}

}  // namespace

CScanDlg::CScanDlg(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CScanDlg"));
    m_map = new CDeviceScanCtrl(this);
    const QColor colours[3] = {Qt::white, QColor(89, 97, 248), QColor(247, 89, 248)};
    const char* texts[3] = {"未知结构", "目录结构", "节点结构"};
    for (int i = 0; i < 3; ++i) {
        m_swatches[i] = Swatch(this, colours[i]);
        m_labels[i] = new QLabel(QString::fromUtf8(texts[i]), this);
    }
}

CScanDlg::~CScanDlg() = default;

void CScanDlg::setScan(const DeviceRecord* device, const PartitionRecord& partition) {
    // Only the pointer is kept, so the device record must stay alive for as long as reports
    // arrive; with null each cell gets state 0.
    m_device = device;
    m_partition = partition;
}

ReportTarget* CScanDlg::target(ReportTarget* log) {
    if (!m_target) m_target = std::make_unique<CScanMapTarget>(this, log);
    // One adapter is reused and its log replaced at each call; the cast holds because m_target is
    // only ever given a CScanMapTarget.
    static_cast<CScanMapTarget*>(m_target.get())->m_log = log;
    return m_target.get();
}

void CScanDlg::onScanMap(uint32_t kind, uint64_t value) {
    if (kind == kScanMapExpected) {
        m_map->reset();
        m_map->setExpectedCount(uint32_t(std::min<uint64_t>(value, UINT32_MAX)));
        m_map->update();
        m_counter = 0;
        return;
    }
    uint8_t state = 0;
    // The first report comes before anything is scanned; later ones cover the span from the
    // offset they carry to the next report (the last one also the remainder). Counting only
    // that span keeps earlier scans of other spans out of the cell.
    if (m_device && m_counter != 0) {
        const uint64_t span = uint64_t(kScanChunksPerCell) * kScanChunkBytes + m_partition.size % kScanChunkBytes;
        const uint64_t end = m_partition.start + m_partition.size;
        // value < end is tested first so the unsigned subtraction cannot wrap, and subtracting
        // avoids overflow in value + span. With end 1000 and span 300, value 600 gives 900 and
        // value 800 gives 1000.
        const uint64_t to = value < end && end - value > span ? value + span : end;
        state = ScanMapState(*m_device, m_partition.fileSystem, int64_t(value), int64_t(to));
    }
    m_map->addCell(m_counter, state);
    ++m_counter;
}

void CScanDlg::resizeEvent(QResizeEvent*) {
    const int mapHeight = height() * 4 / 5;
    m_map->setGeometry(0, 0, width(), mapHeight);
    // The three legend pairs in one row 20 pixels below the map, spread over the width.
    const int y = mapHeight + 20;
    const int slot = width() / 3;
    for (int i = 0; i < 3; ++i) {
        m_swatches[i]->move(i * slot + slot / 4, y);
        // No layout manages these labels, so each must be sized to its text here.
        m_labels[i]->adjustSize();
        m_labels[i]->move(i * slot + slot / 4 + CDeviceScanCtrl::kCellSize + 6, y);
    }
}

}  // namespace quendra::app
