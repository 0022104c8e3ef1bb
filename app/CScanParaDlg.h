#pragma once
// "扫描参数": confirms a partition scan. Shows the scanned range, lets the operator carve by
// file type during the scan and save the scan information at its end.
#include <QDialog>

#include <functional>

#include "devices/PartitionRecord.h"
#include "scan/PartitionScan.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace quendra::app {

class CScanParaDlg final : public QDialog {
    Q_OBJECT
public:
    CScanParaDlg(const PartitionRecord& partition, QWidget* parent = nullptr);

    const ScanParameters& parameters() const { return m_parameters; }

    // Replaces the type dialog behind "文件类型选择" (CFileTypeDlg): true with the chosen
    // selection on its OK.
    std::function<bool(FileTypeSelection&)> chooseFileTypes;
    // The save-file dialog behind "..." (tests replace it): the chosen path, empty on Cancel.
    std::function<QString()> chooseSavePath;
    // The "Please select correct path" box (tests replace it).
    std::function<void(const QString&)> showMessage;

    QCheckBox* carveCheck() const { return m_carve; }
    QCheckBox* saveCheck() const { return m_save; }
    QPushButton* typesButton() const { return m_types; }
    QPushButton* browseButton() const { return m_browse; }
    QPushButton* scanButton() const { return m_scan; }
    QLineEdit* pathEdit() const { return m_path; }
    QLineEdit* startEdit() const { return m_start; }
    QLineEdit* sizeEdit() const { return m_size; }

private:
    void onScan();

    ScanParameters m_parameters;
    QLineEdit* m_start = nullptr;
    QLineEdit* m_size = nullptr;
    QCheckBox* m_carve = nullptr;
    QCheckBox* m_save = nullptr;
    QPushButton* m_types = nullptr;
    QPushButton* m_browse = nullptr;
    QLineEdit* m_path = nullptr;
    QPushButton* m_scan = nullptr;
};

}  // namespace quendra::app
