#include "app/CPartitionWindows.h"

#include <QBoxLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>

#include "app/CChildFrame.h"
#include "app/CMainFrame.h"
#include "app/CPartitionHub.h"
#include "app/CPropertiesWnd.h"
#include "app/CQuendraLeftTreeCtrl.h"
#include "app/CQuendraLeftView.h"
#include "app/CQuendraRightView.h"
#include "app/CSettingDlg.h"
#include "fs/EntryRef.h"

namespace quendra::app {

QString PartitionTitle(const std::string& partition, const std::string& device) {
    return QStringLiteral("%1 — %2").arg(QString::fromStdString(partition), QString::fromStdString(device));
}

CPartitionWindows::CPartitionWindows(CMainFrame& frame) : QObject(&frame), m_frame(frame) {
    setObjectName(QStringLiteral("CPartitionWindows"));
    if (CQuendraLeftTreeCtrl* devices = frame.deviceTree()) {
        connect(devices, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { openPartition(item); });
        // After the rebuild's own work (it may run inside a worker's report).
        connect(devices, &CQuendraLeftTreeCtrl::rebuilt, this, [this] {
            QTimer::singleShot(0, this, [this] {
                closeStale();
                retitle();
            });
        });
    }
    if (CPropertiesWnd* properties = frame.propertiesWnd()) {
        QWidget* page = properties->filterSettings();
        m_settings = new CSettingDlg(page);
        if (auto* box = qobject_cast<QBoxLayout*>(page->layout())) box->insertWidget(0, m_settings);
        connect(m_settings, &CSettingDlg::applied, this, &CPartitionWindows::applyFilter);
    }
}

CPartitionWindows* CPartitionWindows::attach(CMainFrame& frame) {
    if (CPartitionWindows* existing = of(frame)) return existing;
    return new CPartitionWindows(frame);
}

CPartitionWindows* CPartitionWindows::of(CMainFrame& frame) {
    // Works because the constructor parents the instance to the frame; attach relies on this
    // lookup to avoid a second instance, which would connect the double-click twice.
    return frame.findChild<CPartitionWindows*>(QString(), Qt::FindDirectChildrenOnly);
}

CPartitionHub* CPartitionWindows::hubOf(CQuendraLeftTreeCtrl* tree) {
    return tree ? tree->findChild<CPartitionHub*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

bool CPartitionWindows::isOpen(DeviceId device, PartitionId partition) const {
    return std::find(m_opened.begin(), m_opened.end(), std::pair{device, partition}) != m_opened.end();
}

void CPartitionWindows::addOpened(DeviceId device, PartitionId partition) {
    m_opened.emplace_back(device, partition);
}

void CPartitionWindows::removeOpened(DeviceId device, PartitionId partition) {
    auto it = std::find(m_opened.begin(), m_opened.end(), std::pair{device, partition});
    // An unlisted pair is ignored; addOpened does not prevent duplicates, and only the first match
    // is removed here.
    if (it != m_opened.end()) m_opened.erase(it);
}

bool CPartitionWindows::openPartition(QTreeWidgetItem* item) {
    CQuendraLeftTreeCtrl* devices = m_frame.deviceTree();
    if (!devices || !item || !item->parent() || item->childCount() > 0) return false;
    if (m_frame.activeTabIndex() > 0) return false;
    devices->selectItem(item);
    devices->resolveSelection();
    DeviceRecord* device = devices->currentDevice();
    PartitionRecord* partition = devices->currentPartition();
    if (!device || !partition) return false;
    // Open already: its window comes to the front instead of a second one.
    if (QMdiSubWindow* open = windowOf(devices->currentDeviceId(), devices->currentPartitionId())) {
        m_frame.mdiArea()->setActiveSubWindow(open);
        return false;
    }
    if (isOpen(devices->currentDeviceId(), devices->currentPartitionId()) || g_bBusy.load() != 0) {
        QMessageBox::information(&m_frame, QStringLiteral("QuendraLinux"), QStringLiteral("此分区已经被打开"));
        return false;
    }
    if (FsKindOf(partition->fileSystem) == FsKind::None) return false;
    QString name = QString::fromStdString(partition->name);
    CChildFrame* child = m_frame.openPartitionWindow(name);
    if (!child) return false;
    CQuendraLeftTreeCtrl* tree = child->leftView()->tree();
    auto* hub = new CPartitionHub(m_frame, *this, tree, child->rightView()->fileList(), devices->currentDeviceId(),
                                  devices->currentPartitionId());
    // The analysis starts once the new window is up, as its first update.
    QTimer::singleShot(0, hub, [hub] { hub->begin(); });
    retitle();
    return true;
}

QMdiSubWindow* CPartitionWindows::windowOf(DeviceId device, PartitionId partition) const {
    if (!m_frame.mdiArea()) return nullptr;
    for (QMdiSubWindow* sub : m_frame.mdiArea()->subWindowList(QMdiArea::CreationOrder)) {
        auto* child = qobject_cast<CChildFrame*>(sub->widget());
        if (!child || child->kind() != WindowKind::Partition) continue;
        CPartitionHub* hub = hubOf(child->leftView()->tree());
        if (hub && hub->deviceId() == device && hub->partitionId() == partition) return sub;
    }
    return nullptr;
}

void CPartitionWindows::closeStale() {
    if (!m_frame.mdiArea()) return;
    DeviceRegistry& registry = m_frame.devices();
    for (QMdiSubWindow* sub : m_frame.mdiArea()->subWindowList(QMdiArea::CreationOrder)) {
        auto* child = qobject_cast<CChildFrame*>(sub->widget());
        if (!child || child->kind() != WindowKind::Partition) continue;
        CQuendraLeftTreeCtrl* tree = child->leftView()->tree();
        CPartitionHub* hub = hubOf(tree);
        if (!hub || registry.partition(hub->deviceId(), hub->partitionId())) continue;
        if (tree->hasWorker() && g_bBusy.load() != 0) continue;
        m_frame.log(0, QStringLiteral("Partition window"),
                    QStringLiteral("%1 closed: the partition is no longer in the device list").arg(sub->windowTitle()));
        sub->close();
    }
}

void CPartitionWindows::retitle() {
    if (!m_frame.mdiArea()) return;
    DeviceRegistry& registry = m_frame.devices();
    for (QMdiSubWindow* sub : m_frame.mdiArea()->subWindowList(QMdiArea::CreationOrder)) {
        auto* child = qobject_cast<CChildFrame*>(sub->widget());
        if (!child || child->kind() != WindowKind::Partition) continue;
        CPartitionHub* hub = hubOf(child->leftView()->tree());
        const DeviceRecord* device = hub ? registry.device(hub->deviceId()) : nullptr;
        const PartitionRecord* partition = hub ? registry.partition(hub->deviceId(), hub->partitionId()) : nullptr;
        if (!device || !partition) continue;
        bool shared = false;
        for (size_t i = 0; i < registry.size() && !shared; ++i) {
            if (registry.idAt(i) == hub->deviceId()) continue;
            for (const PartitionRecord& p : registry[i].partitions) shared = shared || p.name == partition->name;
        }
        const QString title = shared ? PartitionTitle(partition->name, device->displayName)
                                     : QString::fromStdString(partition->name);
        if (sub->windowTitle() != title) sub->setWindowTitle(title);
    }
}

void CPartitionWindows::applyFilter() {
    CPartitionHub* hub = hubOf(m_frame.activeTree());
    if (hub && m_settings) hub->filter(m_settings->settings());
}

}  // namespace quendra::app
