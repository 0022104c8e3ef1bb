#pragma once
// The main window: tabbed child windows (the device window first, then one per opened
// partition), the menu bars of both window kinds, the toolbar, the status bar with its links,
// the log pane at the bottom and the properties pane at the right. It owns the device registry.
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/CGuiTarget.h"
#include "devices/DeviceRegistry.h"
#include "fs/AnalysisStore.h"

class QMdiArea;
class QMdiSubWindow;
class QTabBar;
class QToolBar;
class QMenu;
class QAction;
class QUrl;

namespace quendra::update {
class UpdateCheckThread;
}

namespace quendra::app {

class CChildFrame;
class CLgDlg;
class COutputWnd;
class CPropertiesWnd;
class CQuendraLeftTreeCtrl;
class CMyStatusBar;

// Fills the device list on the splash thread; records it reports are shown once the log pane exists.
using DiskEnumerator = std::function<void(DeviceList&, ReportTarget*)>;

class CMainFrame final : public QMainWindow {
    Q_OBJECT
public:
    struct Options {
        DiskEnumerator enumerate;  // fills the device list on the splash thread
        int splashTickMs = 1000;
        bool showSplash = true;
        bool checkForUpdates = false;  // the silent update check once the window is up
    };

    explicit CMainFrame(Options options, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Enumeration with the splash, bars, panes and the device window; false when a step fails.
    bool create();

    // The device registry of the window: devices, their partitions and the analyses, by id.
    DeviceRegistry& devices() { return m_devices; }
    AnalysisStore& analyses() { return m_analyses; }
    COutputWnd* outputWnd() const { return m_output; }
    CPropertiesWnd* propertiesWnd() const { return m_properties; }
    ReportTarget* logTarget() { return m_logTarget.get(); }
    QMdiArea* mdiArea() const { return m_mdi; }
    QTabBar* tabBar() const;
    QToolBar* toolBar() const { return m_toolBar; }
    CMyStatusBar* linkBar() const { return m_statusBar; }
    int activeTabIndex() const { return m_activeTab; }
    uint32_t productId() const { return m_productId; }
    const QString& programFolder() const { return m_programFolder; }
    // The start-up update check, when the options asked for one.
    update::UpdateCheckThread* updateCheck() const { return m_updateCheck.get(); }

    CChildFrame* deviceWindow() const;
    CQuendraLeftTreeCtrl* deviceTree() const;
    CChildFrame* activeChild() const;
    CQuendraLeftTreeCtrl* activeTree() const;
    // A partition window with the given tab label (its analysis comes with the partition windows).
    CChildFrame* openPartitionWindow(const QString& name);

    // The menu bar's menus for each window kind, and the action of a command id in them.
    const std::vector<QMenu*>& deviceMenus() const { return m_deviceMenus; }
    const std::vector<QMenu*>& partitionMenus() const { return m_partitionMenus; }
    QAction* toolbarAction(int id) const;

    // One log row from the UI thread.
    void log(uint8_t level, const QString& title, const QString& text);
    // Every command of the menus and the toolbar.
    void onCommand(int id);

    // Vendor web page (help, contact, service, home); logs a warning when no host is set.
    void openVendorPage(const QString& path);
    void startDocumentAnalysis();
    // Replaces the browser (tests).
    std::function<void(const QUrl&)> openUrl;
    // Runs the logical-volume dialog (tests fill it); default: modal. True when it ended with OK.
    std::function<bool(CLgDlg&)> runLgDlg;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    void buildToolBar();
    void buildDocks();
    void showMenusFor(int tabIndex);
    void onTabChanged(int index);
    void onTabContextMenu(const QPoint& pos);
    QMenu* addMenu(std::vector<QMenu*>& into, const QString& title);
    QAction* addItem(QMenu* menu, const QString& text, int id, bool enabled = true);
    CChildFrame* addChild(int kind, const QString& title);
    void saveLayout();
    void restoreLayout();

    Options m_options;
    DeviceRegistry m_devices;
    AnalysisStore m_analyses{m_devices};
    QMdiArea* m_mdi = nullptr;
    COutputWnd* m_output = nullptr;
    CPropertiesWnd* m_properties = nullptr;
    CMyStatusBar* m_statusBar = nullptr;
    QToolBar* m_toolBar = nullptr;
    std::unique_ptr<CLogTarget> m_logTarget;
    std::vector<QMenu*> m_deviceMenus;
    std::vector<QMenu*> m_partitionMenus;
    std::map<int, QAction*> m_toolbarActions;
    int m_activeTab = -1;
    uint32_t m_productId = 3;
    QString m_programFolder;
    std::unique_ptr<update::UpdateCheckThread> m_updateCheck;
};

}  // namespace quendra::app
