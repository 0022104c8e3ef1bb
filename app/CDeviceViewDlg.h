#pragma once
// "设备HEX查看": 2 MiB of raw device bytes from a sector the operator names, counted from the
// shown partition's start or from the device's start, in the hex control.
#include <QDialog>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/Report.h"
#include "devices/DeviceRecord.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QGroupBox;

namespace quendra::app {

class CHexEdit;

class CDeviceViewDlg final : public QDialog {
    Q_OBJECT
public:
    // device stays registered while the dialog is open (it is modal); partition may be null.
    CDeviceViewDlg(DeviceRecord& device, const PartitionRecord* partition, ReportTarget* log, QWidget* parent = nullptr);

    CHexEdit* hexEdit() const { return m_hex; }
    QLineEdit* sectorEdit() const { return m_sector; }
    QPushButton* okButton() const { return m_ok; }
    QLabel* positionLabel() const { return m_position; }
    // Where the shown bytes start and how many of them the last read returned.
    uint64_t position() const { return m_loadedAt; }
    uint32_t bytesShown() const { return m_shown; }

    // Reads 2 MiB at a byte position and shows what came back.
    void load(uint64_t position);
    // "确定": the sector of the edit (512 bytes each) from the partition's start.
    void loadSector();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    DeviceRecord& m_device;
    std::optional<PartitionRecord> m_partition;
    ReportTarget* m_log;
    std::vector<uint8_t> m_buffer;
    QGroupBox* m_group;
    QLineEdit* m_sector;
    QPushButton* m_ok;
    QLabel* m_position;
    CHexEdit* m_hex;
    uint64_t m_loadedAt = 0;
    uint32_t m_shown = 0;
};

}  // namespace quendra::app
