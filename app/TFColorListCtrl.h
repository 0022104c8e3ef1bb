#pragma once
// Report-style list with per-cell text and background colours (the log pane's list). Rows are
// stored at once and shown in batches: an engine may log thousands of lines a second, and one
// repaint per line would make the worker crawl.
#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>
#include <QTableView>
#include <QTimer>

#include <vector>

namespace quendra::app {

class TFColorListModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Row {
        QStringList texts;
        std::vector<QRgb> backColours;  // missing entry: white
        std::vector<QRgb> textColours;  // missing entry: black
    };

    explicit TFColorListModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void setHeaders(const QStringList& headers);
    // Inserts at row (clamped to the end of the stored rows); shown at the next publish().
    void insertRow(int row, const QStringList& texts);
    void setText(int row, int column, const QString& text);
    void setTextColour(int row, int column, QRgb colour);
    void setBackColour(int row, int column, QRgb colour);
    void clearRows();
    // Makes every stored row visible to the views; true when rows were added.
    bool publish();

    int storedRows() const { return int(m_rows.size()); }
    const Row& row(int index) const { return m_rows[size_t(index)]; }

private:
    QStringList m_headers;
    std::vector<Row> m_rows;
    int m_published = 0;
};

class TFColorListCtrl final : public QTableView {
    Q_OBJECT
public:
    explicit TFColorListCtrl(QWidget* parent = nullptr);

    TFColorListModel* colourModel() const { return m_model; }
    void setColumns(const QStringList& headers);
    int insertItem(int row, const QString& text);
    void setItemText(int row, int column, const QString& text);
    void setItemTextColour(int row, int column, QRgb colour);
    void deleteAllItems();
    int itemCount() const { return m_model->storedRows(); }
    QString itemText(int row, int column) const;
    QRgb itemTextColour(int row, int column) const;
    // Scrolls the row into view at the next batch (coalesced).
    void ensureVisibleLater(int row);
    // Shows pending rows now (tests and saving call it).
    void flush();

private:
    TFColorListModel* m_model;
    QTimer m_batch;
    int m_scrollTo = -1;
    // The newest row was asked for: stay at the end while the layout settles (late changes of
    // the scroll range would otherwise leave it half hidden). Scrolling by hand ends it.
    bool m_followEnd = false;
};

}  // namespace quendra::app
