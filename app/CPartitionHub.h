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
#include "devices/DeviceRegistry.h"

#include <memory>
#include <unordered_map>

class QTimer;
class QTreeWidgetItem;
class QVariant;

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
                  CQuendraRightListCtrl* list, DeviceId device, PartitionId partition);
    ~CPartitionHub() override;

    DeviceId deviceId() const { return m_deviceId; }
    PartitionId partitionId() const { return m_partitionId; }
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

    // The entry an item stands for (its handle in the item's data); null for the root or a stale item.
    EntryRef entryOfTreeItem(QTreeWidgetItem* item) const;
    EntryRef entryOfListItem(QTreeWidgetItem* item) const;
    CSaveFileProgessDlg* saveProgress();
    // True while the file list of a large folder is still being filled from the event loop.
    bool fillingList() const { return m_listEpoch == m_fill.epoch && m_fill.next < m_fill.rows.size(); }

private:
    bool resolve();
    bool resolveOrTell();
    AnalysisContext& analysis() { return *m_analysis; }
    // Entries are shown by handle: an index into the entries of the current fill.
    uint64_t handleOf(const EntryRef& ref);
    EntryRef entryOfHandle(const QVariant& handle) const;
    FsKind kind() const;
    QTreeWidgetItem* root() const;
    void insertRoot();
    void fillDirectoryTree();
    void insertSubDirectories(QTreeWidgetItem* item);
    void refreshFileList();
    void clearFileList();
    // The list of a large folder joins the view in slices between events; a new selection (a
    // new epoch) drops the rest. Operations on the list's rows finish the fill first.
    void fillListSlice();
    void finishListFill();
    QTreeWidgetItem* makeListRow(const EntryRef& ref);
    void releaseList();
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
    DeviceId m_deviceId;
    PartitionId m_partitionId;
    std::string m_partitionName;  // the root item's text
    std::shared_ptr<AnalysisContext> m_analysis;  // owned by the registry, shared with the worker
    std::vector<EntryRef> m_handles;  // entries shown since the last analysis
    std::unordered_map<const void*, uint64_t> m_handleOf;
    DeviceRecord* m_device = nullptr;
    PartitionRecord* m_partition = nullptr;
    uint8_t m_optionByte = 0xFF;
    uint32_t m_generation = 0;
    FilterSettings m_settings;
    std::string m_savePath;
    bool m_keepPartial = false;  // the save dialog's choice, kept for the next save
    uint8_t m_saveMode = 0;
    uint8_t m_listSaveMode = 0;
    uint64_t m_listEpoch = 0;  // grows whenever the file list is refilled
    struct ListFill {
        std::vector<EntryRef> rows;  // in list order
        size_t next = 0;
        uint64_t epoch = 0;
    };
    ListFill m_fill;
    QTimer* m_fillTimer = nullptr;
    QPointer<CQuendraRightListCtrl> m_listAlive;  // the list may go before this hub
    CSaveFileProgessDlg* m_saveProgress = nullptr;
};

}  // namespace quendra::app
