#pragma once
// The operations of one partition window, on top of its tree control's worker: analysis and
// reload, the directory tree and the file list, filtering, saving with progress, statistics,
// checks, and loading one file for the hex viewer or the preview.
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "fs/EntryRef.h"
#include "fs/Filter.h"
#include "fs/Save.h"

class QTreeWidgetItem;

namespace quendra::app {

class CMainFrame;
class CPartitionWindows;
class CQuendraCtrlCtrl;
class CQuendraLeftTreeCtrl;
class CQuendraRightListCtrl;
class CSaveFileProgessDlg;

class CPartitionHub final : public QObject {
    Q_OBJECT
public:
    // Lives as a child of the window's tree; the window's partition stays in the opened list
    // until then.
    CPartitionHub(CMainFrame& frame, CPartitionWindows& windows, CQuendraLeftTreeCtrl* tree,
                  CQuendraRightListCtrl* list, std::string deviceName, std::string partitionName);
    ~CPartitionHub() override;

    const std::string& deviceName() const { return m_deviceName; }
    const std::string& partitionName() const { return m_partitionName; }
    uint32_t generation() const { return m_generation; }
    uint8_t optionByte() const { return m_optionByte; }
    const FilterSettings& settings() const { return m_settings; }

    // The root item and the analysis: what the new window does first.
    void begin();
    void startAnalysis();
    void reload();
    void filter(const FilterSettings& settings);
    void save(bool fromList, bool checked);
    void statistics(bool fromList, bool checked);
    void setAllChecks(bool checked);
    void view(bool preview);
    // The partition-window commands of the menus, the toolbar and both context menus.
    bool onCommand(int id);

    // The entry an item stands for (its hidden handle column); null for the root or a stale item.
    EntryRef entryOfTreeItem(QTreeWidgetItem* item) const;
    EntryRef entryOfListItem(QTreeWidgetItem* item) const;
    CSaveFileProgessDlg* saveProgress();

private:
    bool resolve();
    FsKind kind() const;
    QTreeWidgetItem* root() const;
    void insertRoot();
    void fillDirectoryTree();
    void insertSubDirectories(QTreeWidgetItem* item);
    void refreshFileList();
    void openListFolder(QTreeWidgetItem* item);
    void showTreeMenu(const QPoint& pos);
    void showListMenu(const QPoint& pos);
    bool eventFilter(QObject* watched, QEvent* event) override;

    struct Taken {
        EntryRef entry;
        QTreeWidgetItem* item;
    };
    std::vector<Taken> collect(bool fromList, bool checked) const;
    void collectChecked(QTreeWidgetItem* first, std::vector<Taken>& out) const;

    CMainFrame& m_frame;
    CPartitionWindows& m_windows;
    CQuendraLeftTreeCtrl* m_tree;
    CQuendraRightListCtrl* m_list;
    std::string m_deviceName;
    std::string m_partitionName;
    DeviceRecord* m_device = nullptr;
    PartitionRecord* m_partition = nullptr;
    uint8_t m_optionByte = 0xFF;
    uint32_t m_generation = 0;
    FilterSettings m_settings;
    std::string m_savePath;
    uint8_t m_saveMode = 0;
    uint8_t m_listSaveMode = 0;
    uint64_t m_listEpoch = 0;  // grows whenever the file list is refilled
    CSaveFileProgessDlg* m_saveProgress = nullptr;
};

}  // namespace quendra::app
