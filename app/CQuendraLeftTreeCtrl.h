#pragma once
// The left tree of a child window and the command hub of that window: it resolves the
// selection, guards on g_bBusy, shows the progress window and runs one worker thread that
// calls an engine; records and tree rebuilds reach the UI thread while the worker waits.
#include <QStringList>

#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <thread>

#include "app/CGuiTarget.h"
#include "app/CQuendraCtrlCtrl.h"
#include "app/ScanInfoDialogs.h"
#include "core/Job.h"
#include "devices/DeviceRegistry.h"
#include "fs/AnalysisContext.h"
#include "fs/Save.h"
#include "fs/FileTypes.h"

namespace quendra::app {

class CMainFrame;
class CMyProgressDlg;

// Item data of the device tree: the registry ids of an item's device and partition (0 on a
// device item). Items are found again by these, never by their texts.
inline constexpr int kDeviceIdRole = Qt::UserRole + 10;
inline constexpr int kPartitionIdRole = Qt::UserRole + 11;

// "打开镜像文件": raw images of every usual extension first, then vmdk, then anything.
inline constexpr const char* kOpenImageFilter =
    "Raw Images (*.img *.raw *.dd *.bin *.iso *.dsk);;Vmdk Files (*.vmdk);;All Files (*)";
class CQuendraRightView;
enum class WindowKind;

// One engine job as the window's worker runs it, with what the window does around it.
struct WorkerJob {
    QString progressTitle;        // empty: no progress window
    std::unique_ptr<Job> job;     // its records and its engine sequence
    bool rebuildTree = false;     // device tree rebuilt after the job
    std::function<void()> afterRun;  // on the worker after the records (the viewers open from here)
    std::shared_ptr<void> keepAlive; // what the job refers to (its analysis), held until the worker ends
    ReportTarget* progress = nullptr;  // progress target without a progress window (the scan map)
    // On the worker after the run: the text of a summary box, empty for none. The box is shown
    // without waiting for it, after the worker has let go.
    std::function<QString(const JobResult&)> summary;
    QString summaryTitle;
};

// Summary texts of runs that ended with errors or were stopped; empty when the run succeeded.
QString ScanSummary(const JobResult& result);
QString SaveSummary(const JobResult& result, const SaveOutcome& outcome);

class CScanParaDlg;
class CCreateRegionDlg;
class CDeviceViewDlg;
class CFreeSpaceDlg;
class CCreateVmdkDlg;

class CQuendraLeftTreeCtrl final : public CQuendraCtrlCtrl {
    Q_OBJECT
public:
    CQuendraLeftTreeCtrl(CMainFrame& frame, WindowKind kind, QWidget* parent = nullptr);
    ~CQuendraLeftTreeCtrl() override;

signals:
    void rebuilt();

public:

    WindowKind kind() const { return m_kind; }
    void setRightView(CQuendraRightView* view) { m_right = view; }

    // Device tree; rebuilt() follows, for the windows of partitions that may be gone.
    void rebuildDeviceTree();
    // Resolves the selected item to m_device / m_partition through the registry ids of its
    // data; false when nothing is selected.
    bool resolveSelection();
    DeviceRecord* currentDevice() const { return m_device; }
    PartitionRecord* currentPartition() const { return m_partition; }
    DeviceId currentDeviceId() const { return m_deviceId; }
    PartitionId currentPartitionId() const { return m_partitionId; }
    // The device item of a registered device (null when it is not shown).
    CQuendraCtrlItem* itemOfDevice(DeviceId id) const;
    // The device-tree context menu for the selected item, with its enabling rules applied.
    std::unique_ptr<QMenu> buildDeviceMenu();

    // Hub: true (and one warning line) when a worker runs.
    bool busyGuard();
    // Starts a worker for job; false when refused by the guard.
    bool startWorker(WorkerJob job);
    // Waits for a finished worker thread (UI thread; returns at once when none ran).
    void joinWorker();
    // A worker of this tree has not been joined yet (it may still run).
    bool hasWorker() const { return m_worker.joinable(); }
    CMyProgressDlg* progressDialog();
    AnalysisContext& context() { return *m_context; }

    // Command handlers.
    void onOpenImage();
    void openImagePaths(const QStringList& paths);
    void onRefresh();
    void onDeleteItem();
    void onDeleteScanInfo();
    void onPartitionScan();
    void onQuickScan();
    void onCarving();
    void onFreeSpace();
    void onCreateBackup();
    void onCreateRegion();
    void onSaveScanInfo();
    void onOpenScanInfo();
    void onHexView();
    void onAddToRaid();
    void onCommand(int id);

    // Replaces the open-image dialog (tests).
    std::function<QStringList()> pickImages;
    // Runs the scan parameter dialog (tests fill and accept it); default: modal.
    std::function<bool(CScanParaDlg&)> runScanParaDlg;
    // Stands in for the file-type dialog in tests; nothing = cancelled.
    std::function<std::optional<FileTypeSelection>()> pickFileTypes;
    // Run the region dialog and the device hex view (tests fill and close them); default: modal.
    std::function<bool(CCreateRegionDlg&)> runRegionDlg;
    std::function<void(CDeviceViewDlg&)> runDeviceViewDlg;
    // Replaces the file dialogs of saving and opening scan information (tests); empty: cancelled.
    std::function<QString(ScanInfoDialogKind)> pickScanInfoPath;
    // Run the free-space and backup dialogs (tests fill and accept them); default: modal.
    std::function<bool(CFreeSpaceDlg&)> runFreeSpaceDlg;
    std::function<bool(CCreateVmdkDlg&)> runCreateVmdkDlg;

    // A short box over the window saying how a run ended (not modal: the log stays usable).
    void showSummary(const QString& title, const QString& text);
    // A scan information file named at start-up: opened on the device its partitions name
    // (that image opened first when it is not), or a warning saying what to do.
    void openScanInfoFile(const QString& path);
    void startOpenScanInfo(DeviceId id, const QString& path);

private:
    void runWorker(WorkerJob job);
    void onSelectionChanged();
    void showDeviceMenu(const QPoint& pos);
    // Shows a refusal of the write guard (message box and error record); false when there is none.
    bool refuseWrite(const QString& title, const std::string& refusal);
    // Whether a scan-information file may be written at path: refused onto what device reads,
    // asked about in a file system of its disk (allowSameDevice then says the answer).
    bool allowScanInfoAt(const QString& title, const DeviceRecord& device, const std::string& path,
                         bool& allowSameDevice);
    void warn(const char* text);
    bool pathOpened(const QString& path) const;
    bool deviceItemSelected() const;
    // Guard, then a resolved device (warning "Please select correct device" when it is unknown;
    // nothing when nothing is selected).
    bool guardedDevice();
    // Guard, then a device item (no parent) whose device is known; the warning when the item is
    // missing or a partition.
    bool guardedDeviceItem();

    CMainFrame& m_frame;
    WindowKind m_kind;
    CQuendraRightView* m_right = nullptr;
    DeviceRecord* m_device = nullptr;
    PartitionRecord* m_partition = nullptr;
    DeviceId m_deviceId = 0;
    PartitionId m_partitionId = 0;
    // Shared with the worker, which may outlive the widget at exit.
    std::shared_ptr<AnalysisContext> m_context = std::make_shared<AnalysisContext>();
    CMyProgressDlg* m_progress = nullptr;
    std::unique_ptr<CProgressTarget> m_progressTarget;
    std::thread m_worker;
};

}  // namespace quendra::app
