/*
 * Lists the registered devices with their partitions beneath them and returns the chosen one as a
 * byte range on its device. Rows carry ids rather than pointers; onOk() looks these up in the
 * registry again, so a choice that no longer resolves is refused. OK and a double click take the
 * same path, and the result is filled in only just before the dialog accepts.
 */
#include "app/CDeviceStatusDlg.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "app/CQuendraLeftTreeCtrl.h"
#include "devices/Discovery.h"

namespace quendra::app {

namespace {

QString Size(uint64_t bytes) { return QString::fromStdString(FormatSize(static_cast<int64_t>(bytes))); }

}  // namespace

CDeviceStatusDlg::CDeviceStatusDlg(DeviceRegistry& devices, QWidget* parent) : QDialog(parent), m_devices(devices) {
    setObjectName(QStringLiteral("CDeviceStatusDlg"));
    setWindowTitle(QStringLiteral("设备状态"));
    auto* layout = new QVBoxLayout(this);
    m_tree = new QTreeWidget(this);
    m_tree->setHeaderLabels({QStringLiteral("设备/硬盘"), QStringLiteral("文件系统"), QStringLiteral("开始"),
                             QStringLiteral("大小")});
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (size_t i = 0; i < devices.size(); ++i) {
        const DeviceRecord& d = devices[i];
        auto* item = new QTreeWidgetItem(m_tree, {QString::fromStdString(d.displayName), QString(), Size(0), Size(d.size)});
        item->setData(0, kDeviceIdRole, devices.idAt(i));
        // Partition id 0 marks a row for the whole device; onOk() tells the two kinds of row apart
        // by this value.
        item->setData(0, kPartitionIdRole, 0u);
        for (const PartitionRecord& p : d.partitions) {
            auto* child = new QTreeWidgetItem(item, {QString::fromStdString(p.name), QString::fromStdString(p.fileSystem),
                                                     Size(p.start), Size(p.size)});
            // A child repeats its device's id, so one row is enough to find both records without
            // asking its parent.
            child->setData(0, kDeviceIdRole, devices.idAt(i));
            child->setData(0, kPartitionIdRole, IdOf(p));
        }
        item->setExpanded(true);
    }
    auto* buttons = new QHBoxLayout;
    m_ok = new QPushButton(QStringLiteral("确定"), this);
    m_ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // Inserted at index 0 because the button row is already in the layout; the tree thus ends up
    // above it.
    layout->insertWidget(0, m_tree);
    resize(560, 360);
    connect(m_ok, &QPushButton::clicked, this, &CDeviceStatusDlg::onOk);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this] { onOk(); });
}

void CDeviceStatusDlg::onOk() {
    QTreeWidgetItem* item = m_tree->currentItem();
    // With no current row both ids become 0, and device id 0 is never looked up but treated as no
    // choice.
    const DeviceId id = item ? item->data(0, kDeviceIdRole).toUInt() : 0;
    const DeviceRecord* d = id ? m_devices.device(id) : nullptr;
    const PartitionId pid = item ? item->data(0, kPartitionIdRole).toUInt() : 0;
    const PartitionRecord* p = d && pid ? m_devices.partition(id, pid) : nullptr;
    // A partition row whose partition is not found is refused too. Without the second test it
    // would pass for the whole device, and the caller would get a far larger range than the one
    // selected.
    if (!d || (pid && !p)) {
        const QString text = QStringLiteral("Please select correct device");
        if (showMessage) showMessage(text);
        else QMessageBox::information(this, windowTitle(), text);
        return;
    }
    // Starting from a fresh value leaves partition and start at 0 for a whole device, so that
    // branch sets just size and text.
    m_picked = PickedDevice{};
    m_picked.device = id;
    // A partition also gets the path of its device; its place there is given by start and size,
    // both in bytes.
    m_picked.path = d->path;
    if (p) {
        m_picked.partition = pid;
        m_picked.start = p->start;
        m_picked.size = p->size;
        m_picked.text = QString::fromStdString(fmt::format("{} , {} ,start position: {} size: {}", d->displayName, p->name,
                                                           FormatSize(int64_t(p->start)), FormatSize(int64_t(p->size))));
    } else {
        m_picked.size = d->size;
        m_picked.text = QString::fromStdString(
            fmt::format("{} ,start position: {} size: {}", d->displayName, FormatSize(0), FormatSize(int64_t(d->size))));
    }
    accept();
}

}  // namespace quendra::app
