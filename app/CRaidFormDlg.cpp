/*
 * A form for assembling a virtual RAID from open devices: a member list on top, the block order
 * grid at the lower left and the parameters at the lower right. A change of type, rotation, HP
 * text or member count regenerates the grid, which can then be edited by keys. createRaid adds an
 * empty RAID record and binds the form to it by display name; submit needs that binding and fills
 * the record from the three panes. Save and load carry the parameters and the grid through a file,
 * but not the members.
 */
#include "app/CRaidFormDlg.h"

#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>

#include "app/WriteRefusal.h"
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "app/CMainFrame.h"
#include "app/CPropertiesWnd.h"
#include "app/CQuendraLeftTreeCtrl.h"
#include "devices/Device.h"
#include "devices/MdSuperblock.h"

namespace quendra::app {

namespace {

const char kBusy[] = "The other threads is working,please wait...";

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// ---- CFirstDlg ----

CFirstDlg::CFirstDlg(QWidget* parent) : QWidget(parent), m_list(new QTableWidget(0, 5, this)) {
    setObjectName(QStringLiteral("CFirstDlg"));
    m_list->setObjectName(QStringLiteral("1064"));
    m_list->setHorizontalHeaderLabels({QStringLiteral("设备"), QStringLiteral("盘号"), QStringLiteral("序列号"),
                                       QStringLiteral("开始"), QStringLiteral("大小")});
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setShowGrid(true);
    m_list->verticalHeader()->hide();
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu is a child of this widget, yet the unique_ptr deletes it as soon as exec returns;
    // otherwise one menu would pile up for each right click until the widget dies.
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (m_list->selectionModel()->selectedRows().isEmpty()) return;
        std::unique_ptr<QMenu> menu(buildMenu());
        menu->exec(m_list->viewport()->mapToGlobal(pos));
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
}

QMenu* CFirstDlg::buildMenu() {
    auto* menu = new QMenu(QStringLiteral("raid"), this);
    menu->addAction(QStringLiteral("删除"), this, &CFirstDlg::deleteSelected);
    menu->addAction(QStringLiteral("上移"), this, &CFirstDlg::moveUp);
    menu->addAction(QStringLiteral("下移"), this, &CFirstDlg::moveDown);
    return menu;
}

// The column order is a contract with members(), which reads the path back from column 1 and the
// size from column 4. The signal goes out last, so that listeners find a complete row.
void CFirstDlg::addMember(const QString& name, const QString& path, const QString& serial, const QString& start,
                          uint64_t size) {
    const int row = m_list->rowCount();
    m_list->insertRow(row);
    const QString texts[] = {name, path, serial, start, QString::number(size)};
    for (int c = 0; c < 5; ++c) m_list->setItem(row, c, new QTableWidgetItem(texts[c]));
    // The check box in the first column marks a member as missing; a new member starts unchecked,
    // that is, present.
    m_list->item(row, 0)->setFlags(m_list->item(row, 0)->flags() | Qt::ItemIsUserCheckable);
    m_list->item(row, 0)->setCheckState(Qt::Unchecked);
    emit membersChanged();
}

bool CFirstDlg::missing(int row) const {
    auto* item = m_list->item(row, 0);
    return item && item->checkState() == Qt::Checked;
}

// Does not emit membersChanged: a missing member still holds its column, so the grid stays valid.
void CFirstDlg::setMissing(int row, bool value) {
    if (auto* item = m_list->item(row, 0)) item->setCheckState(value ? Qt::Checked : Qt::Unchecked);
}

// The table is the only store of the members, and its row order is the member order. Every call
// builds the list anew from the cell texts, the size being parsed back from its decimal text.
std::vector<RaidMember> CFirstDlg::members() const {
    std::vector<RaidMember> out;
    for (int r = 0; r < m_list->rowCount(); ++r) {
        RaidMember m;
        m.path = m_list->item(r, 1) ? m_list->item(r, 1)->text().toStdString() : std::string();
        m.size = m_list->item(r, 4) ? LeadingDecimal(m_list->item(r, 4)->text().toStdString()) : 0;
        m.missing = missing(r);
        out.push_back(std::move(m));
    }
    return out;
}

void CFirstDlg::deleteSelected() {
    QList<int> rows;
    // The selection model promises no row order, hence the sort. With rows 4 and 1 selected, row 4
    // is removed first and then row 1, and a single signal follows, so the grid is regenerated at
    // most once.
    for (const QModelIndex& i : m_list->selectionModel()->selectedRows()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    // From the last to the first, so the indices of the rows still to go stay right.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) m_list->removeRow(*it);
    if (!rows.isEmpty()) emit membersChanged();
}

// Both items are taken out before either is put back, because setItem deletes an item that still
// sits in the target cell. The check mark travels with the item of column 0. No signal is sent,
// since the member count is unchanged.
void CFirstDlg::swapRows(int a, int b) {
    for (int c = 0; c < 5; ++c) {
        QTableWidgetItem* x = m_list->takeItem(a, c);
        QTableWidgetItem* y = m_list->takeItem(b, c);
        m_list->setItem(a, c, y);
        m_list->setItem(b, c, x);
    }
}

// Moves one row per call, the topmost of the selection: with rows 2 and 4 selected, row 2 trades
// places with row 1. The selection then follows the moved row, so repeating the command carries it
// further up.
void CFirstDlg::moveUp() {
    auto rows = m_list->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    int first = rows.front().row();
    for (const auto& i : rows) first = std::min(first, i.row());
    if (first == 0) return;
    swapRows(first, first - 1);
    m_list->selectRow(first - 1);
}

void CFirstDlg::moveDown() {
    auto rows = m_list->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    int first = rows.front().row();
    for (const auto& i : rows) first = std::min(first, i.row());
    // The last row has nowhere to go: with 4 rows, first = 3 gives 4 >= 4 and nothing moves.
    if (first + 1 >= m_list->rowCount()) return;
    swapRows(first, first + 1);
    m_list->selectRow(first + 1);
}

// ---- CLeftDlg ----

CLeftDlg::CLeftDlg(QWidget* parent) : QWidget(parent), m_table(new QTableWidget(this)) {
    setObjectName(QStringLiteral("CLeftDlg"));
    m_table->setObjectName(QStringLiteral("1077"));
    // Cells change by typed keys only, with the form's rules, never through a free text editor.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Key presses go to the table, not to this widget. The filter sees them first, before the
    // table would use them for its own keyboard search.
    m_table->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
}

// Replaces everything shown, hand edits included. Columns are array members, numbered from 0 in
// the header.
void CLeftDlg::setGrid(const RaidGrid& grid) {
    m_table->clear();
    m_columns = grid.columns;
    m_table->setColumnCount(grid.columns);
    m_table->setRowCount(static_cast<int>(grid.rows.size()));
    QStringList titles;
    for (int c = 0; c < grid.columns; ++c) titles << QString::number(c);
    m_table->setHorizontalHeaderLabels(titles);
    for (int r = 0; r < static_cast<int>(grid.rows.size()); ++r)
        for (int c = 0; c < grid.columns; ++c) {
            const auto& row = grid.rows[static_cast<std::size_t>(r)];
            // A row shorter than the column count is padded with empty items, because typeInto
            // ignores a cell that has no item.
            auto* item = new QTableWidgetItem(c < static_cast<int>(row.size()) ? Q(row[c]) : QString());
            item->setTextAlignment(Qt::AlignCenter);
            m_table->setItem(r, c, item);
        }
    fitColumns();
}

// Reads the cells back, so hand edits are part of the result. No other copy of the grid is kept;
// submit, save and regenerate start from this.
RaidGrid CLeftDlg::grid() const {
    RaidGrid g;
    g.columns = m_columns;
    for (int r = 0; r < m_table->rowCount(); ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < m_columns; ++c) row.push_back(m_table->item(r, c) ? m_table->item(r, c)->text().toStdString() : "");
        g.rows.push_back(std::move(row));
    }
    return g;
}

// Applies one typed character to a cell. P and Q replace the text; digits build a number of up to
// two places. Typing 1, 2, 3 shows "1", "12" and then "3", and a 5 typed over "P" gives "5".
void CLeftDlg::typeInto(int row, int column, QChar c) {
    QTableWidgetItem* item = m_table->item(row, column);
    if (!item) return;
    if (c == u'P' || c == u'Q') {
        item->setText(QString(c));
        return;
    }
    // isDigit also accepts digits of other scripts; only ASCII digits may enter the grid.
    if (!c.isDigit() || c.unicode() > 0x7F) return;
    QString text = item->text();
    // A block number of two digits is complete; a parity or unassigned mark gives way to digits.
    bool numeric = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar x) { return x.isDigit(); });
    if (text.size() >= 2 || !numeric) text.clear();
    item->setText(text + c);
}

bool CLeftDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_table && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        // Only capital P and Q are taken. Handled keys return true and stop here; all others, such
        // as the arrows, go on to the table.
        if (text.size() == 1 && (text[0].isDigit() || text[0] == u'P' || text[0] == u'Q') &&
            m_table->currentItem()) {
            typeInto(m_table->currentRow(), m_table->currentColumn(), text[0]);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CLeftDlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitColumns();
}

// Shares the visible width equally, but no column gets narrower than 24 pixels. A viewport of 402
// gives 100 each for 4 columns; for 20 columns the share would be 20, so 24 is used and the table
// scrolls. The early return also prevents a division by zero.
void CLeftDlg::fitColumns() {
    if (m_columns <= 0) return;
    const int width = std::max(24, (m_table->viewport()->width() - 2) / m_columns);
    for (int c = 0; c < m_columns; ++c) m_table->setColumnWidth(c, width);
}

// ---- CRightDlg ----

CRightDlg::CRightDlg(QWidget* parent)
    : QWidget(parent), m_type(new QComboBox(this)), m_rotation(new QComboBox(this)), m_block(new QComboBox(this)),
      m_offset(new QLineEdit(QStringLiteral("0"), this)), m_hp(new QLineEdit(QStringLiteral("16"), this)) {
    setObjectName(QStringLiteral("CRightDlg"));
    m_type->setObjectName(QStringLiteral("1066"));
    m_rotation->setObjectName(QStringLiteral("1076"));
    m_block->setObjectName(QStringLiteral("1067"));
    m_offset->setObjectName(QStringLiteral("1073"));
    m_hp->setObjectName(QStringLiteral("1075"));
    // The position in these lists is the value that parameters() returns, so reordering the names
    // changes what a selection means.
    for (const char* t : kRaidTypeNames) m_type->addItem(QString::fromUtf8(t));
    for (const char* r : kRaidRotationNames) m_rotation->addItem(QString::fromUtf8(r));
    for (int i = 0; i < kRaidBlockIndexCount; ++i) m_block->addItem(Q(RaidBlockLabel(i)));
    m_block->setCurrentIndex(kRaidDefaultBlockIndex);
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("RAID类型:"), m_type);
    form->addRow(QStringLiteral("循环方向:"), m_rotation);
    form->addRow(QStringLiteral("RAID块大小:"), m_block);
    form->addRow(QStringLiteral("偏移字节:"), m_offset);
    form->addRow(QStringLiteral("HP循环:"), m_hp);
    // Connected for type, rotation and HP text only. Changing the block size or the offset sends
    // no signal and thus keeps hand edits in the grid.
    auto changed = [this] {
        if (!m_quiet) emit layoutChanged();
    };
    connect(m_type, &QComboBox::currentIndexChanged, this, changed);
    connect(m_rotation, &QComboBox::currentIndexChanged, this, changed);
    connect(m_hp, &QLineEdit::textChanged, this, changed);
}

// A combo box without a selection reports -1, which becomes 0 here. The offset and HP texts are
// passed on as typed, without any check.
RaidParameters CRightDlg::parameters() const {
    RaidParameters p;
    p.type = std::max(0, m_type->currentIndex());
    p.rotation = std::max(0, m_rotation->currentIndex());
    p.blockIndex = std::max(0, m_block->currentIndex());
    p.offsetText = m_offset->text().toStdString();
    p.hpText = m_hp->text().toStdString();
    return p;
}

// Sets all five values without emitting layoutChanged. Otherwise the grid would be regenerated
// from half-set parameters, and up to three times. The caller must therefore update the grid
// itself afterwards.
void CRightDlg::setParameters(const RaidParameters& p) {
    m_quiet = true;
    m_type->setCurrentIndex(p.type);
    m_rotation->setCurrentIndex(p.rotation);
    m_block->setCurrentIndex(p.blockIndex);
    m_offset->setText(Q(p.offsetText));
    m_hp->setText(Q(p.hpText));
    m_quiet = false;
}

// ---- CRaidFormDlg ----

CRaidFormDlg::CRaidFormDlg(CMainFrame& frame, QWidget* parent)
    : QWidget(parent), m_frame(frame), m_first(new CFirstDlg), m_left(new CLeftDlg), m_right(new CRightDlg),
      m_submit(new QPushButton(QStringLiteral("提交"), this)), m_save(new QPushButton(QStringLiteral("保存"), this)),
      m_load(new QPushButton(QStringLiteral("加载"), this)) {
    setObjectName(QStringLiteral("CRaidFormDlg"));
    m_submit->setObjectName(QStringLiteral("1092"));
    m_save->setObjectName(QStringLiteral("1070"));
    m_load->setObjectName(QStringLiteral("1098"));
    // The splitters and the three panes start without a parent; adding them to a splitter or the
    // layout makes this form their owner.
    auto* lower = new QSplitter(Qt::Horizontal);
    lower->addWidget(m_left);
    lower->addWidget(m_right);
    lower->setStretchFactor(0, 3);
    lower->setStretchFactor(1, 2);
    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(m_first);
    split->addWidget(lower);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton* b : {m_submit, m_save, m_load}) buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(split, 1);
    layout->addLayout(buttons);

    // A changed layout parameter always asks for a new grid, so edits made by hand are lost when
    // the generation succeeds.
    connect(m_right, &CRightDlg::layoutChanged, this, &CRaidFormDlg::regenerate);
    // A grid for a different member count describes another array: follow the members, but
    // keep hand edits when only the order changes.
    connect(m_first, &CFirstDlg::membersChanged, this, [this] {
        if (m_left->grid().columns != m_first->count()) regenerate();
    });
    connect(m_submit, &QPushButton::clicked, this, &CRaidFormDlg::submit);
    connect(m_save, &QPushButton::clicked, this, &CRaidFormDlg::save);
    connect(m_load, &QPushButton::clicked, this, &CRaidFormDlg::load);
}

void CRaidFormDlg::log(uint8_t level, const QString& title, const QString& text) { m_frame.log(level, title, text); }

// Works on a copy of the shown grid and puts it back only on success, so a failure leaves the old
// grid on screen. A failure without a reason is not logged.
void CRaidFormDlg::regenerate() {
    RaidGrid grid = m_left->grid();
    std::string why;
    if (GenerateRaidGrid(m_first->count(), m_right->parameters(), grid, &why)) m_left->setGrid(grid);
    else if (!why.empty()) log(2, QStringLiteral("warning"), Q(why));
}

// Unbinds the form when its RAID is deleted. Members, grid and parameters stay, but submit refuses
// until createRaid binds a new record.
void CRaidFormDlg::deviceDeleted(const std::string& displayName) {
    if (displayName == m_bound) m_bound.clear();
}

void CRaidFormDlg::createRaid() {
    if (g_bBusy.load() != 0) {
        log(2, QStringLiteral("warning"), QString::fromUtf8(kBusy));
        return;
    }
    DeviceRegistry& list = m_frame.devices();
    // Finds the lowest number whose name is free: with the names for 0 and 2 in use, the new RAID
    // gets 1. Names are built by MakeRaidRecord, so the naming rule is not repeated here.
    int number = 0;
    auto taken = [&](int n) {
        const std::string name = MakeRaidRecord(n).displayName;
        return std::any_of(list.begin(), list.end(), [&](const DeviceRecord& d) { return d.displayName == name; });
    };
    while (taken(number)) ++number;
    // The binding is the display name rather than a pointer into the registry; submit looks the
    // record up again each time.
    m_bound = list.device(list.add(MakeRaidRecord(number)))->displayName;
    if (CQuendraLeftTreeCtrl* tree = m_frame.deviceTree()) tree->rebuildDeviceTree();
    if (m_frame.propertiesWnd()) m_frame.propertiesWnd()->showRaidForm();
}

// Adds a member row and, when the device carries md metadata, fills the form from it. A device
// without metadata, or one that cannot be searched, remains a plain member and the parameters stay
// as they are.
void CRaidFormDlg::addDevice(const DeviceRecord& device) {
    if (device.kind == DeviceKind::VirtualRaid || device.kind == DeviceKind::LogicalVolume) {
        log(2, QStringLiteral("warning"), QStringLiteral("%1: only disks and image files can be RAID members")
                                              .arg(Q(device.displayName)));
        return;
    }
    // This emits membersChanged, so the grid may already have been regenerated for the new count
    // before the metadata is looked at.
    m_first->addMember(Q(device.displayName), Q(device.path), Q(device.serial), QStringLiteral("0"), device.size);

    // Software RAID metadata on the member: its values go into the form (members are only read).
    std::vector<MdSuperblock> found;
    uint64_t size = 0;
    std::string error;
    if (!FindMdSuperblocks(device.path, found, size, error) || found.empty()) return;
    // The first superblock with a good checksum wins. If none has one, the first found is used and
    // the log line says that the checksum does not match.
    const MdSuperblock* sb = &found.front();
    for (const auto& s : found)
        if (s.checksumOk) {
            sb = &s;
            break;
        }
    log(1, QStringLiteral("RAID"),
        Q(fmt::format("{}: md {} superblock, level {} {}, chunk {} bytes, data offset {}, role {} of {}{}",
                      device.displayName, sb->version, sb->level, MdLayoutName(sb->level, sb->layout), sb->chunkBytes,
                      sb->dataOffset, sb->role, sb->raidDisks, sb->checksumOk ? "" : " (checksum mismatch)")));
    MdFormValues form = MdToForm(*sb);
    if (!form.usable) {
        log(2, QStringLiteral("warning"), Q(form.why));
        return;
    }
    // Starts from the current parameters because the metadata replaces only four of them; the HP
    // text remains as the user left it.
    RaidParameters params = m_right->parameters();
    params.type = form.params.type;
    params.rotation = form.params.rotation;
    params.blockIndex = form.params.blockIndex;
    params.offsetText = form.params.offsetText;
    m_right->setParameters(params);
    // A layout that the form's own rules do not produce comes with a ready grid, which fits only
    // once the member count matches. For an array of 4 disks, the first three additions regenerate
    // the grid and the fourth installs the ready one. The other branch must call regenerate, as
    // setParameters sends no signal.
    if (!form.matchesForm && m_first->count() == form.grid.columns) m_left->setGrid(form.grid);
    else regenerate();
}

void CRaidFormDlg::submit() {
    DeviceRecord* raid = nullptr;
    // The kind is checked as well as the name, so another sort of device with the same name is
    // never overwritten.
    for (DeviceRecord& d : m_frame.devices())
        if (!m_bound.empty() && d.displayName == m_bound && d.kind == DeviceKind::VirtualRaid) raid = &d;
    if (!raid) {
        LogRaidRefused("error", 1, 3, m_frame.logTarget());
        return;
    }
    // The record is read by a running worker's engine: it cannot be rebuilt under it.
    if (g_bBusy.load() != 0) {
        log(2, QStringLiteral("warning"), QString::fromUtf8(kBusy));
        return;
    }
    m_submit->setEnabled(false);
    SubmitRaid(*raid, m_first->members(), m_left->grid(), m_right->parameters(), m_frame.logTarget());
    m_submit->setEnabled(true);
    // The pointer to the record is not used past this point. The tree is rebuilt whatever the
    // outcome of SubmitRaid.
    if (CQuendraLeftTreeCtrl* tree = m_frame.deviceTree()) tree->rebuildDeviceTree();
}

void CRaidFormDlg::save() {
    if (m_left->grid().columns < 1) return;
    QString path;
    // A set pickSavePath stands in for the dialog; an empty path from it counts as cancelled.
    if (pickSavePath) {
        path = pickSavePath();
    } else {
        // The proposed name is the local time, with hyphens where colons would stand, as some file
        // systems do not allow colons.
        const QString name = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss"));
        QFileDialog dialog(this, QString(), name, QStringLiteral("QXD files(*.qxd);;All files(*.*)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("qxd"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
        path = dialog.selectedFiles().front();
    }
    if (!path.isEmpty()) saveTo(path);
}

// Returns true only when the file was written; every failure is logged.
bool CRaidFormDlg::saveTo(const QString& path) {
    std::string error;
    // Never onto a member of the array, nor onto any other device open in the window.
    WriteGuard guard = GuardOfOpenDevices(m_frame.devices());
    std::vector<std::string> members;
    for (const RaidMember& m : m_first->members())
        if (!m.missing && !m.path.empty()) members.push_back(m.path);
    guard.guardPaths(members, "the RAID");
    if (SaveQxdFile(path.toStdString(), m_right->parameters(), m_left->grid(), error, guard)) return true;
    log(3, QStringLiteral("error"), Q(error));
    // An error that starts with this text gets a message box besides its log line. The test
    // depends on the exact wording, so a change to the prefix where the error is made must be
    // repeated here.
    if (error.rfind("RAID configuration: ", 0) == 0) ShowWriteRefusal(this, QStringLiteral("保存"), Q(error));
    return false;
}

void CRaidFormDlg::load() {
    QString path;
    if (pickLoadPath) {
        path = pickLoadPath();
    } else {
        QFileDialog dialog(this, QString(), QString(), QStringLiteral("QXD files(*.qxd);;All files(*.*)"));
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setDefaultSuffix(QStringLiteral("qxd"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
        path = dialog.selectedFiles().front();
    }
    if (!path.isEmpty()) loadFrom(path);
}

void CRaidFormDlg::loadFrom(const QString& path) {
    QxdContents contents;
    std::string error;
    if (!LoadQxdFile(path.toStdString(), contents, error)) {
        log(3, QStringLiteral("error"), Q(error));
        return;
    }
    // Nothing was found in the file that the form could use, so the form stays untouched and no
    // line is logged.
    if (contents.fields == 0) return;
    // Sending no signal matters here: a regeneration would overwrite the hand-edited grid that the
    // file may hold. The loaded grid is not compared with the member list, and a later
    // membersChanged with a count other than its columns calls regenerate.
    m_right->setParameters(ApplyQxd(contents, m_right->parameters()));
    if (contents.grid) m_left->setGrid(*contents.grid);
}

}  // namespace quendra::app
