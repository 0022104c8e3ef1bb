#pragma once
// The main frame's side of the partition windows: a double-click on a partition of the device
// window opens its window, the list of opened partitions, and the filter settings panel in the
// properties pane, whose "确定" filters the active partition window.
#include <QObject>

#include <string>

#include "devices/DeviceRegistry.h"
#include <utility>
#include <vector>

class QMdiSubWindow;
class QString;
class QTreeWidgetItem;

namespace quendra::app {

class CMainFrame;
class CPartitionHub;
class CQuendraLeftTreeCtrl;
class CSettingDlg;

// "Partition2 — disk.img": a partition named with its device.
QString PartitionTitle(const std::string& partition, const std::string& device);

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
    // The window of an opened partition; null when it has none.
    QMdiSubWindow* windowOf(DeviceId device, PartitionId partition) const;
    // Closes the windows of partitions no longer in the device list, each with a log line
    // (one whose own worker still runs is left, and says why when used).
    void closeStale();
    // Tab labels: the partition's name, with its device's when another device has a partition
    // of the same name.
    void retitle();

private:
    explicit CPartitionWindows(CMainFrame& frame);
    void applyFilter();

    CMainFrame& m_frame;
    CSettingDlg* m_settings = nullptr;
    std::vector<std::pair<DeviceId, PartitionId>> m_opened;
};

}  // namespace quendra::app
