/*
 * Checks the main frame from the outside: which menus, buttons and property form belong to the
 * active tab, what commands without a target do, which windows may close and how the splash window
 * starts enumeration. Menus and toolbar are flattened into lists and compared whole, so an added,
 * missing or reordered item fails the test. Events are processed after a tab or window changes,
 * before the result is read. The vendor host and g_bCancel are shared by the process, so the tests
 * that set them put them back.
 */
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTabBar>
#include <QToolBar>
#include <QUrl>

#include <gtest/gtest.h>

#include "app/AppSettings.h"
#include "app/CMainFrame.h"
#include "app/CMyStatusBar.h"
#include "app/CPropertiesWnd.h"
#include "app/CQuendraLeftTreeCtrl.h"
#include "app/CSplashDlg.h"
#include "app/CommandIds.h"
#include "tests/app/AppTestSupport.h"

namespace quendra::app::test {
namespace {

// One line per item: "menu|item|id|enabled", separators as "menu|-", submenus as "menu>sub|...".
QStringList Describe(QMenu* menu, const QString& prefix) {
    QStringList out;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) out << prefix + "|-";
        else if (a->menu()) out << Describe(a->menu(), prefix + ">" + a->menu()->title());
        else out << QStringLiteral("%1|%2|%3|%4").arg(prefix, a->text()).arg(a->data().toInt()).arg(a->isEnabled() ? 1 : 0);
    }
    return out;
}

// Lists the menus from left to right. An entry of the bar that has no menu is left out.
QStringList MenuBarLines(CMainFrame& frame) {
    QStringList out;
    for (QAction* a : frame.menuBar()->actions())
        if (a->menu()) out << Describe(a->menu(), a->menu()->title());
    return out;
}

// Ends in 1 for enabled and 0 for disabled; the three language items are expected to be there but
// disabled.
const QStringList kDeviceMenus = {
    "设备(&F)|打开镜像文件|32824|1", "设备(&F)|-", "设备(&F)|创建镜像文件|32825|1", "设备(&F)|-",
    "设备(&F)|创建RAID|32823|1", "设备(&F)|逻辑管理|32836|1",
    "设备操作(&E)|扫描文件|32867|1", "设备操作(&E)|-", "设备操作(&E)|扫描分区|32847|1", "设备操作(&E)|-",
    "设备操作(&E)|创建区域|32827|1", "设备操作(&E)|-", "设备操作(&E)|文件类型提取|32800|1", "设备操作(&E)|-",
    "设备操作(&E)|提取空闲空间|32828|1",
    "工具|保存扫描信息|32822|1", "工具|打开扫描信息|32820|1", "工具|-", "工具|分析文档文件|32849|1",
    "语言|简体(Simplified)|32840|0", "语言|繁体(Traditional)|32841|0", "语言|英文(English)|32842|0",
    "帮助(&H)|使用帮助|32773|1", "帮助(&H)|关于Linux数据恢复软件|57664|1", "帮助(&H)|退出|32848|1",
};

// Help and about keep the ids they have in the device menus, while the four conversion items are
// disabled.
const QStringList kPartitionMenus = {
    "分区|重新载入|32850|1",
    "文件功能|单选保存文件|32797|1", "文件功能|多选保存文件|32799|1",
    "工具|取消全选|32802|1", "工具|全选|32801|1",
    "工具>编码转化|BIG5|32807|0", "工具>编码转化|UNICODE|32809|0", "工具>编码转化|ASNI|32812|0",
    "工具>编码转化|UTF-8|32813|0",
    "帮助|使用帮助|32773|1", "帮助|关于Linux数据恢复软件|57664|1",
};

// The toolbar holds the buttons of both windows at all times and shows one set by visibility, so
// hidden actions have to be skipped.
std::vector<int> VisibleButtons(CMainFrame& frame) {
    std::vector<int> ids;
    for (QAction* a : frame.toolBar()->actions())
        if (a->isVisible()) ids.push_back(a->data().toInt());
    return ids;
}

const std::vector<int> kDeviceButtons = {32824, 32825, 32867, 32827, 32828, 32800,
                                         32847, 32822, 32820, 32823, 32836, 32787};
const std::vector<int> kPartitionButtons = {32850, 32797, 32799, 32802, 32801};

TEST(MainFrame, MenusToolbarAndPropertiesFollowTheActiveTab) {
    auto frame = MakeFrame();
    ASSERT_TRUE(frame);
    // 12 device buttons and 5 partition buttons; no id is in both lists.
    EXPECT_EQ(frame->toolBar()->actions().size(), 17);
    EXPECT_EQ(frame->toolBar()->iconSize(), QSize(48, 48));
    EXPECT_EQ(frame->tabBar()->tabText(0), "HardWare Device");
    EXPECT_TRUE(frame->windowTitle().contains("HardWare Device"));
    EXPECT_EQ(frame->activeTabIndex(), 0);

    // The steps build on one another: the second opens the tab that the last two switch away from
    // and back to, so their order matters.
    struct Step {
        const char* name;
        std::function<void()> act;
        int tab;
        QStringList menus;
        std::vector<int> buttons;
        QString caption;
    } steps[] = {
        {"start-up", [] {}, 0, kDeviceMenus, kDeviceButtons, "RAID配置"},
        {"partition window opened", [&] { frame->openPartitionWindow("Partition1"); }, 1, kPartitionMenus,
         kPartitionButtons, "文件属性设置"},
        {"back to the device window", [&] { frame->tabBar()->setCurrentIndex(0); }, 0, kDeviceMenus, kDeviceButtons,
         "RAID配置"},
        {"partition tab again", [&] { frame->tabBar()->setCurrentIndex(1); }, 1, kPartitionMenus, kPartitionButtons,
         "文件属性设置"},
    };
    for (auto& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        // Lets the events caused by the switch be handled before the menus are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(frame->activeTabIndex(), s.tab);
        EXPECT_EQ(MenuBarLines(*frame), s.menus);
        EXPECT_EQ(VisibleButtons(*frame), s.buttons);
        EXPECT_EQ(frame->propertiesWnd()->windowTitle(), s.caption);
        EXPECT_EQ(frame->propertiesWnd()->raidFormShown(), s.tab == 0);
    }
    EXPECT_EQ(frame->tabBar()->tabText(1), "Partition1");
}

TEST(MainFrame, DocksStatusLinksAndTheUnsetVendorHost) {
    auto frame = MakeFrame();
    EXPECT_EQ(frame->outputWnd()->windowTitle(), "输出");
    EXPECT_EQ(frame->dockWidgetArea(frame->outputWnd()), Qt::BottomDockWidgetArea);
    EXPECT_EQ(frame->dockWidgetArea(frame->propertiesWnd()), Qt::RightDockWidgetArea);
    EXPECT_FALSE(frame->outputWnd()->features() & QDockWidget::DockWidgetClosable);
    EXPECT_FALSE(frame->propertiesWnd()->features() & QDockWidget::DockWidgetClosable);
    size_t before = Rows(frame->outputWnd()).size();
    // No host is set, so help has no page to open and writes one warning row.
    frame->onCommand(ID_HELP);
    auto rows = Rows(frame->outputWnd());
    ASSERT_EQ(rows.size(), before + 1);
    EXPECT_EQ(rows.back().title, "warning");
    EXPECT_EQ(rows.back().colour, qRgb(200, 65, 20));
    // "About" does nothing; stop only sets the flag.
    frame->onCommand(ID_ABOUT);
    EXPECT_EQ(Rows(frame->outputWnd()).size(), before + 1);
    frame->toolbarAction(ID_STOP)->trigger();
    EXPECT_EQ(g_bCancel.load(), 1u);
    g_bCancel.store(0);
}

TEST(MainFrame, VendorPagesUseTheConfiguredHostAndTheProductId) {
    auto frame = MakeFrame();
    QStringList opened;
    // Collects the addresses, so no browser is started.
    frame->openUrl = [&](const QUrl& url) { opened << url.toString(); };
    // The trailing slash is deliberate: the expected addresses have a single slash after the host,
    // so it must be dropped.
    SetVendorHost("vendor.example/");
    frame->onCommand(ID_HELP);
    // Raises the signal as a click would, passing the link's own path. The third link leads to the
    // bare host, without path or id.
    for (int i = 0; i < 3; ++i) frame->linkBar()->link(i)->clicked(frame->linkBar()->link(i)->path());
    // Put back before the comparison, because another test expects no host to be set.
    SetVendorHost("");
    EXPECT_EQ(opened, (QStringList{"https://vendor.example/help/?id=3", "https://vendor.example/contact/?id=3",
                                   "https://vendor.example/service/?id=3", "https://vendor.example"}));
}

TEST(MainFrame, DocumentAnalysisProgramMissingIsAWarning) {
    auto frame = MakeFrame();
    frame->onCommand(ID_DOCUMENT_ANALYSIS);
    EXPECT_EQ(Rows(frame->outputWnd()).back().text, "Docavia program error");
}

TEST(MainFrame, TheDeviceWindowCannotBeClosedButAPartitionWindowCan) {
    auto frame = MakeFrame();
    frame->openPartitionWindow("Partition1");
    QCoreApplication::processEvents();
    // Creation order makes index 0 the device window and index 1 the partition window.
    auto subs = frame->mdiArea()->subWindowList(QMdiArea::CreationOrder);
    ASSERT_EQ(subs.size(), 2);
    // This close has to be refused; only the second window goes, which leaves one.
    subs[0]->close();
    subs[1]->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(frame->mdiArea()->subWindowList().size(), 1);
    EXPECT_NE(frame->deviceWindow(), nullptr);
}

// Two conditions hold the splash window open, the tick count and the end of the work, and each
// case makes a different one decide.
TEST(Splash, StaysFourTicksAndUntilEnumerationIsDone) {
    struct Case {
        int workMs;
        int minTicks;
    } cases[] = {{0, 4}, {120, 5}};
    for (const auto& c : cases) {
        bool ran = false;
        CSplashDlg splash(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.workMs));
                ran = true;
            },
            10);
        splash.exec();
        EXPECT_TRUE(ran);
        // Without work the count is exact. With work only a lower bound is safe to test, as sleep
        // and timer vary with the load.
        if (c.workMs == 0) EXPECT_EQ(splash.ticks(), 4);
        else EXPECT_GE(splash.ticks(), c.minTicks);
    }
}

TEST(Splash, WhatEnumerationReportsIsShownOnceTheLogPaneExists) {
    CMainFrame::Options options;
    options.splashTickMs = 5;
    // Runs while the splash window is up, before there is a log pane, so the record has to be kept
    // until one exists.
    options.enumerate = [](DeviceList& list, ReportTarget* log) {
        list.push_back(FakeDisk("sda", 1ull << 30));
        SendLog(log, "Error", "drive 1: descriptor failed", 3);
    };
    CMainFrame frame(options);
    ASSERT_TRUE(frame.create());
    auto rows = Rows(frame.outputWnd());
    // The kept record comes after the pane's own start-up row and still has the red of level 3.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text, "Enumeration of devices");
    EXPECT_EQ(rows[1].title, "Error");
    EXPECT_EQ(rows[1].colour, qRgb(255, 0, 0));
}

TEST(Splash, EnumeratesIntoTheDeviceListBeforeTheDeviceWindowIsBuilt) {
    auto frame = MakeFrame({FakeDisk("sda", 1ull << 30)}, true, 5);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->devices().size(), 1u);
    // The tree already shows the disk without a refresh, so the list was filled before the tree
    // was built from it.
    EXPECT_EQ(frame->deviceTree()->topLevelItemCount(), 1);
}

}  // namespace
}  // namespace quendra::app::test
