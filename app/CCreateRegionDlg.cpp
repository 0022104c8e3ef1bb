/*
 * Asks for the start and size of a region and turns both into bytes. Pressing OK runs accept(),
 * which converts each field through bytesOf() and tests the range against the device size. The
 * results are stored and the dialog closes only when everything passes; a refused OK shows a
 * message and leaves the typed text in place for correction.
 */
#include "app/CCreateRegionDlg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <charconv>
#include <fmt/format.h>
#include <string>

#include "devices/Discovery.h"
#include "devices/Region.h"

namespace quendra::app {

namespace {

// The order of the entries is tied to the switch in bytesOf(), which goes by index: a unit added
// or moved here must change there too.
QComboBox* UnitCombo(QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->addItems({QStringLiteral("Bytes"), QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB"),
                     QStringLiteral("TB"), QStringLiteral("Sectors")});
    combo->setCurrentIndex(0);
    return combo;
}

}  // namespace

// A sector size of 0 becomes 512, so the sector count in the label never divides by zero and the
// "Sectors" unit keeps a usable factor.
CCreateRegionDlg::CCreateRegionDlg(uint64_t deviceSize, uint32_t sectorSize, QWidget* parent)
    : QDialog(parent), m_deviceSize(deviceSize), m_sectorSize(sectorSize ? sectorSize : 512),
      m_sizeLabel(new QLabel(this)), m_start(new QLineEdit(this)), m_startUnit(UnitCombo(this)),
      m_size(new QLineEdit(this)), m_sizeUnit(UnitCombo(this)), m_ok(new QPushButton(QStringLiteral("确定"), this)) {
    setObjectName(QStringLiteral("CCreateRegionDlg"));
    setWindowTitle(QStringLiteral("创建区域"));
    m_sizeLabel->setText(QString::fromStdString(fmt::format("size: {}({} sectors)", FormatSize(int64_t(deviceSize)),
                                                            deviceSize / m_sectorSize)));
    auto* grid = new QGridLayout;
    grid->addWidget(m_sizeLabel, 0, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("开始:"), this), 1, 0);
    grid->addWidget(m_start, 1, 1);
    grid->addWidget(m_startUnit, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("大小:"), this), 2, 0);
    grid->addWidget(m_size, 2, 1);
    grid->addWidget(m_sizeUnit, 2, 2);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    m_ok->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    connect(m_ok, &QPushButton::clicked, this, &CCreateRegionDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    showMessage = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };
}

// The number must fill the whole trimmed field: "12a" stops at the "a" and is refused, as is a
// sign. "3" with MB gives 3 * 2^20 = 3145728, and "5" with Sectors of 512 bytes gives 2560.
// 16777216 TB is exactly 2^64 and therefore fails.
bool CCreateRegionDlg::bytesOf(const QLineEdit* edit, const QComboBox* unit, uint64_t& bytes) const {
    const std::string text = edit->text().trimmed().toStdString();
    uint64_t value = 0;
    if (!text.empty()) {  // an empty field is 0
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size()) return false;
    }
    uint64_t factor = 1;
    switch (unit->currentIndex()) {
        case 1: factor = uint64_t{1} << 10; break;
        case 2: factor = uint64_t{1} << 20; break;
        case 3: factor = uint64_t{1} << 30; break;
        case 4: factor = uint64_t{1} << 40; break;
        case 5: factor = m_sectorSize; break;
        default: break;
    }
    // A product beyond 64 bits is refused rather than wrapped onto a small position.
    return !__builtin_mul_overflow(value, factor, &bytes);
}

void CCreateRegionDlg::accept() {
    uint64_t start = 0, size = 0;
    // Both fields are converted into locals first, so a refusal leaves the results of start() and
    // size() untouched. The range test comes last because it needs both values in bytes.
    if (!bytesOf(m_start, m_startUnit, start) || !bytesOf(m_size, m_sizeUnit, size) ||
        !RegionFits(m_deviceSize, start, size)) {
        if (showMessage) showMessage(QStringLiteral("parameter error!"));
        return;
    }
    m_startBytes = start;
    m_sizeBytes = size;
    QDialog::accept();
}

}  // namespace quendra::app
