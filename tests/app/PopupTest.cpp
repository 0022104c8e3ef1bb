// Context menus and the operator box: each opens as a popup or modal window, which the test
// reads and closes from a timer while exec() runs.
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTabBar>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

#include "app/CGuiTarget.h"
#include "app/CQuendraLeftTreeCtrl.h"
#include "app/TFColorListCtrl.h"
#include "tests/app/AppTestSupport.h"

namespace quendra::app::test {
namespace {

// Runs action; a timer records the texts of the popup menu that opens (if any) and closes it.
QStringList PopupTexts(const std::function<void()>& action) {
    QStringList texts;
    bool seen = false;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // A tick with no popup open gets a null pointer, which the cast passes on, so that tick
        // does nothing and the next one looks again.
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* a : menu->actions()) texts << (a->isSeparator() ? "-" : a->text());
            seen = true;
            // Closing the menu ends its exec(), and only then can action() return to this helper.
            menu->close();
        }
    });
    timer.start();
    action();
    timer.stop();
    return seen ? texts : QStringList{"<none>"};
}

TEST(Popups, TabMenuOnlyOnPartitionTabs) {
    auto frame = MakeFrame();
    frame->openPartitionWindow("Partition1");
    QCoreApplication::processEvents();
    QTabBar* tabs = frame->tabBar();
    auto rightClick = [&](int index) {
        return PopupTexts([&] {
            QPoint at = tabs->tabRect(index).center();
            // The signal is emitted directly, so no mouse event is needed; the point is in the tab
            // bar's own coordinates, as tabRect() gives it.
            emit tabs->customContextMenuRequested(at);
        });
    };
    EXPECT_EQ(rightClick(0), QStringList{"<none>"});
    EXPECT_EQ(rightClick(1), QStringList{"&Close"});
}

TEST(Popups, LogMenuOnlyWithASelectedRow) {
    auto frame = MakeFrame();
    TFColorListCtrl* list = frame->outputWnd()->list();
    list->flush();
    auto rightClick = [&] { return PopupTexts([&] { emit list->customContextMenuRequested(QPoint(5, 5)); }); };
    list->clearSelection();
    EXPECT_EQ(rightClick(), QStringList{"<none>"});
    list->selectRow(0);
    EXPECT_EQ(rightClick(), (QStringList{"清除日志", "保存日志"}));
}

TEST(Popups, DeviceTreeMenuOpensOnlyOverAnItem) {
    auto frame = MakeFrame({FakeDisk("sda", 1ull << 30)});
    CQuendraLeftTreeCtrl* tree = frame->deviceTree();
    QCoreApplication::processEvents();
    QPoint onItem = tree->visualItemRect(tree->topLevelItem(0)).center();
    QPoint below(5, tree->viewport()->height() - 5);
    tree->selectItem(tree->topLevelItem(0));
    auto rightClick = [&](QPoint at) { return PopupTexts([&] { emit tree->customContextMenuRequested(at); }); };
    EXPECT_EQ(rightClick(below), QStringList{"<none>"});
    QStringList texts = rightClick(onItem);
    // The count includes separators, which PopupTexts records as "-". Stopping here on a mismatch
    // also keeps first() and last() off an empty list.
    ASSERT_EQ(texts.size(), 17);
    EXPECT_EQ(texts.first(), "扫描分区");
    EXPECT_EQ(texts.last(), "刷新");
}

TEST(Popups, AnEngineMessageWaitsForTheOperatorOnTheUiThread) {
    auto frame = MakeFrame();
    CLogTarget target(frame->outputWnd());
    QString shownText;
    bool onUi = false;
    // Written by the worker and read on the UI thread, hence atomic. The text and the thread flag
    // are set in the timer callback on the UI thread and need no such care.
    std::atomic<bool> returned{false};
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shownText = box->text();
            onUi = box->thread() == QThread::currentThread();
            EXPECT_FALSE(returned.load());  // the worker is still waiting
            // Accepting the box lets tellOperator return, and the worker can then set the flag
            // that the wait below looks for.
            box->accept();
        }
    });
    timer.start();
    std::thread worker([&] {
        target.tellOperator("XFS", "continue analysis!");
        returned = true;
    });
    ASSERT_TRUE(WaitFor([&] { return returned.load(); }));
    worker.join();
    EXPECT_EQ(shownText, "continue analysis!");
    EXPECT_TRUE(onUi);
}

}  // namespace
}  // namespace quendra::app::test
