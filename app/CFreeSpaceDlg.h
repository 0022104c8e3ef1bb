#pragma once
// "提取空闲空间": where the free space of a partition goes and how: "删除已使用空间" packs the
// free blocks together, "保留原设备大小" keeps them at their offsets (a sparse file).
#include <QDialog>

#include <functional>
#include <string>

#include "fs/FreeSpace.h"

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace quendra::app {

class CFreeSpaceDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CFreeSpaceDlg(QWidget* parent = nullptr);
    // Valid after OK.
    const std::string& path() const { return m_path; }
    FreeSpaceMode mode() const { return m_mode; }

    // The save-file dialog behind "..." (tests replace it): the chosen path, empty on Cancel.
    std::function<QString()> chooseSavePath;
    // The "Please select correct path" box (tests replace it).
    std::function<void(const QString&)> showMessage;

    QLineEdit* pathEdit() const { return m_edit; }
    QPushButton* browseButton() const { return m_browse; }
    QRadioButton* packedButton() const { return m_packed; }
    QRadioButton* layoutButton() const { return m_layout; }
    QPushButton* okButton() const { return m_ok; }

private:
    void onOk();

    QLineEdit* m_edit;
    QPushButton* m_browse;
    QRadioButton* m_packed;
    QRadioButton* m_layout;
    QPushButton* m_ok;
    std::string m_path;
    FreeSpaceMode m_mode = FreeSpaceMode::Packed;
};

}  // namespace quendra::app
