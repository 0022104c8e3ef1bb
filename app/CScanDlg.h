#pragma once
// The "扫描" tab of the device window: the scan map and its legend. It receives the partition
// scan's map reports and colours one cell per report from the device's scan maps.
#include <QWidget>

#include <memory>

#include "core/Report.h"
#include "devices/DeviceRecord.h"

class QLabel;

namespace quendra::app {

class CDeviceScanCtrl;

class CScanDlg final : public QWidget {
    Q_OBJECT
public:
    explicit CScanDlg(QWidget* parent = nullptr);
    ~CScanDlg() override;

    // The device and the partition record (a copy) of the scan about to start.
    void setScan(const DeviceRecord* device, const PartitionRecord& partition);
    // The progress target of the scan: map reports are handled on the UI thread while the worker
    // waits, everything else goes to log.
    ReportTarget* target(ReportTarget* log);

    // WM_SCAN_MAP: kind 1 resets the map for count cells, kind 0 adds the cell of the span
    // starting at the device offset value.
    void onScanMap(uint32_t kind, uint64_t value);

    CDeviceScanCtrl* map() const { return m_map; }
    uint32_t cellCount() const { return m_counter; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    CDeviceScanCtrl* m_map = nullptr;
    QLabel* m_swatches[3] = {};
    QLabel* m_labels[3] = {};
    uint32_t m_counter = 0;
    const DeviceRecord* m_device = nullptr;
    PartitionRecord m_partition;
    std::unique_ptr<ReportTarget> m_target;
};

}  // namespace quendra::app
