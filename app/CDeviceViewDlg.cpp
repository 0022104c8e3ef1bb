/*
 * Shows a block of raw device bytes in a hex control, starting at a sector the operator types.
 * loadSector() turns the text into a byte position, and load() reads there and updates the
 * control, the label and the remembered position together. The constructor ends with a first load,
 * so the dialog opens with data if that read succeeds. The read buffer is allocated once and
 * reused for each load.
 */
#include "app/CDeviceViewDlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>

#include <charconv>
#include <fmt/format.h>
#include <string>

#include "app/CHexEdit.h"
#include "devices/DeviceView.h"

namespace quendra::app {

namespace {
constexpr int kGroupWidth = 180;
}  // namespace

CDeviceViewDlg::CDeviceViewDlg(DeviceRecord& device, const PartitionRecord* partition, ReportTarget* log,
                               QWidget* parent)
    : QDialog(parent), m_device(device), m_log(log), m_buffer(kDeviceViewBytes), m_group(new QGroupBox(QStringLiteral("参数"), this)),
      m_sector(new QLineEdit(QStringLiteral("0"), m_group)), m_ok(new QPushButton(QStringLiteral("确定"), m_group)),
      m_position(new QLabel(m_group)), m_hex(new CHexEdit(this)) {
    // The partition is copied, so the caller's record need not outlive the constructor; the device
    // is kept by reference and must.
    if (partition) m_partition = *partition;
    setObjectName(QStringLiteral("CDeviceViewDlg"));
    setWindowTitle(QStringLiteral("设备HEX查看"));
    auto* grid = new QGridLayout(m_group);
    grid->addWidget(new QLabel(QStringLiteral("扇区号:"), m_group), 0, 0);
    grid->addWidget(m_sector, 1, 0);
    grid->addWidget(m_ok, 2, 0);
    m_position->setWordWrap(true);
    grid->addWidget(m_position, 3, 0);
    grid->setRowStretch(4, 1);
    m_group->setGeometry(10, 10, kGroupWidth, 200);
    m_hex->setBytesPerRow(16);
    connect(m_ok, &QPushButton::clicked, this, &CDeviceViewDlg::loadSector);
    connect(m_sector, &QLineEdit::returnPressed, this, &CDeviceViewDlg::loadSector);
    resize(900, 600);
    // Comes last because load() writes to the hex control and the label. Without a partition the
    // view begins at byte 0 of the device.
    load(m_partition ? m_partition->start : 0);
}

void CDeviceViewDlg::load(uint64_t position) {
    uint32_t got = 0;
    if (!ReadDeviceView(m_log, m_device, position, m_buffer, got)) return;  // logged; nothing changes
    m_loadedAt = position;
    m_shown = got;
    // Only what the read returned is shown: bytes of an earlier position must not pass for these.
    m_hex->setData(m_buffer.data(), static_cast<int>(got));
    m_hex->viewport()->update();
    m_position->setText(QString::fromStdString(fmt::format("{} bytes at byte {}", got, position)));
}

void CDeviceViewDlg::loadSector() {
    const std::string text = m_sector->text().trimmed().toStdString();
    uint64_t sector = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), sector);
    // The whole text must be one decimal number. Anything else, including an empty field or a
    // value beyond 64 bits, selects the text for retyping and leaves the shown bytes alone.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        m_sector->selectAll();
        m_sector->setFocus();
        return;
    }
    load(DeviceViewPosition(sector, m_partition ? &*m_partition : nullptr));
}

void CDeviceViewDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The hex control sits 20 pixels right of the parameter group and fills the rest.
    const int left = m_group->geometry().right() + 20;
    // The group spans x 10 to 189, since QRect::right() is the last pixel inside, so the control
    // starts at 209. In a 900 by 600 dialog it gets 668 by 570 pixels; the lower bound of 0
    // prevents negative sizes in a tiny window.
    m_hex->setGeometry(left, 10, std::max(0, width() - left - 23), std::max(0, height() - 10 - 20));
    // The group keeps its position and width and shrinks in height only below 220 pixels: a dialog
    // 150 high leaves it 130.
    m_group->setGeometry(10, 10, kGroupWidth, std::min(200, std::max(0, height() - 20)));
}

}  // namespace quendra::app
