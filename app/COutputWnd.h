#pragma once
// The log pane ("输出"): one row per log record with its time, coloured by level; clear and
// save (UTF-16LE with a byte-order mark) from the context menu.
#include <QDockWidget>
#include <QString>

#include <functional>

class QToolButton;

#include "core/Report.h"
#include "devices/WriteGuard.h"

namespace quendra::app {

class TFColorListCtrl;

class COutputWnd final : public QDockWidget {
    Q_OBJECT
public:
    explicit COutputWnd(QWidget* parent = nullptr);
    static constexpr int kUsualHeight = 180;  // pixels: the caption and about four rows

    // Appends one row (UI thread only; workers go through CLogTarget).
    void addRecord(const LogRecord& record);
    void clearLog();
    // Writes every row as "%s\t%s\t%s\r\n" in UTF-16LE after FF FE; false when the file cannot be
    // created or the write guard refuses it (then a message box and an error record say why).
    bool saveLogTo(const QString& path);
    // Save with the file dialog (command 32846).
    void saveLog();

    // Makes the pane take half the window's height (the four rows it starts with are too few
    // to read a long log), or gives it back its usual height.
    void setEnlarged(bool enlarged);
    bool enlarged() const { return m_enlarged; }
    QToolButton* enlargeButton() const { return m_enlarge; }

    TFColorListCtrl* list() const { return m_list; }
    int rowCounter() const { return m_rowCounter; }
    static QRgb levelColour(uint8_t level, bool* known = nullptr);

    // Replaces the save dialog (tests).
    std::function<QString()> pickSavePath;
    // What the log file must not be written onto (the devices open in the window).
    std::function<WriteGuard()> writeGuard;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showContextMenu(const QPoint& pos);
    void layoutColumns(int width);

    TFColorListCtrl* m_list;
    QToolButton* m_enlarge;
    int m_rowCounter = 0;
    bool m_enlarged = false;
};

}  // namespace quendra::app
