/*
 * Fills the right pane according to the window kind: tabs with a property list and a scan page for
 * the device window, a file list otherwise. The pointers of the branch not taken stay null, so
 * callers of the accessors have to know which kind of window they are in. showProperties rebuilds
 * the list from the records it is given and keeps neither of them, so it has to be called again
 * after a record changes.
 */
#include "app/CQuendraRightView.h"

#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "app/CChildFrame.h"
#include "app/CQuendraCtrlCtrl.h"
#include "app/CQuendraRightListCtrl.h"
#include "app/CScanDlg.h"
#include "devices/Discovery.h"

namespace quendra::app {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// FormatSize followed by the count of sectors; a sector size of 0 from a damaged record
// shows 0 sectors rather than dividing by it.
QString SizeWithSectors(uint64_t bytes, uint32_t sectorSize) {
    // Counts whole sectors and drops the remainder: 1000 bytes at 512 per sector give 1.
    int64_t sectors = sectorSize ? int64_t(bytes / sectorSize) : 0;
    return Q(fmt::format("{} ({} sectors)", FormatSize(int64_t(bytes)), sectors));
}

}  // namespace

CQuendraRightView::CQuendraRightView(WindowKind kind, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (kind == WindowKind::Device) {
        m_tabs = new QTabWidget(this);
        m_properties = new CQuendraCtrlCtrl(m_tabs);
        m_properties->setObjectName(QStringLiteral("PropertyList"));
        m_properties->setRootIsDecorated(false);
        m_properties->setColumns({{QStringLiteral("属性名"), 0.5, true, 200}, {QStringLiteral("属性值"), 0.5, true, 500}});
        m_tabs->addTab(m_properties, QStringLiteral("属性"));
        m_scan = new CScanDlg(m_tabs);
        m_tabs->addTab(m_scan, QStringLiteral("扫描"));
        layout->addWidget(m_tabs);
        // Two nulls select the rows of the local computer, so the list has content before anything
        // is selected.
        showProperties(nullptr, nullptr);
    } else {
        m_fileList = new CQuendraRightListCtrl(this);
        layout->addWidget(m_fileList);
    }
}

void CQuendraRightView::showProperties(const DeviceRecord* device, const PartitionRecord* partition) {
    // A partition window has no property list, so the call does nothing there.
    if (!m_properties) return;
    m_properties->deleteAllItems();
    // The names arrive as narrow UTF-8 literals and need fromUtf8; the rows appear in the order of
    // the calls below.
    auto row = [this](const char* name, const QString& value) {
        m_properties->insertItem(nullptr, {QString::fromUtf8(name), value}, Insert::Append);
    };
    // The partition is tested first, so when a caller passes both a device and a partition, the
    // partition's rows are shown.
    if (partition) {
        const PartitionRecord& p = *partition;
        row("设备类型", QStringLiteral("分区"));
        row("物理设备", Q(p.devicePath));
        row("设备名称", Q(p.name));
        row("设备卷标", Q(p.label));
        row("文件系统类型", Q(p.fileSystem));
        row("块大小", QStringLiteral("%1 Bytes").arg(p.blockSize));
        row("元数据位置", QStringLiteral("%1 Bytes").arg(int64_t(p.metadataPosition)));
        row("元数据大小", QStringLiteral("%1 Bytes").arg(p.metadataSize));
        row("元数据数目", QStringLiteral("%1").arg(p.metadataCount));
        row("号簇位置", QStringLiteral("%1 Bytes").arg(int64_t(p.clusterBase)));
        row("分区大小", SizeWithSectors(p.size, p.sectorSize));
        row("分区位置", SizeWithSectors(p.start, p.sectorSize));
        row("扇区大小", QStringLiteral("%1 Bytes").arg(int32_t(p.sectorSize)));
        return;
    }
    if (device) {
        const DeviceRecord& d = *device;
        QString kind = d.kind == DeviceKind::PhysicalDisk  ? QStringLiteral("硬盘")
                       : d.kind == DeviceKind::VirtualRaid ? QStringLiteral("Virtual Raid")
                                                           : QStringLiteral("镜像文件");
        row("设备类型", kind);
        row("物理设备", Q(d.path));
        row("设备名称", Q(d.displayName));
        row("设备序列号", Q(d.serial));
        row("扇区大小", QStringLiteral("%1 Bytes").arg(int32_t(d.sectorSize)));
        row("分区数目", QStringLiteral("%1").arg(qsizetype(d.partitions.size())));
        row("设备大小", SizeWithSectors(d.size, d.sectorSize));
        return;
    }
    row("设备类型", QStringLiteral("本地计算机"));
    row("操作系统", QStringLiteral("Linux系统"));
}

}  // namespace quendra::app
