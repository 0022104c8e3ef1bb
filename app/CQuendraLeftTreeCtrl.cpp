/*
 * Runs the tree of devices and partitions and the commands started from it; for the other window
 * kind it only sets up a checkable tree with hidden data columns. Rows hold ids, and a command
 * turns the selected row's ids back into m_device and m_partition, checks that no worker is busy,
 * asks what it needs and passes a WorkerJob to startWorker. One job runs at a time on m_worker,
 * with g_bBusy as the shared flag. The worker sends tree rebuilds and new partition lists back to
 * the UI thread through RunOnUi. m_partition points into a device's list, so code that changes the
 * list clears the pointer or finds it again.
 */
#include "app/CQuendraLeftTreeCtrl.h"

#include "app/CCreateRegionDlg.h"
#include "app/CDeviceViewDlg.h"
#include "app/CCreateVmdkDlg.h"
#include "app/CFileTypeDlg.h"
#include "app/CFreeSpaceDlg.h"
#include "scan/CarveJob.h"

#include <QContextMenuEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QFileInfo>
#include <QMenu>
#include <QTabWidget>

#include <filesystem>
#include <system_error>

#include "app/CChildFrame.h"
#include "app/CMainFrame.h"
#include "app/CMyProgressDlg.h"
#include "app/COutputWnd.h"
#include "app/CPartitionHub.h"
#include "app/CPartitionWindows.h"
#include "app/CPropertiesWnd.h"
#include "app/CQuendraRightView.h"
#include "app/CRaidFormDlg.h"
#include "app/CScanDlg.h"
#include "app/CScanParaDlg.h"
#include "app/CommandIds.h"
#include "app/QuendraIcons.h"
#include "app/UiThread.h"
#include "app/WriteRefusal.h"
#include "devices/Backup.h"
#include "devices/Device.h"
#include "fs/FreeSpace.h"
#include "platform/File.h"
#include "devices/Discovery.h"
#include "devices/LvmVolumes.h"
#include "devices/DeviceOperations.h"
#include "devices/Region.h"
#include "scan/PartitionScanJob.h"
#include "scan/ScanInfoFile.h"
#include "scan/ScanInfoJob.h"
#include "fs/SectorTests.h"
#include "scan/QuickScanJob.h"

namespace quendra::app {

namespace {

const char kBusy[] = "The other threads is working,please wait...";
const char kSelectDevice[] = "Please select correct device";
const char kSelectPartition[] = "Please select correct partition ";
const char kWrongFileSystem[] = "The file system is not correct";

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// The kind decides the columns, the check boxes and the context menu. The selection signal is
// connected for both kinds, and onSelectionChanged returns at once for a tree that does not show
// devices.
CQuendraLeftTreeCtrl::CQuendraLeftTreeCtrl(CMainFrame& frame, WindowKind kind, QWidget* parent)
    : CQuendraCtrlCtrl(parent), m_frame(frame), m_kind(kind) {
    setObjectName(kind == WindowKind::Device ? QStringLiteral("DeviceTree") : QStringLiteral("DirectoryTree"));
    m_context->log = frame.logTarget();
    if (kind == WindowKind::Device) {
        // The five shares add up to 1 (1/3 + 4 × 1/6): a view 900 pixels wide gives 300 to the
        // first column and 150 to each of the others. A changed share needs the others adjusted.
        setColumns({{QStringLiteral("设备/硬盘"), 1.0 / 3, true, 200},
                    {QStringLiteral("标签"), 1.0 / 6, true, 100},
                    {QStringLiteral("文件系统"), 1.0 / 6, true, 100},
                    {QStringLiteral("开始"), 1.0 / 6, true, 100},
                    {QStringLiteral("大小"), 1.0 / 6, true, 100}});
        setContextMenuPolicy(Qt::CustomContextMenu);
        connect(this, &QWidget::customContextMenuRequested, this, &CQuendraLeftTreeCtrl::showDeviceMenu);
        // Image paths are long; their file name at the end matters most.
        setTextElideMode(Qt::ElideMiddle);
    } else {
        setCheckBoxes(true);
        // A share of 0 hides a column, so the two data columns take no room and the first one gets
        // the full width.
        setColumns({{QStringLiteral("目录结构"), 1.0, false, 200},
                    {QStringLiteral("find"), 0, false, 0},
                    {QStringLiteral("label"), 0, false, 0}});
    }
    connect(this, &QTreeWidget::itemSelectionChanged, this, &CQuendraLeftTreeCtrl::onSelectionChanged);
}

// Destroying a std::thread that is still joinable ends the program through std::terminate, so both
// branches leave m_worker without a thread.
CQuendraLeftTreeCtrl::~CQuendraLeftTreeCtrl() {
    // A worker still running at exit ends with the process; one that has finished is joined.
    if (m_worker.joinable()) {
        if (g_bBusy.load() == 0) m_worker.join();
        else m_worker.detach();
    }
}

// ---- device tree -------------------------------------------------------------------------

void CQuendraLeftTreeCtrl::rebuildDeviceTree() {
    // The members describe a row that deleteAllItems is about to remove, so they are reset
    // together with the tree.
    m_device = nullptr;
    m_partition = nullptr;
    m_deviceId = 0;
    m_partitionId = 0;
    deleteAllItems();
    DeviceRegistry& registry = m_frame.devices();
    registry.assignIds();  // partitions a scan added since the last rebuild
    const QColor deviceColour(0, 0, 60), foundColour(0, 200, 0);
    for (size_t i = 0; i < registry.size(); ++i) {
        const DeviceRecord& d = registry[i];
        DeviceId id = registry.idAt(i);
        CQuendraCtrlItem* item = insertItem(nullptr,
                                            {Q(d.displayName), Q(d.serial), Q(d.path), QStringLiteral("0"),
                                             Q(FormatSize(int64_t(d.size)))},
                                            Insert::Append, kImageDevice, deviceColour);
        // A row stores ids and not record pointers, since a partition list may be replaced or
        // reallocated while the row stays. resolveSelection looks the ids up again. Partition id 0
        // marks a device row.
        item->setData(0, kDeviceIdRole, id);
        item->setData(0, kPartitionIdRole, 0u);
        item->setToolTip(0, Q(d.displayName));
        item->setToolTip(2, Q(d.path));
        for (const PartitionRecord& p : d.partitions) {
            QStringList texts{Q(p.name), Q(p.label), Q(p.fileSystem), Q(FormatSize(int64_t(p.start))),
                              Q(FormatSize(int64_t(p.size)))};
            CQuendraCtrlItem* child = nullptr;
            // The origin decides both place and colour. Table entries and scanned copies are
            // sorted by name, quick scan and carving results keep their list order at the end, and
            // everything but table entries is shown in green.
            switch (p.originCode) {
            case uint8_t(OriginCode::PartitionTable): child = insertItem(item, texts, Insert::Sorted); break;
            case uint8_t(OriginCode::ScannedCopy): child = insertItem(item, texts, Insert::Sorted, -1, foundColour); break;
            case uint8_t(OriginCode::QuickScan):
            case uint8_t(OriginCode::Carving): child = insertItem(item, texts, Insert::Append, -1, foundColour); break;
            default: break;  // records of other origins are not shown
            }
            // child is still null for an origin without a row, so there is nothing to label.
            if (child) {
                child->setData(0, kDeviceIdRole, id);
                child->setData(0, kPartitionIdRole, IdOf(p));
                // Which device it is on, when two devices both have a "Partition2".
                child->setToolTip(0, PartitionTitle(p.name, d.displayName));
            }
        }
        item->setExpanded(true);
    }
    // No row of the new tree is selected yet, so the properties of the old selection must go.
    if (m_right) m_right->showProperties(nullptr, nullptr);
    // Sent last, so that a receiver finds the finished tree.
    emit rebuilt();
}

// Only top-level rows are searched, as partition rows carry their device's id too. Returns null
// when no row has the id.
CQuendraCtrlItem* CQuendraLeftTreeCtrl::itemOfDevice(DeviceId id) const {
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->data(0, kDeviceIdRole).toUInt() == id) return topLevelItem(i);
    return nullptr;
}

bool CQuendraLeftTreeCtrl::pathOpened(const QString& path) const {
    // An image is named by its path, so a second opening of one file shows as a known name.
    std::string wanted = path.toStdString();
    // The comparison is exact, so the caller must pass the absolute spelling that openImagePaths
    // uses for opening.
    for (const DeviceRecord& d : m_frame.devices())
        if (d.displayName == wanted) return true;
    return false;
}

// Returns true when a row is selected, even if its ids no longer lead to a record, so callers must
// test m_device and m_partition as well. A device row leaves m_partition null and m_partitionId 0;
// a partition row fills all four members.
bool CQuendraLeftTreeCtrl::resolveSelection() {
    m_device = nullptr;
    m_partition = nullptr;
    m_deviceId = 0;
    m_partitionId = 0;
    CQuendraCtrlItem* item = selectedItem();
    if (!item) return false;
    DeviceRegistry& registry = m_frame.devices();
    m_deviceId = item->data(0, kDeviceIdRole).toUInt();
    m_device = registry.device(m_deviceId);
    if (!m_device) m_deviceId = 0;
    if (m_device && item->parent()) {
        m_partitionId = item->data(0, kPartitionIdRole).toUInt();
        m_partition = registry.partition(m_deviceId, m_partitionId);
        if (!m_partition) m_partitionId = 0;
    }
    return true;
}

bool CQuendraLeftTreeCtrl::deviceItemSelected() const {
    CQuendraCtrlItem* item = selectedItem();
    return item && !item->parent();
}

// Besides filling the property pane, this keeps m_device and m_partition in step with the
// selection. A row whose device record is gone empties the pane.
void CQuendraLeftTreeCtrl::onSelectionChanged() {
    if (m_kind != WindowKind::Device || !m_right) return;
    if (!resolveSelection() || !m_device) {
        m_right->showProperties(nullptr, nullptr);
        return;
    }
    m_right->showProperties(m_device, m_partition);
}

// Adds every entry first and then disables those that do not fit the selected row. The map from
// command id to action lets the rules below name commands, and the id stored in each action is
// what showDeviceMenu passes to onCommand.
std::unique_ptr<QMenu> CQuendraLeftTreeCtrl::buildDeviceMenu() {
    auto menu = std::make_unique<QMenu>(QStringLiteral("Device"), this);
    std::map<int, QAction*> items;
    auto add = [&](const char* text, int id, bool separatorAfter = false) {
        QAction* a = menu->addAction(QString::fromUtf8(text));
        a->setData(id);
        items[id] = a;
        if (separatorAfter) menu->addSeparator();
    };
    add("扫描分区", ID_CTX_QUICK_SCAN);
    add("扫描文件", ID_CTX_SCAN_FILES, true);
    add("创建区域", ID_CTX_CREATE_REGION);
    add("创建镜像", ID_CTX_CREATE_BACKUP);
    add("文件类型提取", ID_CTX_FILE_TYPE, true);
    add("打开扫描信息", ID_CTX_OPEN_SCAN_INFO);
    add("保存扫描信息", ID_CTX_SAVE_SCAN_INFO, true);
    add("删除扫描信息", ID_CTX_DELETE_SCAN_INFO);
    add("删除 区域/镜像/RAID", ID_CTX_DELETE_ITEM, true);
    add("增加到RAID", ID_CTX_ADD_TO_RAID, true);
    add("Hex查看", ID_CTX_HEX_VIEW);
    add("刷新", ID_CTX_REFRESH);

    CQuendraCtrlItem* item = selectedItem();
    if (!item) return menu;
    auto disable = [&](int id) { items[id]->setEnabled(false); };
    // Commands that work on a whole device are off for a partition row. Deleting is switched on
    // again for a region, which can be removed on its own.
    if (item->parent()) {
        for (int id : {ID_CTX_ADD_TO_RAID, ID_CTX_DELETE_ITEM, ID_CTX_CREATE_REGION, ID_CTX_DELETE_SCAN_INFO,
                       ID_CTX_REFRESH, ID_CTX_SAVE_SCAN_INFO, ID_CTX_OPEN_SCAN_INFO})
            disable(id);
        const PartitionRecord* p = m_frame.devices().partition(item->data(0, kDeviceIdRole).toUInt(),
                                                               item->data(0, kPartitionIdRole).toUInt());
        if (p && IsRegion(*p)) items[ID_CTX_DELETE_ITEM]->setEnabled(true);
    } else {
        const DeviceRecord* d = m_frame.devices().device(item->data(0, kDeviceIdRole).toUInt());
        bool raid = d && d->kind == DeviceKind::VirtualRaid;
        bool image = d && d->kind == DeviceKind::ImageFile;
        bool volume = d && d->kind == DeviceKind::LogicalVolume;
        // Only images, RAIDs and logical volumes can be taken off the list; a device of another
        // kind stays.
        if (!image && !raid && !volume) disable(ID_CTX_DELETE_ITEM);
        if (raid) disable(ID_CTX_ADD_TO_RAID);
        // One partition with a non-zero origin code is enough to keep saving and deleting of scan
        // information enabled.
        bool scanResults = false;
        if (d)
            for (const PartitionRecord& p : d->partitions)
                if (p.originCode != 0) scanResults = true;
        if (!scanResults) {
            disable(ID_CTX_DELETE_SCAN_INFO);
            disable(ID_CTX_SAVE_SCAN_INFO);
        }
        // The file scan works on one partition, so a device row never offers it.
        disable(ID_CTX_SCAN_FILES);
    }
    return menu;
}

// Opens only over a row. exec() blocks until the menu closes and returns null when nothing was
// chosen.
void CQuendraLeftTreeCtrl::showDeviceMenu(const QPoint& pos) {
    if (!itemAt(pos)) return;
    auto menu = buildDeviceMenu();
    QAction* chosen = menu->exec(viewport()->mapToGlobal(pos));
    if (chosen) onCommand(chosen->data().toInt());
}

// ---- hub ---------------------------------------------------------------------------------

bool CQuendraLeftTreeCtrl::refuseWrite(const QString& title, const std::string& refusal) {
    // An empty text means the write may go ahead. Otherwise the text is logged and shown, and true
    // tells the caller to stop.
    if (refusal.empty()) return false;
    m_frame.log(3, QStringLiteral("error"), QString::fromStdString(refusal));
    ShowWriteRefusal(this, title, QString::fromStdString(refusal));
    return true;
}

// Returns whether the file may be written. A refusal only because of the same device becomes a
// question, and the answer is both returned and left in allowSameDevice for the job. On the other
// path allowSameDevice keeps the caller's value, and the result relies on the refusal text being
// empty for an accepted path.
bool CQuendraLeftTreeCtrl::allowScanInfoAt(const QString& title, const DeviceRecord& device, const std::string& path,
                                           bool& allowSameDevice) {
    const WriteVerdict v = WriteGuard(device).check(path);
    if (v.refused() && v.sameDeviceOnly()) {
        // A small file, but on the device being recovered: the operator decides.
        allowSameDevice = AskWriteAnyway(this, title, QString::fromStdString(ScanInfoRefusalText(device, v)));
        return allowSameDevice;
    }
    return !refuseWrite(title, ScanInfoRefusalText(device, v));
}

void CQuendraLeftTreeCtrl::warn(const char* text) {
    m_frame.log(2, QStringLiteral("warning"), QString::fromUtf8(text));
}

// Returns true when the caller must give up. g_bBusy is tested here and set in startWorker, both
// on the UI thread, so two commands cannot both pass and start a worker.
bool CQuendraLeftTreeCtrl::busyGuard() {
    if (g_bBusy.load() == 0) return false;
    warn(kBusy);
    return true;
}

// Dialog and progress target are made together at first use and kept for later jobs, so
// m_progressTarget is valid once this has returned.
CMyProgressDlg* CQuendraLeftTreeCtrl::progressDialog() {
    if (!m_progress) {
        m_progress = new CMyProgressDlg(this);
        m_progressTarget = std::make_unique<CProgressTarget>(m_progress, m_frame.logTarget());
    }
    return m_progress;
}

// Joins only when g_bBusy reads 0. Waiting for a running job here would block the UI thread, while
// the worker may itself be waiting in RunOnUi for that thread.
void CQuendraLeftTreeCtrl::joinWorker() {
    if (m_worker.joinable() && g_bBusy.load() == 0) m_worker.join();
}

// Returns false when no worker was started; the job and all it owns are then dropped. Call it on
// the UI thread, after the members hold what the context should receive.
bool CQuendraLeftTreeCtrl::startWorker(WorkerJob job) {
    if (busyGuard()) return false;
    // Assigning to a std::thread that is still joinable calls std::terminate, so the finished
    // thread must be joined before m_worker is reused, and the test below turns the job away if
    // that did not happen.
    joinWorker();
    if (m_worker.joinable()) {  // a worker that has not let go of its thread yet
        warn(kBusy);
        return false;
    }
    m_context->log = m_frame.logTarget();
    // The context takes the members as they are now. Commands that clear m_partition beforehand
    // hand over a null partition; onPartitionScan finds its partition again first and clears the
    // member only after the start.
    m_context->device = m_device;
    m_context->partition = m_partition;
    m_context->progress = nullptr;
    // A title selects the shared progress dialog, even if the job also brings its own target. With
    // neither, progress stays null.
    if (!job.progressTitle.isEmpty()) {
        progressDialog()->showProgress(job.progressTitle);
        m_context->progress = m_progressTarget.get();
    } else if (job.progress) {
        // A stop request left over from an earlier run would otherwise end the new job at its
        // first check.
        g_bCancel.store(0);
        m_context->progress = job.progress;
    }
    // The guard's test and this setting are one step on the UI thread.
    g_bBusy.store(1);
    try {
        // The worker holds the context too: at exit it may outlive this widget.
        if (!job.keepAlive) job.keepAlive = m_context;
        m_worker = std::thread(&CQuendraLeftTreeCtrl::runWorker, this, std::move(job));
    } catch (const std::system_error& e) {
        // No thread was created, so runWorker will never end the busy state or close the dialog.
        // With the flag left at 1, busyGuard would turn away the commands that follow.
        g_bBusy.store(0);
        if (m_progress) m_progress->closeRequest();
        m_frame.log(3, QStringLiteral("error"), QStringLiteral("Start worker failed: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
    return true;
}

// Runs on the worker thread. The order matters: the job ends, its follow-up runs, the tree shows
// the result, the dialog closes, and only then may a summary appear. job is held by value, so its
// callbacks and keepAlive last until the function returns.
void CQuendraLeftTreeCtrl::runWorker(WorkerJob job) {
    // Declared first and so destroyed after the other locals, when the rebuild and the close
    // request have been made.
    BusyScope busy;
    JobContext ctx;
    // Only the log and the progress target are copied; the job does not get the context's device
    // and partition pointers here.
    ctx.log = m_context->log;
    ctx.progress = m_context->progress;
    JobResult result;
    // Without a job the result keeps its defaults, and a summary function is still called with
    // them.
    if (job.job) result = RunJob(*job.job, ctx);
    if (job.afterRun) job.afterRun();
    if (job.rebuildTree) RunOnUi(this, [this] { rebuildDeviceTree(); });
    if (m_progress) {
        CMyProgressDlg* dialog = m_progress;
        RunOnUi(dialog, [dialog] { dialog->closeRequest(); });
    }
    if (job.summary)
        if (QString text = job.summary(result); !text.isEmpty()) {
            // The queued call runs after this function may have returned and job is gone, so it
            // needs its own copy of the title.
            QString title = job.summaryTitle;
            // Queued: the worker does not wait for the operator to read it.
            QMetaObject::invokeMethod(this, [this, title, text] { showSummary(title, text); }, Qt::QueuedConnection);
        }
}

// The box is shown without blocking and deletes itself when closed, so no pointer to it is kept.
void CQuendraLeftTreeCtrl::showSummary(const QString& title, const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, &m_frame);
    box->setObjectName(QStringLiteral("summaryBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

// An empty string means that all went well, and runWorker then shows no box. A cancelled scan with
// 2 errors gives the sentence about stopping, followed by a line with the number 2.
QString ScanSummary(const JobResult& result) {
    if (result.succeeded()) return {};
    QString text = result.cancelled ? QStringLiteral("扫描已停止，已找到的结果保留在设备树中。")
                                    : QStringLiteral("扫描已结束，但未能全部完成。");
    if (result.errors > 0) text += QStringLiteral("\n错误 %1 个，详见输出窗口的日志。").arg(result.errors);
    return text;
}

// Empty only when the job succeeded and no file failed or stayed incomplete; skipped files alone
// do not bring up the box. With 10 saved, 1 failed and 2 skipped, the counts line reads 10, 1 and
// 2.
QString SaveSummary(const JobResult& result, const SaveOutcome& outcome) {
    if (result.succeeded() && outcome.failed == 0 && outcome.incomplete.empty()) return {};
    QString text = result.cancelled ? QStringLiteral("保存已停止。") : QStringLiteral("保存已结束，但有错误。");
    text += QStringLiteral("\n已保存 %1 个文件，失败 %2 个，跳过 %3 个。")
                .arg(outcome.saved)
                .arg(outcome.failed)
                .arg(outcome.skipped);
    // Counts the incomplete files that still exist under a kept name. Of three incomplete files,
    // one with an empty keptAs, the text reports 3 and 2.
    size_t kept = 0;
    for (const SaveOutcome::Incomplete& i : outcome.incomplete) kept += i.keptAs.empty() ? 0 : 1;
    if (!outcome.incomplete.empty())
        text += QStringLiteral("\n未保存完整的文件 %1 个（保留为 .partial 的 %2 个）。").arg(outcome.incomplete.size()).arg(kept);
    if (result.errors > 0) text += QStringLiteral("\n错误 %1 个，详见输出窗口的日志。").arg(result.errors);
    return text;
}

// ---- commands ----------------------------------------------------------------------------

void CQuendraLeftTreeCtrl::onCommand(int id) {
    // The main menu and the context menu lead to the same handlers under different ids. A disabled
    // context entry therefore does not protect a handler, and each one has to check the selection
    // it needs.
    switch (id) {
    case ID_OPEN_IMAGE: onOpenImage(); break;
    case ID_CREATE_BACKUP:
    case ID_CTX_CREATE_BACKUP: onCreateBackup(); break;
    case ID_SCAN_FILES:
    case ID_CTX_SCAN_FILES: onPartitionScan(); break;
    case ID_SCAN_PARTITIONS:
    case ID_CTX_QUICK_SCAN: onQuickScan(); break;
    case ID_CREATE_REGION:
    case ID_CTX_CREATE_REGION: onCreateRegion(); break;
    case ID_FILE_TYPE:
    case ID_CTX_FILE_TYPE: onCarving(); break;
    case ID_FREE_SPACE: onFreeSpace(); break;
    case ID_SAVE_SCAN_INFO:
    case ID_CTX_SAVE_SCAN_INFO: onSaveScanInfo(); break;
    case ID_OPEN_SCAN_INFO:
    case ID_CTX_OPEN_SCAN_INFO: onOpenScanInfo(); break;
    case ID_CTX_DELETE_SCAN_INFO: onDeleteScanInfo(); break;
    case ID_CTX_DELETE_ITEM: onDeleteItem(); break;
    case ID_CTX_REFRESH: onRefresh(); break;
    case ID_CTX_HEX_VIEW: onHexView(); break;
    case ID_CTX_ADD_TO_RAID: onAddToRaid(); break;
    default:
        // Ids not handled here go to the hub of the partition window this control is in; without a
        // hub they are ignored.
        if (CPartitionHub* hub = CPartitionWindows::hubOf(this)) hub->onCommand(id);
        break;
    }
}

void CQuendraLeftTreeCtrl::onOpenImage() {
    if (busyGuard()) return;
    QStringList paths;
    // When pickImages is set, it supplies the paths in place of the dialog; an empty list ends the
    // command like a cancelled dialog. The other pick and run hooks in this class replace their
    // dialogs in the same way.
    if (pickImages) {
        paths = pickImages();
    } else {
        QFileDialog dialog(this, QString(), QString(), QString::fromUtf8(kOpenImageFilter));
        dialog.setFileMode(QFileDialog::ExistingFiles);
        if (dialog.exec() != QDialog::Accepted) return;
        paths = dialog.selectedFiles();
    }
    if (paths.isEmpty()) return;
    openImagePaths(paths);
}

void CQuendraLeftTreeCtrl::openImagePaths(const QStringList& paths) {
    // Tested again because the file dialog ran its own event loop after onOpenImage tested it, and
    // because openScanInfoFile calls this method too.
    if (busyGuard()) return;
    deleteAllItems();
    m_device = nullptr;
    m_partition = nullptr;
    for (const QString& chosen : paths) {
        // Absolute paths keep one file from being opened twice under two spellings.
        QString path = QFileInfo(chosen).absoluteFilePath();
        // Only this path is skipped, and the rest of the selection is still opened.
        if (pathOpened(path)) {
            warn("This file is already opened");
            continue;
        }
        DeviceList opened;
        if (!OpenImageFile(path.toStdString(), opened))
            m_frame.log(3, QStringLiteral("error"), QStringLiteral("Open: %1 failed").arg(path));
        // Added inside the loop, so that pathOpened also notices a file that appears twice in one
        // selection.
        m_frame.devices().addAll(std::move(opened));
    }
    // LVM physical volumes show their volume groups' logical volumes as devices of their own.
    lvm::RegisterLogicalVolumes(m_frame.devices(), m_frame.logTarget());
    rebuildDeviceTree();
}

void CQuendraLeftTreeCtrl::onRefresh() {
    // The device list may be growing on the worker (scans add partitions).
    if (busyGuard()) return;
    rebuildDeviceTree();
}

void CQuendraLeftTreeCtrl::onDeleteItem() {
    if (busyGuard()) return;
    CQuendraCtrlItem* item = selectedItem();
    if (!item) return;
    // The ids must be read now, since deleteItem destroys the row and the record is removed only
    // further down.
    DeviceId deviceId = item->data(0, kDeviceIdRole).toUInt();
    PartitionId partitionId = item->data(0, kPartitionIdRole).toUInt();
    bool partitionItem = item->parent() != nullptr;
    // A volume reads its members through their records: they stay while it exists.
    if (!partitionItem)
        if (const DeviceRecord* volume = VolumeUsing(m_frame.devices(), deviceId)) {
            m_frame.log(2, QStringLiteral("warning"),
                        QStringLiteral("%1 is a piece of %2: delete the volume first")
                            .arg(item->text(0), Q(volume->displayName)));
            return;
        }
    deleteItem(item);
    // Removing the row can move the selection and fill these members again through
    // onSelectionChanged, so they are cleared after deleteItem and before the records change.
    m_device = nullptr;
    m_partition = nullptr;
    if (!partitionItem)
        if (const DeviceRecord* d = m_frame.devices().device(deviceId); d && d->kind == DeviceKind::VirtualRaid)
            if (CRaidFormDlg* form = m_frame.propertiesWnd()->raidFormDlg()) form->deviceDeleted(d->displayName);
    // Partition id 0 removes the device itself. The RAID form was told before this, because the
    // name it needs comes from the record that goes away here.
    DeleteDeviceItem(m_frame.devices(), deviceId, partitionItem ? partitionId : 0);
    m_frame.analyses().prune();
    // The records may have moved, so the pointers and the property pane are set anew from the row
    // that is selected now.
    onSelectionChanged();
}

void CQuendraLeftTreeCtrl::onDeleteScanInfo() {
    if (!guardedDeviceItem()) return;
    // This changes the partition list, and the rebuild that follows resets m_partition and the
    // rows together.
    ClearScanResults(*m_device);
    rebuildDeviceTree();
}

void CQuendraLeftTreeCtrl::onPartitionScan() {
    if (busyGuard()) return;
    if (!resolveSelection()) return;
    if (deviceItemSelected()) {
        // Not a dead end: say what the command works on.
        m_frame.log(2, QStringLiteral("warning"),
                    QStringLiteral("扫描文件 scans one partition: select a partition under the device; a device whose "
                                   "partitions are lost gets them back with 扫描分区 first"));
        return;
    }
    // A partition row is selected, but its ids no longer lead to a record.
    if (!m_partition) {
        warn(kSelectDevice);
        return;
    }
    if (ScanFsOf(*m_partition) == FsKind::None) {
        warn(kWrongFileSystem);
        // A partition whose file system is not known may hold a lost one: the quick scan of its
        // range finds it.
        QMessageBox offer(QMessageBox::Question, QStringLiteral("扫描文件"),
                          QStringLiteral("The file system is not correct: %1 holds no Ext, ReiserFS or XFS file system "
                                         "that can be scanned. Search its range for lost file systems with 扫描分区?")
                              .arg(Q(m_partition->name)),
                          QMessageBox::NoButton, this);
        offer.setObjectName(QStringLiteral("wrongFileSystem"));
        QPushButton* quick = offer.addButton(QStringLiteral("扫描分区"), QMessageBox::AcceptRole);
        offer.addButton(QMessageBox::Cancel);
        offer.exec();
        // onQuickScan resolves the selection itself, and the same partition row is still selected,
        // so the search stays within its range.
        if (offer.clickedButton() == quick) onQuickScan();
        return;
    }
    CScanParaDlg dialog(*m_partition, this);
    const bool accepted = runScanParaDlg ? runScanParaDlg(dialog) : dialog.exec() == QDialog::Accepted;
    if (!accepted) return;
    ScanParameters parameters = dialog.parameters();
    // The destination matters only if scan information is to be saved. The operator's consent to
    // the same device is stored in the parameters and travels with them to the job.
    if ((parameters.flags & kScanSaveScanInfo) &&
        !allowScanInfoAt(QStringLiteral("扫描文件"), *m_device, parameters.savePath, parameters.allowSameDevice))
        return;
    // A rescan of the same partition replaces its earlier copy; the record is kept by value, as
    // removing the copy may move the list under m_partition.
    const PartitionRecord selected = *m_partition;
    DeviceRecord* device = m_device;
    RemoveEarlierScanCopy(*device, selected, parameters.flags);
    // The old pointer may now show a different record: if a copy at index 1 is removed, the
    // selected record moves from index 2 to 1, and the pointer to index 2 meets its successor. The
    // record is therefore looked up by value, and m_partition stays null if it is not found.
    m_partition = nullptr;
    for (auto& p : device->partitions)
        if (p == selected) m_partition = &p;

    // With a scan map the progress goes there. progressTitle stays empty in this command, so
    // startWorker uses the map's target and does not open the dialog.
    CScanDlg* map = m_right ? m_right->scanDialog() : nullptr;
    if (map) {
        map->setScan(device, selected);
        if (QTabWidget* tabs = m_right->tabs()) tabs->setCurrentWidget(map);
    }
    auto job = std::make_unique<PartitionScanJob>(*device, selected, parameters);
    // The job asks for the rebuild itself at this point, which is why rebuildTree is not set
    // below.
    job->onScanned = [this] { RunOnUi(this, [this] { rebuildDeviceTree(); }); };
    // The window reads the device's list while the worker scans: the list with the copies
    // replaces it on this thread. The selected record may not survive that.
    job->publish = [this, device](std::vector<PartitionRecord>&& list) {
        // list is captured by reference, so this depends on RunOnUi returning only after the
        // lambda has run. A queued call would find the list gone.
        RunOnUi(this, [&] { device->partitions = std::move(list); });
    };
    WorkerJob w;
    w.job = std::move(job);
    w.progress = map ? map->target(m_frame.logTarget()) : nullptr;
    w.summary = ScanSummary;
    w.summaryTitle = QStringLiteral("扫描文件");
    // Cleared only after a successful start: startWorker has to copy the pointer first, and after
    // a failed start no list has been replaced.
    if (startWorker(std::move(w))) m_partition = nullptr;
}

// Accepts device and partition rows; for a device row m_partition is null and the command covers
// the whole device. No selection ends it silently, while a row without a device record gives a
// warning.
bool CQuendraLeftTreeCtrl::guardedDevice() {
    if (busyGuard() || !resolveSelection()) return false;
    if (m_device) return true;
    warn(kSelectDevice);
    return false;
}

// Accepts device rows only. deviceItemSelected is also false without a selection, so that case
// gets the warning too.
bool CQuendraLeftTreeCtrl::guardedDeviceItem() {
    if (busyGuard()) return false;
    if (!deviceItemSelected()) {
        warn(kSelectDevice);
        return false;
    }
    resolveSelection();
    return m_device != nullptr;
}

void CQuendraLeftTreeCtrl::onQuickScan() {
    if (!guardedDevice()) return;
    WorkerJob w;
    w.progressTitle = QStringLiteral("Scan partition");
    w.rebuildTree = true;
    w.summary = ScanSummary;
    w.summaryTitle = QStringLiteral("扫描分区");
    auto job = std::make_unique<QuickScanJob>(*m_device, m_partition);
    // The window reads the device's list while the worker scans: the new list replaces it on
    // this thread. The selected record may not survive that.
    DeviceRecord* device = m_device;
    job->publish = [this, device](std::vector<PartitionRecord>&& list) {
        RunOnUi(this, [&] { device->partitions = std::move(list); });
    };
    w.job = std::move(job);
    m_partition = nullptr;
    startWorker(std::move(w));
}

void CQuendraLeftTreeCtrl::onCarving() {
    if (!guardedDevice()) return;
    FileTypeSelection selection;
    if (pickFileTypes) {
        auto picked = pickFileTypes();
        // An empty result means that the choice was cancelled, which differs from a selection that
        // was confirmed.
        if (!picked) return;
        selection = *picked;
    } else {
        CFileTypeDlg dialog(this);
        if (dialog.exec() != QDialog::Accepted) return;
        selection = dialog.selection();
    }
    auto job = std::make_unique<CarveJob>(*m_device, m_partition, selection);
    // The device tree shows the pseudo partition before the completion line is written.
    job->onCarved = [this] { RunOnUi(this, [this] { rebuildDeviceTree(); }); };
    // The job passes its list changes as a function, and this runs it on the UI thread, where the
    // panes read the same list.
    job->editPartitions = [this](const std::function<void()>& change) { RunOnUi(this, [&] { change(); }); };
    // The removal may drop or move the selected record.
    m_partition = nullptr;
    WorkerJob w;
    w.progressTitle = QStringLiteral("Scan File Type");
    w.summary = ScanSummary;
    w.summaryTitle = QStringLiteral("文件类型提取");
    w.job = std::move(job);
    startWorker(std::move(w));
}

void CQuendraLeftTreeCtrl::onFreeSpace() {
    if (busyGuard()) return;
    if (!resolveSelection() || deviceItemSelected()) {
        warn(kSelectPartition);
        return;
    }
    if (!m_device || !m_partition) return;
    CFreeSpaceDlg dialog(this);
    const bool accepted = runFreeSpaceDlg ? runFreeSpaceDlg(dialog) : dialog.exec() == QDialog::Accepted;
    if (!accepted) return;
    // The destination is checked against the device being read before a job exists. Unlike scan
    // information, a refusal here cannot be overridden by the operator.
    if (refuseWrite(QStringLiteral("提取空闲空间"),
                    FreeSpaceRefusalText(WriteGuard(*m_device).check(dialog.path()))))
        return;
    WorkerJob w;
    w.progressTitle = QStringLiteral("Extract free space");
    w.job = std::make_unique<FreeSpaceJob>(*m_device, *m_partition, dialog.path(), dialog.mode());
    startWorker(std::move(w));
}

void CQuendraLeftTreeCtrl::onCreateBackup() {
    if (!guardedDevice()) return;
    // Starting values for the dialog: the partition's own range, or 0 up to the device size for a
    // device row. The job works from the request the dialog returns.
    const uint64_t start = m_partition ? m_partition->start : 0;
    const uint64_t size = m_partition ? m_partition->size : m_device->size;
    CCreateVmdkDlg dialog(m_frame.devices(), m_deviceId, start, size, this);
    const bool accepted = runCreateVmdkDlg ? runCreateVmdkDlg(dialog) : dialog.exec() == QDialog::Accepted;
    if (!accepted) return;
    const BackupRequest request = dialog.request();
    // The dialog may return another source than the selected device. Null means the source is a
    // file named in the request.
    DeviceRecord* source = m_frame.devices().device(dialog.sourceDevice());
    std::shared_ptr<DeviceRecord> fileSource;
    if (!source) {
        // An image file that is not in the device list: read like one, for this backup only.
        fileSource = std::make_shared<DeviceRecord>();
        fileSource->kind = DeviceKind::ImageFile;
        fileSource->path = fileSource->displayName = request.sourceName;
        fileSource->sectorSize = 512;
        File file;
        // If the file cannot be opened, the size is not set here and the record goes on to the
        // refusal check as it is.
        if (file.open(request.sourceName, File::Mode::ReadOnly)) fileSource->size = file.size();
        source = fileSource.get();
    }
    // A destination file must not land on a disk that an open partition window reads.
    std::vector<const DeviceRecord*> guarded;
    if (CPartitionWindows* windows = CPartitionWindows::of(m_frame))
        for (const auto& [device, partition] : windows->opened())
            if (const DeviceRecord* d = m_frame.devices().device(device)) guarded.push_back(d);
    // This check must come before guarded is moved into the job below.
    if (refuseWrite(QStringLiteral("创建镜像"), BackupRefusal(*source, request, guarded, false))) return;
    WorkerJob w;
    w.progressTitle = QStringLiteral("Create Backup");
    w.job = std::make_unique<BackupJob>(*source, request, std::move(guarded));
    // The job reads a record that only fileSource owns, so the worker must hold it. Setting
    // keepAlive stops startWorker from putting m_context there, hence the pair that keeps both
    // alive.
    if (fileSource)
        w.keepAlive = std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(m_context, fileSource);
    m_partition = nullptr;
    startWorker(std::move(w));
}

void CQuendraLeftTreeCtrl::onCreateRegion() {
    if (busyGuard()) return;
    if (!selectedItem()) return;
    if (!deviceItemSelected()) {
        warn(kSelectDevice);
        return;
    }
    resolveSelection();
    if (!m_device) return;
    // m_device and m_deviceId follow the selection, so the rest of the method works with its own
    // copies.
    DeviceRecord* device = m_device;
    const DeviceId id = m_deviceId;
    CCreateRegionDlg dialog(device->size, device->sectorSize, this);
    const bool accepted = runRegionDlg ? runRegionDlg(dialog) : dialog.exec() == QDialog::Accepted;
    if (!accepted) return;
    // A region is created directly on the UI thread, so the context is filled here and not by
    // startWorker.
    m_context->device = device;
    m_context->partition = nullptr;
    // CreateRegion appends to the partition list, which can move the record this pointed to.
    m_partition = nullptr;
    if (!CreateRegion(m_frame.logTarget(), *device, dialog.start(), dialog.size())) {
        m_frame.log(3, QStringLiteral("error"), QStringLiteral("Create Region: %1 failed").arg(Q(device->displayName)));
        return;
    }
    // The new record needs its id before IdOf reads it for the row below. The code also relies on
    // CreateRegion having put the record last.
    m_frame.devices().assignIds(id);
    const PartitionRecord& p = device->partitions.back();
    CQuendraCtrlItem* parent = itemOfDevice(id);
    if (!parent) return;
    // Adding one row, and not rebuilding the tree, keeps the selection and the expanded rows as
    // they are.
    CQuendraCtrlItem* child = insertItem(parent,
                                         {Q(p.name), Q(p.label), Q(p.fileSystem), Q(FormatSize(int64_t(p.start))),
                                          Q(FormatSize(int64_t(p.size)))},
                                         Insert::Append);
    child->setData(0, kDeviceIdRole, id);
    child->setData(0, kPartitionIdRole, IdOf(p));
    parent->setExpanded(true);
}

void CQuendraLeftTreeCtrl::onSaveScanInfo() {
    if (!guardedDeviceItem()) return;
    DeviceRecord* device = m_device;
    QString path = pickScanInfoPath ? pickScanInfoPath(ScanInfoDialogKind::Save)
                                    : PickScanInfoFile(this, ScanInfoDialogKind::Save);
    if (path.isEmpty()) return;
    // Starts as false, so the job may write to the scanned device only after the operator has
    // agreed in allowScanInfoAt.
    bool allowSameDevice = false;
    if (!allowScanInfoAt(QStringLiteral("保存扫描信息"), *device, path.toStdString(), allowSameDevice)) return;
    WorkerJob w;
    w.progressTitle = QStringLiteral("Save Scan Information");
    w.job = std::make_unique<SaveScanInfoJob>(*device, path.toStdString(), allowSameDevice);
    m_partition = nullptr;
    startWorker(std::move(w));
}

void CQuendraLeftTreeCtrl::onOpenScanInfo() {
    if (!guardedDeviceItem()) return;
    QString path = pickScanInfoPath ? pickScanInfoPath(ScanInfoDialogKind::Open)
                                    : PickScanInfoFile(this, ScanInfoDialogKind::Open);
    if (path.isEmpty()) return;
    startOpenScanInfo(m_deviceId, path);
}

// Takes an id, so that the device can be looked up again when the result arrives. The caller has
// already tested for a running worker; startWorker tests once more.
void CQuendraLeftTreeCtrl::startOpenScanInfo(DeviceId id, const QString& path) {
    DeviceRecord* device = m_frame.devices().device(id);
    if (!device) return;
    WorkerJob w;
    w.progressTitle = QStringLiteral("Open Scan Information");
    w.rebuildTree = true;
    // Cleared and read on a copy; the panes read the device's list meanwhile, so the result
    // replaces it on this thread.
    auto job = std::make_unique<OpenScanInfoJob>(*device, path.toStdString(), ClearFirst::Yes);
    job->publish = [this, id](ScanResults&& scan, std::vector<PartitionRecord>&& list) {
        RunOnUi(this, [&] {
            // Looked up when the result arrives; if the device is no longer registered, the result
            // is dropped.
            DeviceRecord* target = m_frame.devices().device(id);
            if (!target) return;
            // Fields, scan results and partitions change in one call on the UI thread, so no pane
            // sees new partitions beside old scan data.
            target->scanFields.fill(0);
            target->scan = std::move(scan);
            target->partitions = std::move(list);
        });
    };
    w.job = std::move(job);
    m_partition = nullptr;
    startWorker(std::move(w));
}

namespace {

// Equal strings match without touching the disk. Otherwise both paths are resolved, including
// symbolic links and dots, so /data/../img/a.dd matches /img/a.dd when /data is a plain directory.
// A path that cannot be resolved counts as different.
bool SamePath(const std::string& a, const std::string& b) {
    if (a == b) return true;
    std::error_code ea, eb;
    auto ca = std::filesystem::weakly_canonical(a, ea), cb = std::filesystem::weakly_canonical(b, eb);
    return !ea && !eb && ca == cb;
}

}  // namespace

void CQuendraLeftTreeCtrl::openScanInfoFile(const QString& path) {
    if (busyGuard()) return;
    // The file's partitions name the device they were found on.
    DeviceRecord probe;
    // Read into a temporary record just to learn the device path; startOpenScanInfo reads the file
    // again for the real device.
    OpenScanInformation(probe, path.toStdString(), nullptr);
    std::string source;
    // The first partition with a device path decides, and later ones are not compared with it.
    for (const PartitionRecord& p : probe.partitions)
        if (!p.devicePath.empty()) {
            source = p.devicePath;
            break;
        }
    // Returns 0 when no open device has the path; the code below treats 0 as not found.
    auto find = [&]() -> DeviceId {
        DeviceRegistry& devices = m_frame.devices();
        for (size_t i = 0; i < devices.size(); ++i)
            if (SamePath(devices[i].path, source)) return devices.idAt(i);
        return 0;
    };
    DeviceId id = source.empty() ? 0 : find();
    // Only an ordinary file is opened on demand; any other source must already be in the list. The
    // second lookup shows whether opening worked, and a 0 leads to the warning below.
    if (!id && !source.empty() && QFileInfo(QString::fromStdString(source)).isFile()) {
        openImagePaths({QString::fromStdString(source)});
        id = find();
    }
    if (!id) {
        m_frame.log(2, QStringLiteral("warning"),
                    QStringLiteral("Open scan information: %1: its device %2 is not open; open the device, select it "
                                   "and choose 打开扫描信息")
                        .arg(path, source.empty() ? QStringLiteral("(not named in the file)") : QString::fromStdString(source)));
        return;
    }
    startOpenScanInfo(id, path);
}

void CQuendraLeftTreeCtrl::onHexView() {
    if (!guardedDevice()) return;
    // For a device row m_partition is null, and the dialog receives the device alone.
    CDeviceViewDlg dialog(*m_device, m_partition, m_frame.logTarget(), this);
    if (runDeviceViewDlg) runDeviceViewDlg(dialog);
    else dialog.exec();
}

void CQuendraLeftTreeCtrl::onAddToRaid() {
    if (!resolveSelection() || !m_device || m_partition) return;
    CQuendraCtrlItem* item = selectedItem();
    // The test of m_partition above lets through a partition row whose record can no longer be
    // found; the row's parent reveals it here.
    if (!item || item->parent()) return;  // members are whole devices
    if (CRaidFormDlg* form = m_frame.propertiesWnd()->raidFormDlg()) form->addDevice(*m_device);
}

}  // namespace quendra::app
