#pragma once
// The main frame's side of the partition windows: a double-click on a partition of the device
// window opens its window, the list of opened partitions, and the filter settings panel in the
// properties pane, whose "确定" filters the active partition window.
#include <QObject>

#include <string>

#include "devices/DeviceRegistry.h"
#include <utility>
#include <vector>

class QTreeWidgetItem;

namespace quendra::app {

class CMainFrame;
class CPartitionHub;
class CQuendraLeftTreeCtrl;
class CSettingDlg;

class CPartitionWindows final : public QObject {
    Q_OBJECT
public:
    // Creates the frame's instance once (device-tree double-click, filter panel) and returns it.
    static CPartitionWindows* attach(CMainFrame& frame);
    static CPartitionWindows* of(CMainFrame& frame);
    static CPartitionHub* hubOf(CQuendraLeftTreeCtrl* tree);

    // A double-click on an item of the device tree; true when a window was opened.
    bool openPartition(QTreeWidgetItem* item);
    bool isOpen(DeviceId device, PartitionId partition) const;
    void addOpened(DeviceId device, PartitionId partition);
    void removeOpened(DeviceId device, PartitionId partition);
    size_t openedCount() const { return m_opened.size(); }
    const std::vector<std::pair<DeviceId, PartitionId>>& opened() const { return m_opened; }
    CSettingDlg* settingDlg() const { return m_settings; }

private:
    explicit CPartitionWindows(CMainFrame& frame);
    void applyFilter();

    CMainFrame& m_frame;
    CSettingDlg* m_settings = nullptr;
    std::vector<std::pair<DeviceId, PartitionId>> m_opened;
};

}  // namespace quendra::app
