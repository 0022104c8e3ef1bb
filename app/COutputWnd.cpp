/*
 * Builds a dock pane around a three-column list and keeps a log in it. Records become rows stamped
 * with the time of their arrival and coloured by level, and m_rowCounter is the position handed to
 * the list for the next one. Saving flushes the list, reads the rows back from it and writes them
 * as UTF-16LE through the write guard. An event filter on the list shares its width out among the
 * columns, and a button in the caption switches the pane between two sizes.
 */
#include "app/COutputWnd.h"

#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QResizeEvent>
#include <QToolButton>

#include <algorithm>

#include "app/CommandIds.h"
#include "app/TFColorListCtrl.h"
#include "app/WriteRefusal.h"
#include "platform/File.h"

namespace quendra::app {

COutputWnd::COutputWnd(QWidget* parent)
    : QDockWidget(QStringLiteral("输出"), parent), m_list(new TFColorListCtrl(this)), m_enlarge(new QToolButton) {
    setObjectName(QStringLiteral("COutputWnd"));
    // The caption with a button that enlarges the pane; dragging and double-clicking the
    // caption still move and float it.
    auto* caption = new QWidget(this);
    auto* captionLayout = new QHBoxLayout(caption);
    captionLayout->setContentsMargins(6, 1, 2, 1);
    captionLayout->addWidget(new QLabel(QStringLiteral("输出"), caption));
    captionLayout->addStretch(1);
    // The button was made without a parent in the initialiser list, before the caption existed;
    // from here on the caption owns and deletes it.
    m_enlarge->setParent(caption);
    m_enlarge->setObjectName(QStringLiteral("enlargeLog"));
    m_enlarge->setAutoRaise(true);
    m_enlarge->setText(QStringLiteral("放大"));
    m_enlarge->setToolTip(QStringLiteral("放大日志窗口"));
    connect(m_enlarge, &QToolButton::clicked, this, [this] { setEnlarged(!m_enlarged); });
    captionLayout->addWidget(m_enlarge);
    setTitleBarWidget(caption);
    m_list->setColumns({QStringLiteral("类型"), QStringLiteral("日期"), QStringLiteral("提示")});
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, &COutputWnd::showContextMenu);
    setWidget(m_list);
    // Widths follow the list's own size, which changes after the pane's.
    m_list->installEventFilter(this);
    // The start-up row, in default colours.
    int row = m_list->insertItem(m_rowCounter, QStringLiteral("Devices"));
    m_list->setItemText(row, 1, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    m_list->setItemText(row, 2, QStringLiteral("Enumeration of devices"));
    // The start-up row took position 0, so the first record goes in at 1.
    ++m_rowCounter;
    m_list->flush();
}

// Level 0 and an unknown level both give black; only known tells them apart, and addRecord uses it
// to leave the default colours on a row whose level is above 3.
QRgb COutputWnd::levelColour(uint8_t level, bool* known) {
    if (known) *known = level <= 3;
    switch (level) {
    case 0: return qRgb(0, 0, 0);
    case 1: return qRgb(0, 255, 0);
    case 2: return qRgb(200, 65, 20);
    case 3: return qRgb(255, 0, 0);
    default: return qRgb(0, 0, 0);
    }
}

void COutputWnd::addRecord(const LogRecord& record) {
    int row = m_list->insertItem(m_rowCounter, QString::fromStdString(record.title));
    m_list->setItemText(row, 1, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    m_list->setItemText(row, 2, QString::fromStdString(record.text));
    bool known = false;
    QRgb colour = levelColour(record.level, &known);
    if (known)
        for (int column = 0; column < 3; ++column) m_list->setItemTextColour(row, column, colour);
    m_list->ensureVisibleLater(row);
    ++m_rowCounter;
}

// The flag and the button's text change even when the pane floats or has no main window as parent;
// only the resizing is skipped then.
void COutputWnd::setEnlarged(bool enlarged) {
    m_enlarged = enlarged;
    m_enlarge->setText(enlarged ? QStringLiteral("还原") : QStringLiteral("放大"));
    m_enlarge->setToolTip(enlarged ? QStringLiteral("还原日志窗口") : QStringLiteral("放大日志窗口"));
    if (isFloating()) return;  // a floating pane is sized by its own window
    auto* frame = qobject_cast<QMainWindow*>(parentWidget());
    if (!frame) return;
    Qt::Orientation along = frame->dockWidgetArea(this) == Qt::LeftDockWidgetArea ||
                                    frame->dockWidgetArea(this) == Qt::RightDockWidgetArea
                                ? Qt::Horizontal
                                : Qt::Vertical;
    int whole = along == Qt::Vertical ? frame->height() : frame->width();
    // A window 900 pixels high gives the enlarged pane 900 * 2 / 3 = 600.
    frame->resizeDocks({this}, {enlarged ? whole * 2 / 3 : kUsualHeight}, along);
    m_list->flush();
}

// The counter must go back to 0 together with the rows, since addRecord passes it on as the insert
// position.
void COutputWnd::clearLog() {
    m_list->deleteAllItems();
    m_rowCounter = 0;
}

// Only a refusal by the guard is reported, by a record and a message box; any other failure to
// open just returns false.
bool COutputWnd::saveLogTo(const QString& path) {
    m_list->flush();
    int rows = m_list->itemCount();
    const WriteGuard guard = writeGuard ? writeGuard() : WriteGuard();
    File file;
    WriteVerdict verdict;
    if (!guard.open(path.toStdString(), File::Mode::CreateAlways, file, &verdict)) {
        if (verdict.refused()) {
            const QString text = QString::fromStdString("Save log: " + verdict.text() + "; it is not overwritten");
            addRecord({3, "error", text.toStdString()});
            ShowWriteRefusal(this, QStringLiteral("保存日志"), text);
        }
        return false;
    }
    QByteArray bytes("\xFF\xFE", 2);
    for (int row = 0; row < rows; ++row) {
        QString line = m_list->itemText(row, 0) + u'\t' + m_list->itemText(row, 1) + u'\t' + m_list->itemText(row, 2) +
                       QStringLiteral("\r\n");
        for (QChar c : line) {
            char16_t unit = c.unicode();
            // Low byte first, so a tab (U+0009) becomes 09 00. A character beyond U+FFFF arrives
            // as two QChars, and its surrogates are written in that order.
            bytes.append(char(unit & 0xFF));
            bytes.append(char(unit >> 8));
        }
    }
    bool ok = true;
    for (qsizetype done = 0; ok && done < bytes.size();) {
        // Pieces of at most 1 MiB: 2.5 MiB goes out as 1, 1 and 0.5. A piece written short clears
        // ok, which ends the loop.
        const auto chunk = static_cast<uint32_t>(std::min<qsizetype>(bytes.size() - done, 1 << 20));
        ok = file.writeAt(bytes.constData() + done, chunk, static_cast<uint64_t>(done)) == chunk;
        done += chunk;
    }
    // close() stands first so that the file is closed even after a failed write; either failure
    // makes the result false.
    return file.close() && ok;
}

// A cancelled dialog leaves the path empty, and nothing is written.
void COutputWnd::saveLog() {
    QString path;
    if (pickSavePath) {
        path = pickSavePath();
    } else {
        QFileDialog dialog(this, QString(), QStringLiteral("quendra.log"),
                           QStringLiteral("Log Files (*.log);;All Files (*)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("log"));
        dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) path = dialog.selectedFiles().first();
    }
    // A file that cannot be created is passed over without a message.
    if (!path.isEmpty()) saveLogTo(path);
}

// Without a selected row no menu appears. Dismissing the menu gives a null action, which matches
// neither entry.
void COutputWnd::showContextMenu(const QPoint& pos) {
    if (!m_list->selectionModel() || !m_list->selectionModel()->hasSelection()) return;
    QMenu menu(this);
    QAction* clear = menu.addAction(QStringLiteral("清除日志"));
    clear->setData(int(ID_LOG_CLEAR));
    QAction* save = menu.addAction(QStringLiteral("保存日志"));
    save->setData(int(ID_LOG_SAVE));
    QAction* chosen = menu.exec(m_list->viewport()->mapToGlobal(pos));
    if (chosen == clear) clearLog();
    else if (chosen == save) saveLog();
}

// Only watches: the event still goes on to the list, which needs it for its own layout.
bool COutputWnd::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::Resize)
        layoutColumns(static_cast<QResizeEvent*>(event)->size().width() - 2 * m_list->frameWidth());
    return QDockWidget::eventFilter(watched, event);
}

// Integer division never exceeds the width: 803 gives 200, 200 and 401, leaving 2 pixels over. A
// width of zero or less, as when the frame takes up the whole list, keeps the former columns.
void COutputWnd::layoutColumns(int width) {
    if (width <= 0) return;
    m_list->setColumnWidth(0, width / 4);
    m_list->setColumnWidth(1, width / 4);
    m_list->setColumnWidth(2, width / 2);
}

}  // namespace quendra::app
