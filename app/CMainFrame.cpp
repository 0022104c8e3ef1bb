#include "app/CMainFrame.h"
#include "app/CLgDlg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDockWidget>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QSettings>
#include <QTabBar>
#include <QToolBar>
#include <QUrl>

#include <algorithm>

#include "app/AppSettings.h"
#include "app/CChildFrame.h"
#include "app/CMyStatusBar.h"
#include "app/COutputWnd.h"
#include "app/WriteRefusal.h"
#include "app/CPartitionWindows.h"
#include "app/CPropertiesWnd.h"
#include "app/CRaidFormDlg.h"
#include "app/CQuendraLeftTreeCtrl.h"
#include "app/CQuendraLeftView.h"
#include "app/CSplashDlg.h"
#include "app/CommandIds.h"
#include "app/QuendraIcons.h"
#include "update/UpdateCheckThread.h"

namespace quendra::app {

namespace {

const QString kDeviceWindowTitle = QStringLiteral("HardWare Device");
// Must match the number of leading device entries in kToolbarIds, which showMenusFor splits by
// position: index 11, ID_STOP, is the last device button and index 12, ID_RELOAD, the first
// partition button.
constexpr int kDeviceButtons = 12;
// Toolbar order; the first twelve belong to the device window, the rest to partition windows.
const int kToolbarIds[] = {ID_OPEN_IMAGE,     ID_CREATE_BACKUP,  ID_SCAN_FILES,    ID_CREATE_REGION, ID_FREE_SPACE,
                           ID_FILE_TYPE,      ID_SCAN_PARTITIONS, ID_SAVE_SCAN_INFO, ID_OPEN_SCAN_INFO, ID_CREATE_RAID,
                           ID_LOGICAL_VOLUME, ID_STOP,           ID_RELOAD,        ID_SAVE_SELECTED, ID_SAVE_CHECKED,
                           ID_CLEAR_CHECKS,   ID_SELECT_ALL};

QString ToolTip(int id) {
    switch (id) {
    case ID_OPEN_IMAGE: return QStringLiteral("打开镜像文件");
    case ID_CREATE_BACKUP: return QStringLiteral("创建镜像文件");
    case ID_SCAN_FILES: return QStringLiteral("扫描文件");
    case ID_CREATE_REGION: return QStringLiteral("创建区域");
    case ID_FREE_SPACE: return QStringLiteral("提取空闲空间");
    case ID_FILE_TYPE: return QStringLiteral("文件类型提取");
    case ID_SCAN_PARTITIONS: return QStringLiteral("扫描分区");
    case ID_SAVE_SCAN_INFO: return QStringLiteral("保存扫描信息");
    case ID_OPEN_SCAN_INFO: return QStringLiteral("打开扫描信息");
    case ID_CREATE_RAID: return QStringLiteral("创建RAID");
    case ID_LOGICAL_VOLUME: return QStringLiteral("逻辑管理");
    case ID_STOP: return QStringLiteral("停止");
    case ID_RELOAD: return QStringLiteral("重新载入");
    case ID_SAVE_SELECTED: return QStringLiteral("单选保存文件");
    case ID_SAVE_CHECKED: return QStringLiteral("多选保存文件");
    case ID_CLEAR_CHECKS: return QStringLiteral("取消全选");
    case ID_SELECT_ALL: return QStringLiteral("全选");
    default: return {};
    }
}

// Keeps the records of work done before the log pane exists (one thread at a time).
class RecordBuffer final : public ReportTarget {
public:
    void logRecord(const LogRecord& record) override { m_records.push_back(record); }
    void progressRange(uint32_t) override {}
    void progressPos(uint32_t) override {}
    // A message to the operator becomes a record of level 2, the level the frame's own warnings
    // use. The text is copied, since a string_view need not outlive the call.
    void tellOperator(std::string_view title, std::string_view text) override {
        m_records.push_back({2, std::string(title), std::string(text)});
    }
    const std::vector<LogRecord>& records() const { return m_records; }

private:
    std::vector<LogRecord> m_records;
};

// The device window cannot be closed; only partition windows are.
class DeviceWindowGuard final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            // Ignoring the event refuses the close, and returning true keeps it from the subwindow
            // itself. This also keeps the device window at tab 0, which showMenusFor takes for
            // granted.
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

CMainFrame::CMainFrame(Options options, QWidget* parent) : QMainWindow(parent), m_options(std::move(options)) {
    setObjectName(QStringLiteral("CMainFrame"));
    setWindowIcon(AppIcon());
    resize(1280, 800);
}

CMainFrame::~CMainFrame() = default;

bool CMainFrame::create() {
    m_programFolder = QFileInfo(QCoreApplication::applicationFilePath()).absolutePath();
    m_productId = 3;

    // Enumeration runs before the log pane exists; what it reports is kept and shown after.
    RecordBuffer early;
    if (m_options.enumerate) {
        DeviceList found;
        if (m_options.showSplash) {
            // exec() holds create() here while the splash is up, so the locals the callback
            // captures by reference stay alive.
            CSplashDlg splash([this, &early, &found] { m_options.enumerate(found, &early); }, m_options.splashTickMs);
            splash.exec();
        } else {
            m_options.enumerate(found, &early);
        }
        m_devices.addAll(std::move(found));
    }

    m_mdi = new QMdiArea(this);
    m_mdi->setViewMode(QMdiArea::TabbedView);
    m_mdi->setTabPosition(QTabWidget::North);
    m_mdi->setTabShape(QTabWidget::Rounded);
    m_mdi->setTabsClosable(false);
    // Fixed tabs keep a tab's position equal to its place in creation order. activeChild and
    // onTabContextMenu use a tab index on subWindowList in that order, so movable tabs would make
    // them pick the wrong window.
    m_mdi->setTabsMovable(false);
    m_mdi->setDocumentMode(true);
    setCentralWidget(m_mdi);
    if (QTabBar* tabs = tabBar()) {
        tabs->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(tabs, &QWidget::customContextMenuRequested, this, &CMainFrame::onTabContextMenu);
        connect(tabs, &QTabBar::currentChanged, this, &CMainFrame::onTabChanged);
    } else {
        return false;
    }

    // The panes come before the first window because adding a tab can call onTabChanged, which
    // uses m_properties without a null check.
    buildDocks();
    m_logTarget = std::make_unique<CLogTarget>(m_output);
    for (const LogRecord& r : early.records()) m_output->addRecord(r);
    buildMenus();
    buildToolBar();
    m_statusBar = new CMyStatusBar(this);
    setStatusBar(m_statusBar);
    connect(m_statusBar, &CMyStatusBar::linkClicked, this, [this](const QString& path) { openVendorPage(path); });

    CChildFrame* device = addChild(int(WindowKind::Device), kDeviceWindowTitle);
    if (!device) return false;
    // restoreState can only place panes and toolbars that already exist, so this follows
    // buildDocks and buildToolBar.
    restoreLayout();
    device->leftView()->tree()->rebuildDeviceTree();
    CPartitionWindows::attach(*this);
    // Called directly once, so that menus, buttons, properties pane and title fit the first tab
    // even if no tab signal comes after the setup.
    onTabChanged(0);
    // Started once the log pane exists, which receives what the check reports; a failed
    // check is only logged, never shown in a box.
    if (m_options.checkForUpdates) {
        m_updateCheck = std::make_unique<update::UpdateCheckThread>(
            m_productId, m_programFolder, [this](const LogRecord& r) { m_output->addRecord(r); });
        m_updateCheck->start();
    }
    return true;
}

// QMdiArea has no public access to its tab bar, so it is looked up by type; the result is null
// before create() makes the area.
QTabBar* CMainFrame::tabBar() const { return m_mdi ? m_mdi->findChild<QTabBar*>() : nullptr; }

void CMainFrame::buildDocks() {
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks);
    m_output = new COutputWnd(this);
    m_output->writeGuard = [this] { return GuardOfOpenDevices(m_devices); };
    m_output->setAllowedAreas(Qt::AllDockWidgetAreas);
    addDockWidget(Qt::BottomDockWidgetArea, m_output);
    m_properties = new CPropertiesWnd(this);
    m_properties->setRaidForm(new CRaidFormDlg(*this));
    m_properties->setAllowedAreas(Qt::AllDockWidgetAreas);
    addDockWidget(Qt::RightDockWidgetArea, m_properties);
    // The panes move and float but never close: there is no menu to bring one back, and the
    // layout is restored at the next start.
    for (QDockWidget* dock : {static_cast<QDockWidget*>(m_output), static_cast<QDockWidget*>(m_properties)}) {
        dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
        dock->toggleViewAction()->setEnabled(false);
    }
    resizeDocks({m_output}, {COutputWnd::kUsualHeight}, Qt::Vertical);
    resizeDocks({m_properties}, {300}, Qt::Horizontal);
}

// The frame owns the menu, so it outlives the bar's clear() in showMenusFor and can be added again
// on a later tab change.
QMenu* CMainFrame::addMenu(std::vector<QMenu*>& into, const QString& title) {
    auto* menu = new QMenu(title, this);
    into.push_back(menu);
    return menu;
}

// The id travels in the lambda to onCommand; the copy in data() lets other code identify the
// action. A command with both a menu item and a button has two separate actions, so hiding the
// button leaves the menu item as it is.
QAction* CMainFrame::addItem(QMenu* menu, const QString& text, int id, bool enabled) {
    QAction* a = menu->addAction(text);
    a->setData(id);
    // Menu items of toolbar commands show the same picture, small.
    if (std::find(std::begin(kToolbarIds), std::end(kToolbarIds), id) != std::end(kToolbarIds))
        a->setIcon(ToolbarIcon(id));
    a->setEnabled(enabled);
    connect(a, &QAction::triggered, this, [this, id] { onCommand(id); });
    return a;
}

void CMainFrame::buildMenus() {
    QMenu* m = addMenu(m_deviceMenus, QStringLiteral("设备(&F)"));
    addItem(m, QStringLiteral("打开镜像文件"), ID_OPEN_IMAGE);
    m->addSeparator();
    addItem(m, QStringLiteral("创建镜像文件"), ID_CREATE_BACKUP);
    m->addSeparator();
    addItem(m, QStringLiteral("创建RAID"), ID_CREATE_RAID);
    addItem(m, QStringLiteral("逻辑管理"), ID_LOGICAL_VOLUME);

    m = addMenu(m_deviceMenus, QStringLiteral("设备操作(&E)"));
    addItem(m, QStringLiteral("扫描文件"), ID_SCAN_FILES);
    m->addSeparator();
    addItem(m, QStringLiteral("扫描分区"), ID_SCAN_PARTITIONS);
    m->addSeparator();
    addItem(m, QStringLiteral("创建区域"), ID_CREATE_REGION);
    m->addSeparator();
    addItem(m, QStringLiteral("文件类型提取"), ID_FILE_TYPE);
    m->addSeparator();
    addItem(m, QStringLiteral("提取空闲空间"), ID_FREE_SPACE);

    m = addMenu(m_deviceMenus, QStringLiteral("工具"));
    addItem(m, QStringLiteral("保存扫描信息"), ID_SAVE_SCAN_INFO);
    addItem(m, QStringLiteral("打开扫描信息"), ID_OPEN_SCAN_INFO);
    m->addSeparator();
    addItem(m, QStringLiteral("分析文档文件"), ID_DOCUMENT_ANALYSIS);

    m = addMenu(m_deviceMenus, QStringLiteral("语言"));
    addItem(m, QStringLiteral("简体(Simplified)"), ID_LANG_SIMPLIFIED, false);
    addItem(m, QStringLiteral("繁体(Traditional)"), ID_LANG_TRADITIONAL, false);
    addItem(m, QStringLiteral("英文(English)"), ID_LANG_ENGLISH, false);

    m = addMenu(m_deviceMenus, QStringLiteral("帮助(&H)"));
    addItem(m, QStringLiteral("使用帮助"), ID_HELP);
    addItem(m, QStringLiteral("关于Linux数据恢复软件"), ID_ABOUT);
    addItem(m, QStringLiteral("退出"), ID_EXIT);

    m = addMenu(m_partitionMenus, QStringLiteral("分区"));
    addItem(m, QStringLiteral("重新载入"), ID_RELOAD);
    m = addMenu(m_partitionMenus, QStringLiteral("文件功能"));
    addItem(m, QStringLiteral("单选保存文件"), ID_SAVE_SELECTED);
    addItem(m, QStringLiteral("多选保存文件"), ID_SAVE_CHECKED);
    m = addMenu(m_partitionMenus, QStringLiteral("工具"));
    addItem(m, QStringLiteral("取消全选"), ID_CLEAR_CHECKS);
    addItem(m, QStringLiteral("全选"), ID_SELECT_ALL);
    QMenu* codes = m->addMenu(QStringLiteral("编码转化"));
    addItem(codes, QStringLiteral("BIG5"), ID_CODE_BIG5, false);
    addItem(codes, QStringLiteral("UNICODE"), ID_CODE_UNICODE, false);
    addItem(codes, QStringLiteral("ASNI"), ID_CODE_ANSI, false);
    addItem(codes, QStringLiteral("UTF-8"), ID_CODE_UTF8, false);
    m = addMenu(m_partitionMenus, QStringLiteral("帮助"));
    addItem(m, QStringLiteral("使用帮助"), ID_HELP);
    addItem(m, QStringLiteral("关于Linux数据恢复软件"), ID_ABOUT);

    // The toolbar does not exist yet, so this only fills the menu bar; toolbarAction returns null
    // for each id until buildToolBar has run.
    showMenusFor(0);
}

void CMainFrame::buildToolBar() {
    m_toolBar = new QToolBar(QStringLiteral("工具栏"), this);
    // saveState and restoreState identify a toolbar by its object name, so changing this name
    // loses its saved position.
    m_toolBar->setObjectName(QStringLiteral("MainToolBar"));
    m_toolBar->setIconSize(QSize(48, 48));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolBar->setMovable(true);
    for (int id : kToolbarIds) {
        QAction* a = m_toolBar->addAction(ToolbarIcon(id), ToolTip(id));
        a->setData(id);
        a->setToolTip(ToolTip(id));
        connect(a, &QAction::triggered, this, [this, id] { onCommand(id); });
        m_toolbarActions[id] = a;
    }
    m_toolBar->toggleViewAction()->setEnabled(false);
    addToolBar(Qt::TopToolBarArea, m_toolBar);
}

QAction* CMainFrame::toolbarAction(int id) const {
    auto it = m_toolbarActions.find(id);
    return it == m_toolbarActions.end() ? nullptr : it->second;
}

void CMainFrame::showMenusFor(int tabIndex) {
    // Tab 0 is the device window, added first by create(); a negative index counts as the device
    // window too.
    bool device = tabIndex <= 0;
    QMenuBar* bar = menuBar();
    bar->clear();
    for (QMenu* m : device ? m_deviceMenus : m_partitionMenus) bar->addMenu(m);
    int i = 0;
    for (int id : kToolbarIds) {
        // A button shows when its group matches the window. On a partition tab device is false, so
        // index 11 gives false == true and is hidden, while index 12 gives false == false and is
        // shown. The count goes on even for an id without an action, so the groups do not shift.
        if (QAction* a = toolbarAction(id)) a->setVisible(device == (i < kDeviceButtons));
        ++i;
    }
}

CChildFrame* CMainFrame::addChild(int kind, const QString& title) {
    auto* child = new CChildFrame(*this, WindowKind(kind));
    QMdiSubWindow* sub = m_mdi->addSubWindow(child, Qt::SubWindow | Qt::FramelessWindowHint);
    if (!sub) return nullptr;
    // onTabChanged and onTabContextMenu recognise the device window by this title, read back as
    // tab text.
    sub->setWindowTitle(title);
    sub->setWindowIcon(TreeImage(WindowKind(kind) == WindowKind::Device ? kImageDevice : kImageFolder));
    // Closing a partition tab deletes the subwindow with its CChildFrame, so pointers to the child
    // must not be kept past that.
    sub->setAttribute(Qt::WA_DeleteOnClose);
    if (WindowKind(kind) == WindowKind::Device) sub->installEventFilter(new DeviceWindowGuard(sub));
    sub->showMaximized();
    m_mdi->setActiveSubWindow(sub);
    return child;
}

CChildFrame* CMainFrame::openPartitionWindow(const QString& name) {
    if (!m_mdi) return nullptr;
    return addChild(int(WindowKind::Partition), name);
}

CChildFrame* CMainFrame::deviceWindow() const {
    if (!m_mdi) return nullptr;
    for (QMdiSubWindow* sub : m_mdi->subWindowList(QMdiArea::CreationOrder))
        if (auto* child = qobject_cast<CChildFrame*>(sub->widget()); child && child->kind() == WindowKind::Device)
            return child;
    return nullptr;
}

CQuendraLeftTreeCtrl* CMainFrame::deviceTree() const {
    CChildFrame* child = deviceWindow();
    return child ? child->leftView()->tree() : nullptr;
}

CChildFrame* CMainFrame::activeChild() const {
    if (!m_mdi) return nullptr;
    QMdiSubWindow* sub = m_mdi->currentSubWindow();
    // With no current subwindow the last tab seen by onTabChanged decides, as an index in creation
    // order. A negative value counts as 0, and an index past the end gives null.
    if (!sub) {
        QList<QMdiSubWindow*> subs = m_mdi->subWindowList(QMdiArea::CreationOrder);
        int index = m_activeTab < 0 ? 0 : m_activeTab;
        if (index < subs.size()) sub = subs[index];
    }
    return sub ? qobject_cast<CChildFrame*>(sub->widget()) : nullptr;
}

CQuendraLeftTreeCtrl* CMainFrame::activeTree() const {
    CChildFrame* child = activeChild();
    return child ? child->leftView()->tree() : nullptr;
}

void CMainFrame::onTabChanged(int index) {
    // Qt sends -1 when no tab is current; the last valid index is kept.
    if (index < 0) return;
    m_activeTab = index;
    QTabBar* tabs = tabBar();
    QString label = tabs ? tabs->tabText(index) : QString();
    // The tab text picks the pane, while the index picks the menus. With an empty text the pane
    // and the title stay as they are.
    if (label == kDeviceWindowTitle) m_properties->showRaidForm();
    else if (!label.isEmpty()) m_properties->showFilterSettings();
    showMenusFor(m_activeTab);
    if (!label.isEmpty()) setWindowTitle(label + QStringLiteral(" - QuendraLinux"));
}

void CMainFrame::onTabContextMenu(const QPoint& pos) {
    QTabBar* tabs = tabBar();
    int index = tabs->tabAt(pos);
    // A click beside the tabs gives -1, and the device tab gets no menu since its window refuses
    // to close.
    if (index < 0 || tabs->tabText(index) == kDeviceWindowTitle) return;
    QMenu menu(this);
    QAction* close = menu.addAction(QStringLiteral("&Close"));
    close->setData(int(ID_TAB_CLOSE));
    if (menu.exec(tabs->mapToGlobal(pos)) != close) return;
    QList<QMdiSubWindow*> subs = m_mdi->subWindowList(QMdiArea::CreationOrder);
    if (index < subs.size()) subs[index]->close();
}

void CMainFrame::log(uint8_t level, const QString& title, const QString& text) {
    // Records sent before buildDocks has made the pane are dropped.
    if (m_output) m_output->addRecord({level, title.toStdString(), text.toStdString()});
}

// Commands handled in the switch return there; the others break out and go to the active window's
// tree, so what they act on depends on the current tab.
void CMainFrame::onCommand(int id) {
    switch (id) {
    case ID_STOP: g_bCancel.store(1); return;
    case ID_HELP: openVendorPage(QStringLiteral("/help/?id=%1")); return;
    case ID_DOCUMENT_ANALYSIS: startDocumentAnalysis(); return;
    case ID_EXIT: close(); return;
    case ID_ABOUT: return;
    case ID_CREATE_RAID:
        if (CRaidFormDlg* form = m_properties->raidFormDlg()) form->createRaid();
        return;
    case ID_LOGICAL_VOLUME: {
        CLgDlg dialog(*this, this);
        const bool accepted = runLgDlg ? runLgDlg(dialog) : dialog.exec() == QDialog::Accepted;
        if (accepted)
            if (CQuendraLeftTreeCtrl* tree = deviceTree()) tree->rebuildDeviceTree();
        return;
    }
    default: break;
    }
    if (CQuendraLeftTreeCtrl* tree = activeTree()) tree->onCommand(id);
}

void CMainFrame::openVendorPage(const QString& path) {
    QString host = VendorHost();
    if (host.isEmpty()) {
        log(2, QStringLiteral("warning"), QStringLiteral("Vendor web site is not set"));
        return;
    }
    // A host with its own scheme keeps it. Trailing slashes are cut next because a page path such
    // as the help one starts with its own.
    if (!host.contains(QStringLiteral("://"))) host.prepend(QStringLiteral("https://"));
    while (host.endsWith(u'/')) host.chop(1);
    // With product id 3, "/help/?id=%1" becomes "/help/?id=3". Without the test, arg() would print
    // a warning for a path that has no marker.
    QString page = path.contains(QStringLiteral("%1")) ? path.arg(m_productId) : path;
    QUrl url(host + page);
    if (openUrl) openUrl(url);
    else QDesktopServices::openUrl(url);
}

void CMainFrame::startDocumentAnalysis() {
    QString exe = QCoreApplication::applicationFilePath();
    int slash = exe.lastIndexOf(u'/');
    if (slash < 0) {
        log(2, QStringLiteral("warning"), QStringLiteral("Get application path error"));
        return;
    }
    // slash + 1 keeps the slash: "/opt/q/app" gives "/opt/q/", so the helper is taken from the
    // application's own folder and not from the search path.
    QString program = exe.left(slash + 1) + QStringLiteral("Docavia");
    if (!QProcess::startDetached(program, {}))
        log(2, QStringLiteral("warning"), QStringLiteral("Docavia program error"));
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // A running worker is not waited for; it ends with the process.
    saveLayout();
    QMainWindow::closeEvent(event);
}

// The default QSettings store depends on the organisation and application names set for the
// process; restoreLayout must read the same two keys.
void CMainFrame::saveLayout() {
    QSettings settings;
    settings.setValue(QStringLiteral("Window/Geometry"), saveGeometry());
    settings.setValue(QStringLiteral("Window/State"), saveState());
}

void CMainFrame::restoreLayout() {
    // The operator's window size and pane arrangement of the last run.
    QSettings settings;
    QByteArray geometry = settings.value(QStringLiteral("Window/Geometry")).toByteArray();
    QByteArray state = settings.value(QStringLiteral("Window/State")).toByteArray();
    // A first run has neither value, so the constructor's 1280 by 800 and the pane sizes from
    // buildDocks stay.
    if (!geometry.isEmpty()) restoreGeometry(geometry);
    if (!state.isEmpty()) restoreState(state);
}

}  // namespace quendra::app
