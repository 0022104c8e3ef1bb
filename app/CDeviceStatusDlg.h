#pragma once
// "设备状态": picks a device or one of its partitions from the device list, for the backup
// dialog's source and destination.
#include <QDialog>
#include <QString>

#include <functional>
#include <string>

#include "devices/DeviceRegistry.h"

class QTreeWidget;
class QPushButton;

namespace quendra::app {

struct PickedDevice {
    DeviceId device = 0;
    PartitionId partition = 0;  // 0: the whole device
    std::string path;           // the device's path
    uint64_t start = 0;         // bytes on the device
    uint64_t size = 0;
    QString text;               // what the backup dialog shows for the choice
};

class CDeviceStatusDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CDeviceStatusDlg(DeviceRegistry& devices, QWidget* parent = nullptr);
    // Valid after OK.
    const PickedDevice& picked() const { return m_picked; }

    // The "Please select correct device" box (tests replace it).
    std::function<void(const QString&)> showMessage;

    QTreeWidget* tree() const { return m_tree; }
    QPushButton* okButton() const { return m_ok; }

private:
    void onOk();

    DeviceRegistry& m_devices;
    QTreeWidget* m_tree;
    QPushButton* m_ok;
    PickedDevice m_picked;
};

}  // namespace quendra::app
