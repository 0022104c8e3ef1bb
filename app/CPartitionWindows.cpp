/*
 * Opens partition windows from the device tree, keeps the list of device and partition id pairs
 * that are open, and hands the filter panel's settings to the active window. A double-click goes
 * through openPartition, which creates the child window and a hub for its tree; applyFilter later
 * finds a hub again through the active tree. Hubs are looked up through Qt's parent-child links,
 * so no pointers to them are kept here.
 */
#include "app/CPartitionWindows.h"

#include <QBoxLayout>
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

CPartitionWindows::CPartitionWindows(CMainFrame& frame) : QObject(&frame), m_frame(frame) {
    setObjectName(QStringLiteral("CPartitionWindows"));
    if (CQuendraLeftTreeCtrl* devices = frame.deviceTree())
        connect(devices, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { openPartition(item); });
    // Without a properties pane m_settings stays null, which is why applyFilter tests it.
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
    // Only a childless item below the top level can stand for a partition to open.
    if (!devices || !item || !item->parent() || item->childCount() > 0) return false;
    if (m_frame.activeTabIndex() > 0) return false;
    devices->selectItem(item);
    // Must run before the current device, partition and their ids are read below.
    devices->resolveSelection();
    DeviceRecord* device = devices->currentDevice();
    PartitionRecord* partition = devices->currentPartition();
    if (!device || !partition) return false;
    if (isOpen(devices->currentDeviceId(), devices->currentPartitionId()) || g_bBusy.load() != 0) {
        QMessageBox::information(&m_frame, QStringLiteral("QuendraLinux"), QStringLiteral("此分区已经被打开"));
        return false;
    }
    if (FsKindOf(partition->fileSystem) == FsKind::None) return false;
    QString name = QString::fromStdString(partition->name);
    CChildFrame* child = m_frame.openPartitionWindow(name);
    if (!child) return false;
    CQuendraLeftTreeCtrl* tree = child->leftView()->tree();
    // The hub is the context of the zero-delay timer, so begin() runs from the event loop after
    // this function has returned, and is dropped if the hub is destroyed first.
    auto* hub = new CPartitionHub(m_frame, *this, tree, child->rightView()->fileList(), devices->currentDeviceId(),
                                  devices->currentPartitionId());
    // The analysis starts once the new window is up, as its first update.
    QTimer::singleShot(0, hub, [hub] { hub->begin(); });
    return true;
}

void CPartitionWindows::applyFilter() {
    CPartitionHub* hub = hubOf(m_frame.activeTree());
    if (hub && m_settings) hub->filter(m_settings->settings());
}

}  // namespace quendra::app
