#pragma once
// Right pane of a child window: in the device window a tab control with the property list
// ("属性") and the scan tab ("扫描"); in a partition window the file list.
#include <QWidget>

class QTabWidget;

namespace quendra {
struct DeviceRecord;
struct PartitionRecord;
}  // namespace quendra

namespace quendra::app {

class CQuendraCtrlCtrl;
class CQuendraRightListCtrl;
class CScanDlg;
enum class WindowKind;

class CQuendraRightView final : public QWidget {
    Q_OBJECT
public:
    CQuendraRightView(WindowKind kind, QWidget* parent = nullptr);

    // Property rows for nothing selected, a device or a partition (device window only).
    void showProperties(const DeviceRecord* device, const PartitionRecord* partition);
    CQuendraCtrlCtrl* propertyList() const { return m_properties; }
    QTabWidget* tabs() const { return m_tabs; }
    CQuendraRightListCtrl* fileList() const { return m_fileList; }
    CScanDlg* scanDialog() const { return m_scan; }  // the "扫描" tab (device window only)
    QSize sizeHint() const override { return {500, 400}; }

private:
    QTabWidget* m_tabs = nullptr;
    CQuendraCtrlCtrl* m_properties = nullptr;
    CQuendraRightListCtrl* m_fileList = nullptr;
    CScanDlg* m_scan = nullptr;
};

}  // namespace quendra::app
