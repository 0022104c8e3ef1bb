/*
 * Keeps a list of coloured rows that can grow much faster than it is painted. New rows go into the
 * model's store at once, but views see only the first m_published of them. Inserting a row or
 * asking for a scroll starts a single-shot timer, whose flush publishes the waiting rows in one
 * step and then scrolls to the last row asked for. Edits to a row already shown are signalled at
 * once, edits to a waiting row are not. The timer and the signals tie all of this to the widget's
 * own thread.
 */
#include "app/TFColorListCtrl.h"

#include <QHeaderView>
#include <QScrollBar>

#include <algorithm>

namespace quendra::app {

namespace {
constexpr QRgb kWhite = 0xFFFFFF;
constexpr QRgb kBlack = 0x000000;
constexpr int kBatchMs = 40;

void GrowTo(std::vector<QRgb>& colours, int column) {
    // A write to column 3 of a vector with one entry grows it to four. Callers reject negative
    // columns first, since the cast to size_t needs that.
    if (int(colours.size()) <= column) colours.resize(size_t(column) + 1, 0);
}
}  // namespace

TFColorListModel::TFColorListModel(QObject* parent) : QAbstractTableModel(parent) {}

int TFColorListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_published; }

int TFColorListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_headers.size());
}

QVariant TFColorListModel::data(const QModelIndex& index, int role) const {
    // Stored rows past m_published are refused here, because views have not been told about them
    // yet.
    if (!index.isValid() || index.row() >= m_published) return {};
    const Row& r = m_rows[size_t(index.row())];
    int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return column < r.texts.size() ? r.texts[column] : QString();
    case Qt::ForegroundRole: {
        QRgb c = column < int(r.textColours.size()) ? r.textColours[size_t(column)] : kBlack;
        // Only the three channels are used, so a colour stored without an alpha byte still paints
        // opaque.
        return QColor(qRed(c), qGreen(c), qBlue(c));
    }
    case Qt::BackgroundRole: {
        QRgb c = column < int(r.backColours.size()) ? r.backColours[size_t(column)] : kWhite;
        return QColor(qRed(c), qGreen(c), qBlue(c));
    }
    default:
        return {};
    }
}

QVariant TFColorListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < m_headers.size())
        return m_headers[section];
    return {};
}

void TFColorListModel::setHeaders(const QStringList& headers) {
    beginResetModel();
    m_headers = headers;
    endResetModel();
}

void TFColorListModel::insertRow(int row, const QStringList& texts) {
    // Rows go in at the end of the shown part or later, so a published row never moves.
    row = std::clamp(row, m_published, int(m_rows.size()));
    // With 100 rows shown and 130 stored, row 20 becomes 100 and row 200 becomes 130. No insert
    // signal is needed here: publish() announces the row later.
    Row r;
    r.texts = texts;
    m_rows.insert(m_rows.begin() + row, std::move(r));
}

void TFColorListModel::setText(int row, int column, const QString& text) {
    if (row < 0 || row >= int(m_rows.size()) || column < 0) return;
    QStringList& texts = m_rows[size_t(row)].texts;
    while (texts.size() <= column) texts.append(QString());
    texts[column] = text;
    // A waiting row needs no signal, as views read its current text once it is published.
    if (row < m_published) emit dataChanged(index(row, column), index(row, column));
}

void TFColorListModel::setTextColour(int row, int column, QRgb colour) {
    if (row < 0 || row >= int(m_rows.size()) || column < 0) return;
    GrowTo(m_rows[size_t(row)].textColours, column);
    m_rows[size_t(row)].textColours[size_t(column)] = colour;
    if (row < m_published) emit dataChanged(index(row, column), index(row, column));
}

void TFColorListModel::setBackColour(int row, int column, QRgb colour) {
    if (row < 0 || row >= int(m_rows.size()) || column < 0) return;
    GrowTo(m_rows[size_t(row)].backColours, column);
    m_rows[size_t(row)].backColours[size_t(column)] = colour;
    if (row < m_published) emit dataChanged(index(row, column), index(row, column));
}

// The reset makes views drop their indexes, and the published count goes to zero inside it so that
// it never exceeds the stored rows.
void TFColorListModel::clearRows() {
    beginResetModel();
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_published = 0;
    endResetModel();
}

bool TFColorListModel::publish() {
    int total = int(m_rows.size());
    if (total == m_published) return false;
    // With 100 shown and 130 stored this announces rows 100 to 129. The early return above matters
    // because an empty range, last before first, is not valid here. The count must change between
    // begin and end.
    beginInsertRows({}, m_published, total - 1);
    m_published = total;
    endInsertRows();
    return true;
}

TFColorListCtrl::TFColorListCtrl(QWidget* parent) : QTableView(parent), m_model(new TFColorListModel(this)) {
    setModel(m_model);
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    verticalHeader()->setVisible(false);
    // One fixed height for all rows spares the view measuring each of them.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setHighlightSections(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_batch.setSingleShot(true);
    m_batch.setInterval(kBatchMs);
    connect(&m_batch, &QTimer::timeout, this, &TFColorListCtrl::flush);
    // The range can still change after flush() has scrolled, so the bar is moved to each new
    // maximum while the end is being followed.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        if (m_followEnd) verticalScrollBar()->setValue(max);
    });
    // Qt emits actionTriggered for the user's scrolling but not for setValue(), so the handler
    // above does not switch off following by itself.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { m_followEnd = false; });
}

void TFColorListCtrl::setColumns(const QStringList& headers) { m_model->setHeaders(headers); }

int TFColorListCtrl::insertItem(int row, const QString& text) {
    row = std::clamp(row, 0, m_model->storedRows());
    m_model->insertRow(row, {text});
    // A running timer is not restarted, so a steady stream of inserts cannot put off the next
    // batch.
    if (!m_batch.isActive()) m_batch.start();
    return row;
}

void TFColorListCtrl::setItemText(int row, int column, const QString& text) { m_model->setText(row, column, text); }

void TFColorListCtrl::setItemTextColour(int row, int column, QRgb colour) { m_model->setTextColour(row, column, colour); }

void TFColorListCtrl::deleteAllItems() {
    // A pending flush and its scroll target refer to the old rows, so both are dropped before the
    // rows go.
    m_batch.stop();
    m_scrollTo = -1;
    m_followEnd = false;
    m_model->clearRows();
}

// Reads the stored rows, including those not yet shown; a cell that was never set gives an empty
// string.
QString TFColorListCtrl::itemText(int row, int column) const {
    if (row < 0 || row >= m_model->storedRows()) return {};
    const auto& texts = m_model->row(row).texts;
    return column >= 0 && column < texts.size() ? texts[column] : QString();
}

QRgb TFColorListCtrl::itemTextColour(int row, int column) const {
    if (row < 0 || row >= m_model->storedRows() || column < 0) return qRgb(0, 0, 0);
    const auto& colours = m_model->row(row).textColours;
    QRgb c = column < int(colours.size()) ? colours[size_t(column)] : kBlack;
    // qRgb() sets alpha to 255, so stored 0x000000 comes back as 0xFF000000 and callers get one
    // form for the same colour.
    return qRgb(qRed(c), qGreen(c), qBlue(c));
}

void TFColorListCtrl::ensureVisibleLater(int row) {
    // Only the latest request survives until the batch runs.
    m_scrollTo = row;
    if (!m_batch.isActive()) m_batch.start();
}

void TFColorListCtrl::flush() {
    m_batch.stop();
    m_model->publish();
    // The check comes after publish(), so a row inserted in this batch is already a valid target.
    if (m_scrollTo >= 0 && m_scrollTo < m_model->rowCount()) {
        // The view lays out inserted rows later; scrolling before that stops at the old end.
        executeDelayedItemsLayout();
        updateGeometries();
        // The newest row all the way: item scrolling would leave its last pixels under the edge.
        m_followEnd = m_scrollTo == m_model->rowCount() - 1;
        if (m_followEnd) scrollToBottom();
        else scrollTo(m_model->index(m_scrollTo, 0));
    }
    m_scrollTo = -1;
}

}  // namespace quendra::app
