#pragma once
// "逻辑管理": a logical volume joined from byte ranges of devices of the list, entered piece by
// piece; "开始分析" builds it (the engine's AddLogicalVolume, as the command line's --volume).
#include <QDialog>

#include <cstdint>

#include "devices/DeviceRegistry.h"

class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace quendra::app {

class CMainFrame;
class CQuendraCtrlCtrl;

class CLgDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CLgDlg(CMainFrame& frame, QWidget* parent = nullptr);

    CQuendraCtrlCtrl* deviceList() const { return m_devices; }
    QLineEdit* startEdit() const { return m_start; }
    QLineEdit* sizeEdit() const { return m_size; }
    QTreeWidget* pieceList() const { return m_pieces; }
    QPushButton* addButton() const { return m_add; }
    QPushButton* createButton() const { return m_create; }
    QPushButton* closeButton() const { return m_close; }
    // The volume "开始分析" registered (0 before).
    DeviceId created() const { return m_created; }

    // ">": the selected device with the two fields as the next piece.
    void addPiece();
    // "开始分析": the volume of the pieces; the dialog ends with OK when it is registered.
    void createVolume();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void log(uint8_t level, const char* text);

    CMainFrame& m_frame;
    CQuendraCtrlCtrl* m_devices;
    QLineEdit* m_start;
    QLineEdit* m_size;
    QPushButton* m_add;
    QTreeWidget* m_pieces;
    QPushButton* m_create;
    QPushButton* m_close;
    DeviceId m_created = 0;
};

}  // namespace quendra::app
