#pragma once
// "十六进制查看": one loaded file shown by the hex control, with its size. The dialog owns the
// bytes for as long as it is open.
#include <QDialog>

#include <cstdint>
#include <vector>

class QLineEdit;

namespace quendra::app {

class CHexEdit;

class CHexViewDlg final : public QDialog {
    Q_OBJECT
public:
    CHexViewDlg(std::vector<uint8_t> buffer, uint64_t length, QWidget* parent = nullptr);

    CHexEdit* hexEdit() const { return m_hex; }
    QLineEdit* sizeField() const { return m_size; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::vector<uint8_t> m_buffer;
    CHexEdit* m_hex;
    QLineEdit* m_size;
};

}  // namespace quendra::app
