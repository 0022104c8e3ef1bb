/*
 * Keeps a loaded file's bytes in m_buffer and gives the hex control a bare pointer into them, next
 * to a disabled field with the size, so the buffer must not be resized or replaced while the
 * control shows it.
 */
#include "app/CHexViewDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

#include "app/CHexEdit.h"
#include "devices/Discovery.h"

namespace quendra::app {

CHexViewDlg::CHexViewDlg(std::vector<uint8_t> buffer, uint64_t length, QWidget* parent)
    : QDialog(parent), m_buffer(std::move(buffer)), m_hex(new CHexEdit(this)), m_size(new QLineEdit(this)) {
    setObjectName(QStringLiteral("CHexViewDlg"));
    setWindowTitle(QStringLiteral("十六进制查看"));
    resize(770, 450);  // 513 by 275 dialog units
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("读取文件大小:"), this));
    m_size->setObjectName(QStringLiteral("SizeField"));
    m_size->setEnabled(false);
    // The cast goes to a signed type, so a length above INT64_MAX is capped first instead of
    // turning negative.
    m_size->setText(QString::fromStdString(FormatSize(int64_t(std::min<uint64_t>(length, INT64_MAX)))));
    top->addWidget(m_size);
    top->addStretch();
    layout->addLayout(top);
    layout->addWidget(m_hex, 1);
    // The control shows the low 32 bits of the length, never more than the buffer holds.
    uint64_t shown = std::min<uint64_t>({length & 0xFFFFFFFFu, m_buffer.size(),
                                         uint64_t(std::numeric_limits<int>::max())});
    m_hex->setBytesPerRow(16);
    // The cast is exact because shown is capped at the int maximum.
    m_hex->setData(m_buffer.data(), int(shown));
    m_hex->setFocus();
}

void CHexViewDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    raise();
    activateWindow();
}

}  // namespace quendra::app
