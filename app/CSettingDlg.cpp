/*
 * Turns the filter controls of a panel into a FilterSettings value. Edits stay in the widgets
 * until the OK button is clicked; its handler builds new settings from the controls and the last
 * settings, stores them and emits applied. updateEnabled greys out inputs according to the search
 * mode and the size and date boxes. buildSettings tests the same conditions, so a greyed input has
 * no influence on the result.
 */
#include "app/CSettingDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace quendra::app {

namespace {

// SizeInBytes passes the index of the chosen entry to SizeUnitFactor, so the order of the entries
// has to match that function's numbering.
QComboBox* UnitCombo(QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->addItems({QStringLiteral("Bytes"), QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB"),
                     QStringLiteral("TB")});
    return combo;
}

// Shown times are Unix seconds without time-zone conversion, so the pickers work in UTC too.
QDateTimeEdit* DatePicker(QWidget* parent, const QDateTime& value) {
    auto* edit = new QDateTimeEdit(value, parent);
    edit->setTimeSpec(Qt::UTC);
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    edit->setCalendarPopup(true);
    // The constructor took the value before the picker was switched to UTC; setting it again
    // afterwards makes the picker show the UTC digits.
    edit->setDateTime(value);
    return edit;
}

// A size of the panel in bytes; a product beyond 64 bits is the largest size, not a wrapped one.
uint64_t SizeInBytes(const QLineEdit* edit, const QComboBox* unit) {
    bool ok = false;
    // Empty or unparsable text counts as 0, and so does a number that does not fit in 64 bits by
    // itself.
    uint64_t value = edit->text().trimmed().toULongLong(&ok);
    if (!ok) value = 0;
    // A combo box with no current entry reports index -1, which would become a huge unsigned
    // number without the clamp.
    uint64_t factor = SizeUnitFactor(unsigned(std::max(0, unit->currentIndex())));
    // Dividing the limit avoids the overflow that multiplying first would cause. With a factor of
    // 1024 the limit is 2^54 - 1, so an input of 2^54 returns the largest value where the product
    // would wrap to 0. The test for 0 guards the division.
    if (factor != 0 && value > ~uint64_t{0} / factor) return ~uint64_t{0};
    return value * factor;
}

}  // namespace

CSettingDlg::CSettingDlg(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CSettingDlg"));
    auto* layout = new QVBoxLayout(this);

    auto* sort = new QGroupBox(QStringLiteral("排序"), this);
    auto* sortLayout = new QGridLayout(sort);
    m_sortNormal = new QRadioButton(QStringLiteral("正常结构"), sort);
    m_sortNormal->setChecked(true);
    sortLayout->addWidget(m_sortNormal, 0, 0);
    // Cell 0 holds the button above, so counting starts at 1. Row is cell / 2 and column is cell %
    // 2: cells 1 to 4 land at (0,1), (1,0), (1,1) and (2,0).
    int cell = 1;
    for (const char* text : {"修改时间", "创建时间", "文件类型", "扩展名"}) {
        auto* b = new QRadioButton(QString::fromUtf8(text), sort);
        b->setEnabled(false);  // only the tree's own order is offered
        sortLayout->addWidget(b, cell / 2, cell % 2);
        ++cell;
    }
    layout->addWidget(sort);

    auto* search = new QGroupBox(QStringLiteral("搜索"), this);
    auto* searchLayout = new QVBoxLayout(search);
    m_searchMode = new QComboBox(search);
    m_searchMode->setObjectName(QStringLiteral("32688"));
    // The index of the entry is stored as the search mode, so reordering the entries changes what
    // a search does. Index 0 is the mode without search text.
    m_searchMode->addItems({QStringLiteral("所有文件"), QStringLiteral("扩展名"), QStringLiteral("精确文件名"),
                            QStringLiteral("模糊文件名")});
    m_searchText = new QLineEdit(search);
    m_searchText->setObjectName(QStringLiteral("32689"));
    searchLayout->addWidget(m_searchMode);
    searchLayout->addWidget(m_searchText);
    // Connected only after the entries are added: the first entry changes the current index, and
    // updateEnabled would then use widget pointers not yet set. The text is cleared on a mode
    // change because an extension typed for one mode would be read as a file name in another.
    connect(m_searchMode, &QComboBox::currentIndexChanged, this, [this] {
        m_searchText->clear();
        updateEnabled();
    });
    layout->addWidget(search);

    auto* filter = new QGroupBox(QStringLiteral("筛选"), this);
    auto* grid = new QGridLayout(filter);
    m_deleted = new QCheckBox(QStringLiteral("删除文件"), filter);
    m_emptyFolders = new QCheckBox(QStringLiteral("空文件夹"), filter);
    m_normal = new QCheckBox(QStringLiteral("正常文件"), filter);
    for (QCheckBox* b : {m_deleted, m_emptyFolders, m_normal}) b->setChecked(true);
    grid->addWidget(m_deleted, 0, 0);
    grid->addWidget(m_emptyFolders, 0, 1);
    grid->addWidget(m_normal, 1, 0);
    m_size = new QCheckBox(QStringLiteral("大小:"), filter);
    m_minimum = new QLineEdit(QStringLiteral("0"), filter);
    m_maximum = new QLineEdit(QStringLiteral("0"), filter);
    m_minimumUnit = UnitCombo(filter);
    m_maximumUnit = UnitCombo(filter);
    grid->addWidget(m_size, 2, 0, 1, 2);
    grid->addWidget(m_minimum, 3, 0);
    grid->addWidget(m_minimumUnit, 3, 1);
    grid->addWidget(m_maximum, 4, 0);
    grid->addWidget(m_maximumUnit, 4, 1);
    m_date = new QCheckBox(QStringLiteral("日期:"), filter);
    QDateTime now = QDateTime::currentDateTimeUtc();
    // The default span runs from midnight UTC one year ago to the moment the panel is built. It
    // takes effect only when the date box is ticked.
    m_from = DatePicker(filter, QDateTime(now.date().addYears(-1), QTime(0, 0), Qt::UTC));
    m_to = DatePicker(filter, now);
    grid->addWidget(m_date, 5, 0, 1, 2);
    grid->addWidget(m_from, 6, 0, 1, 2);
    grid->addWidget(m_to, 7, 0, 1, 2);
    connect(m_size, &QCheckBox::toggled, this, &CSettingDlg::updateEnabled);
    connect(m_date, &QCheckBox::toggled, this, &CSettingDlg::updateEnabled);
    layout->addWidget(filter);

    m_ok = new QPushButton(QStringLiteral("确定"), this);
    m_ok->setObjectName(QStringLiteral("32667"));
    connect(m_ok, &QPushButton::clicked, this, [this] {
        // The last settings go in as the base, so fields without a control carry over from one
        // click to the next. Storing the result before the signal lets a slot that calls
        // settings() see the new values.
        m_settings = buildSettings(m_settings);
        emit applied(m_settings);
    });
    layout->addWidget(m_ok);
    layout->addStretch();
    // Has to run after all groups exist, since it reads widgets from the search and filter groups.
    // Size and date start unticked and the mode is 0, so their inputs begin disabled.
    updateEnabled();
}

void CSettingDlg::updateEnabled() {
    m_searchText->setEnabled(m_searchMode->currentIndex() != 0);
    for (QWidget* w : std::initializer_list<QWidget*>{m_minimum, m_maximum, m_minimumUnit, m_maximumUnit})
        w->setEnabled(m_size->isChecked());
    m_from->setEnabled(m_date->isChecked());
    m_to->setEnabled(m_date->isChecked());
}

FilterSettings CSettingDlg::buildSettings(const FilterSettings& previous) const {
    FilterSettings s = previous;
    uint8_t kinds = (m_normal->isChecked() ? kFilterNormal : 0) | (m_deleted->isChecked() ? kFilterDeleted : 0) |
                    (m_emptyFolders->isChecked() ? kFilterEmptyFolders : 0);
    // Clears the three kind bits and sets them afresh from the boxes; other bits of previous pass
    // through. Without the clearing, an unticked kind would stay on from the earlier settings.
    s.flags = uint8_t((previous.flags & ~(kFilterNormal | kFilterDeleted | kFilterEmptyFolders)) | kinds);
    if (m_size->isChecked()) {
        s.minimumSize = SizeInBytes(m_minimum, m_minimumUnit);
        s.maximumSize = SizeInBytes(m_maximum, m_maximumUnit);
    } else {
        // An unticked box resets the range to its full width, so limits from earlier settings do
        // not linger.
        s.minimumSize = 0;
        s.maximumSize = ~uint64_t{0};
    }
    if (m_date->isChecked()) {
        // Times before 1970 are negative seconds and are raised to 0; converted to unsigned
        // directly they would become dates far in the future.
        if (m_from->dateTime().isValid()) s.dateFrom = uint64_t(std::max<qint64>(0, m_from->dateTime().toSecsSinceEpoch()));
        if (m_to->dateTime().isValid()) s.dateTo = uint64_t(std::max<qint64>(0, m_to->dateTime().toSecsSinceEpoch()));
    } else {
        s.dateFrom = 0;
        s.dateTo = ~uint64_t{0};
    }
    s.searchMode = uint8_t(std::max(0, m_searchMode->currentIndex()));
    // Mode 0 stores an empty text whatever the field holds.
    s.searchText = s.searchMode != 0 ? m_searchText->text().toStdString() : std::string();
    return s;
}

}  // namespace quendra::app
