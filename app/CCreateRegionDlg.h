#pragma once
// "创建区域": the start and size of a region of a device, each with its unit.
#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quendra::app {

class CCreateRegionDlg final : public QDialog {
    Q_OBJECT
public:
    CCreateRegionDlg(uint64_t deviceSize, uint32_t sectorSize, QWidget* parent = nullptr);

    // Valid after OK, in bytes.
    uint64_t start() const { return m_startBytes; }
    uint64_t size() const { return m_sizeBytes; }

    QLabel* sizeLabel() const { return m_sizeLabel; }
    QLineEdit* startEdit() const { return m_start; }
    QLineEdit* sizeEdit() const { return m_size; }
    QComboBox* startUnit() const { return m_startUnit; }
    QComboBox* sizeUnit() const { return m_sizeUnit; }
    QPushButton* okButton() const { return m_ok; }

    // The message box of a refused OK (tests replace it).
    std::function<void(const QString&)> showMessage;

    void accept() override;

private:
    // The text in its unit as bytes; false when it is not a number or does not fit 64 bits.
    bool bytesOf(const QLineEdit* edit, const QComboBox* unit, uint64_t& bytes) const;

    uint64_t m_deviceSize;
    uint32_t m_sectorSize;
    QLabel* m_sizeLabel;
    QLineEdit* m_start;
    QComboBox* m_startUnit;
    QLineEdit* m_size;
    QComboBox* m_sizeUnit;
    QPushButton* m_ok;
    uint64_t m_startBytes = 0;
    uint64_t m_sizeBytes = 0;
};

}  // namespace quendra::app
