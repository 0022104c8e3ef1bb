#pragma once
// The properties pane ("属性", docked at the right): the RAID form while the device window is
// active ("RAID配置"), the filter settings while a partition window is ("文件属性设置").
#include <QDockWidget>

class QStackedWidget;

namespace quendra::app {

class CRaidFormDlg;

class CPropertiesWnd final : public QDockWidget {
    Q_OBJECT
public:
    explicit CPropertiesWnd(QWidget* parent = nullptr);
    void showRaidForm();
    void showFilterSettings();
    bool raidFormShown() const;
    QWidget* raidForm() const { return m_raid; }
    QWidget* filterSettings() const { return m_filter; }
    // The RAID form fills the RAID page (made by the main frame, which it needs).
    void setRaidForm(CRaidFormDlg* form);
    CRaidFormDlg* raidFormDlg() const { return m_raidForm; }

private:
    QStackedWidget* m_stack;
    QWidget* m_raid;
    QWidget* m_filter;
    CRaidFormDlg* m_raidForm = nullptr;
};

}  // namespace quendra::app
