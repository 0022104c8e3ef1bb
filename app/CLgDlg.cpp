/*
 * Collects byte ranges of listed devices and joins them into a logical volume. The constructor
 * copies the frame's registry into the device list and stores each device's id on its item.
 * addPiece checks the selected device and the two fields and appends a row; createVolume turns the
 * rows back into pieces and registers the volume in the same registry. The ids in the rows tie
 * these steps together, while g_bCancel and g_bBusy are shared with code outside the dialog.
 */
#include "app/CLgDlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <charconv>
#include <string>
#include <vector>

#include "app/CMainFrame.h"
#include "app/CQuendraCtrlCtrl.h"
#include "core/Report.h"
#include "devices/Discovery.h"
#include "devices/SourceDevice.h"

namespace quendra::app {

namespace {

constexpr int kIdRole = Qt::UserRole + 1;
const char kBusy[] = "The other threads is working,please wait...";

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A decimal byte count, nothing else: "1M" or "abc" must not quietly become 0.
bool ParseDecimal(const QString& text, uint64_t& value) {
    const std::string s = text.trimmed().toStdString();
    if (s.empty()) return false;
    // from_chars takes no sign for an unsigned value and reports overflow, so "-5" and
    // 18446744073709551616 both fail. The end check refuses anything left over: "12 3" parses 12
    // but stops at the space.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

CLgDlg::CLgDlg(CMainFrame& frame, QWidget* parent)
    : QDialog(parent), m_frame(frame), m_devices(new CQuendraCtrlCtrl(this)), m_start(new QLineEdit(QStringLiteral("0"), this)),
      m_size(new QLineEdit(QStringLiteral("0"), this)), m_add(new QPushButton(QStringLiteral(">"), this)),
      m_pieces(new QTreeWidget(this)), m_create(new QPushButton(QStringLiteral("开始分析"), this)),
      m_close(new QPushButton(QStringLiteral("关闭"), this)) {
    setObjectName(QStringLiteral("CLgDlg"));
    setWindowTitle(QStringLiteral("逻辑管理"));
    resize(900, 420);

    auto* group = new QGroupBox(QStringLiteral("设备信息"), this);
    auto* groupLayout = new QVBoxLayout(group);
    m_devices->setParent(group);
    m_devices->setColumns({{QStringLiteral("设备/硬盘"), 0.4, true, 200},
                           {QStringLiteral("标签"), 0.15, true, 80},
                           {QStringLiteral("文件系统"), 0.25, true, 120},
                           {QStringLiteral("开始"), 0.1, true, 50},
                           {QStringLiteral("大小"), 0.1, true, 70}});
    const DeviceRegistry& registry = frame.devices();
    for (size_t i = 0; i < registry.size(); ++i) {
        const DeviceRecord& d = registry[i];
        CQuendraCtrlItem* item = m_devices->insertItem(
            nullptr, {Q(d.displayName), Q(d.serial), Q(d.path), QStringLiteral("0"), Q(FormatSize(int64_t(d.size)))},
            Insert::Append);
        // The id, not the row number or the name, is what addPiece reads back to find the device
        // in the registry.
        item->setData(0, kIdRole, registry.idAt(i));
    }
    groupLayout->addWidget(m_devices);

    auto* fields = new QGridLayout;
    m_start->setObjectName(QStringLiteral("StartEdit"));
    m_size->setObjectName(QStringLiteral("SizeEdit"));
    fields->addWidget(new QLabel(QStringLiteral("开始(字节):"), this), 0, 0);
    fields->addWidget(m_start, 0, 1);
    fields->addWidget(new QLabel(QStringLiteral("大小(字节):"), this), 1, 0);
    fields->addWidget(m_size, 1, 1);
    fields->addWidget(m_add, 0, 2, 2, 1);

    m_pieces->setColumnCount(3);
    m_pieces->setHeaderLabels({QStringLiteral("Device"), QStringLiteral("Start"), QStringLiteral("size")});
    m_pieces->setRootIsDecorated(false);
    m_pieces->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pieces->setAllColumnsShowFocus(true);
    m_pieces->setStyleSheet(QStringLiteral("QTreeView::item { border: 1px solid #d0d0d0; }"));  // grid lines
    m_pieces->setTextElideMode(Qt::ElideMiddle);
    m_devices->setTextElideMode(Qt::ElideMiddle);

    auto* right = new QVBoxLayout;
    right->addLayout(fields);
    right->addWidget(m_pieces, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_create);
    buttons->addWidget(m_close);
    right->addLayout(buttons);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(group, 3);
    layout->addLayout(right, 2);

    connect(m_add, &QPushButton::clicked, this, &CLgDlg::addPiece);
    connect(m_create, &QPushButton::clicked, this, &CLgDlg::createVolume);
    // Closing also raises the shared cancel flag; createVolume lowers it again at its start.
    connect(m_close, &QPushButton::clicked, this, [this] {
        g_bCancel.store(1);
        reject();
    });
}

void CLgDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Device half the width, start and size a quarter each.
    const int width = m_pieces->viewport()->width();
    m_pieces->header()->resizeSection(0, width / 2);
    m_pieces->header()->resizeSection(1, width / 4);
    // The last column takes what the divisions leave over, so the three fill the viewport exactly:
    // 401 gives 200, 100 and 101.
    m_pieces->header()->resizeSection(2, width - width / 2 - width / 4);
}

void CLgDlg::log(uint8_t level, const char* text) {
    m_frame.log(level, QStringLiteral("Logic Volume"), QString::fromUtf8(text));
}

void CLgDlg::addPiece() {
    CQuendraCtrlItem* item = m_devices->selectedItem();
    // Without a selected device nothing is added and nothing is logged.
    if (!item) return;
    const DeviceId id = item->data(0, kIdRole).toUInt();
    const DeviceRecord* device = m_frame.devices().device(id);
    // Size is compared with what is left after start, since start + size could wrap around. On a
    // device of 1000 bytes, start 900 leaves 100, so size 200 is refused; testing start first
    // keeps the subtraction from going below zero. The field's initial size of 0 is refused as
    // well.
    uint64_t start = 0, size = 0;
    // Both fields must be byte counts and the piece must lie on its device: a piece read from
    // the wrong place would give a volume of the wrong bytes without a word.
    if (m_size->text().isEmpty() || !ParseDecimal(m_start->text(), start) || !ParseDecimal(m_size->text(), size) ||
        size == 0 || !device || start > device->size || size > device->size - start) {
        log(2, "Paramer error");
        return;
    }
    // Rows append in the order they are added. The parsed numbers are written back as plain
    // digits, so spaces typed around them are gone and createVolume can parse them again.
    auto* row = new QTreeWidgetItem(m_pieces, {item->text(0), QString::number(start), QString::number(size)});
    row->setData(0, kIdRole, id);
}

void CLgDlg::createVolume() {
    g_bCancel.store(0);
    if (m_pieces->topLevelItemCount() == 0) {
        log(2, "No paramer");
        return;
    }
    // A volume joins the device list, which a running worker reads.
    if (g_bBusy.load() != 0) {
        m_frame.log(2, QStringLiteral("warning"), QString::fromUtf8(kBusy));
        return;
    }
    std::vector<VolumePiece> pieces;
    for (int i = 0; i < m_pieces->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = m_pieces->topLevelItem(i);
        VolumePiece piece;
        piece.member = row->data(0, kIdRole).toUInt();
        // The results need no check, as addPiece wrote these texts from numbers it had parsed.
        ParseDecimal(row->text(1), piece.start);
        ParseDecimal(row->text(2), piece.length);
        pieces.push_back(piece);
    }
    DeviceRegistry& registry = m_frame.devices();
    m_created = AddLogicalVolume(registry, pieces, static_cast<uint32_t>(registry.size()), m_frame.logTarget());
    // Zero means that no volume was registered; the dialog then stays open with its pieces, so the
    // operator can try again.
    if (m_created != 0) accept();
}

}  // namespace quendra::app
