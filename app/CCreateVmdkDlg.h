#pragma once
// "创建镜像": the backup request. The source is a device or partition of the list (picked with
// "设备状态") or an image file; the destination a device or partition of the list (written in
// place) or a file (created).
#include <QDialog>

#include <functional>
#include <optional>

#include "app/CDeviceStatusDlg.h"
#include "devices/Backup.h"

class QLineEdit;
class QPushButton;

namespace quendra::app {

class CCreateVmdkDlg final : public QDialog {
    Q_OBJECT
public:
    // source: the device the hub proposes (its id, path and size), start and size the proposed range.
    CCreateVmdkDlg(DeviceRegistry& devices, DeviceId source, uint64_t start, uint64_t size, QWidget* parent = nullptr);

    // Valid after OK. sourceDevice is 0 when the source is a file (request().sourceName).
    const BackupRequest& request() const { return m_request; }
    DeviceId sourceDevice() const { return m_sourceDevice; }

    // Replaced by tests: the device picker, the file dialogs and the message boxes.
    std::function<std::optional<PickedDevice>()> pickDevice;
    std::function<QString()> chooseSourceFile;
    std::function<QString()> chooseDestinationFile;
    std::function<void(const QString&)> showMessage;

    QLineEdit* sourceEdit() const { return m_source; }
    QLineEdit* destinationEdit() const { return m_destination; }
    QLineEdit* sourceStartEdit() const { return m_sourceStart; }
    QLineEdit* destinationStartEdit() const { return m_destinationStart; }
    QLineEdit* sizeEdit() const { return m_size; }
    QPushButton* sourceDiskButton() const { return m_sourceDisk; }
    QPushButton* sourceFileButton() const { return m_sourceFile; }
    QPushButton* destinationDiskButton() const { return m_destDisk; }
    QPushButton* destinationFileButton() const { return m_destFile; }
    QPushButton* okButton() const { return m_ok; }

private:
    std::optional<PickedDevice> runPicker();
    void message(const QString& text);
    void onOk();

    DeviceRegistry& m_devices;
    QLineEdit* m_source;
    QLineEdit* m_destination;
    QLineEdit* m_sourceStart;
    QLineEdit* m_destinationStart;
    QLineEdit* m_size;
    QPushButton* m_sourceDisk;
    QPushButton* m_sourceFile;
    QPushButton* m_destDisk;
    QPushButton* m_destFile;
    QPushButton* m_ok;
    BackupRequest m_request;
    DeviceId m_sourceDevice = 0;
    uint64_t m_sourceSize = 0;
    uint64_t m_destinationSize = 0;
};

}  // namespace quendra::app
