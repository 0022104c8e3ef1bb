/*
 * Checks how log records become coloured rows, how they are saved to a file and how they arrive
 * from another thread. Records enter through addRecord() or, from a worker, through CLogTarget;
 * Rows() reads them back for comparison. A new pane already holds one start-up row, so the records
 * of a test begin at row 1 unless the log was cleared. Rows reach the list's model in batches, so
 * the model can be behind the pane until it is flushed.
 */
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/CGuiTarget.h"
#include "app/COutputWnd.h"
#include "app/TFColorListCtrl.h"
#include "app/UiThread.h"
#include "support/TestSupport.h"
#include "tests/app/AppTestSupport.h"

namespace quendra::app::test {
namespace {

// Writes each 16-bit unit with its low byte first: 开 (U+5F00) becomes the bytes 00 5F. The
// expected file is built here, independently of the code under test.
std::string Utf16Le(const QString& s) {
    std::string out;
    for (QChar c : s) {
        out.push_back(char(c.unicode() & 0xFF));
        out.push_back(char(c.unicode() >> 8));
    }
    return out;
}

TEST(LogPane, StartupRowIsSavedAsUtf16LeWithByteOrderMark) {
    COutputWnd out;
    auto rows = Rows(&out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, "Devices");
    EXPECT_EQ(rows[0].text, "Enumeration of devices");
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$").match(rows[0].time).hasMatch())
        << rows[0].time.toStdString();

    quendra::test::TempDir dir;
    QString path = QString::fromStdString((dir / "quendra.log").string());
    quendra::test::WriteFileBytes(dir / "quendra.log", std::string(5000, 'x'));  // truncated, not appended to
    ASSERT_TRUE(out.saveLogTo(path));
    // The byte order mark is already in raw bytes, so it stays outside Utf16Le(), which would
    // widen each of them to two. The time is taken from the row, as it differs on each run.
    std::string expected = "\xFF\xFE" + Utf16Le("Devices\t" + rows[0].time + "\tEnumeration of devices\r\n");
    EXPECT_EQ(quendra::test::ReadFileBytes(dir / "quendra.log"), expected);
}

TEST(LogPane, SavesChineseTextAndEveryRow) {
    COutputWnd out;
    out.addRecord({3, "error", "打开/创建设备失败:/dev/x"});
    quendra::test::TempDir dir;
    ASSERT_TRUE(out.saveLogTo(QString::fromStdString((dir / "a.log").string())));
    std::string bytes = quendra::test::ReadFileBytes(dir / "a.log");
    auto rows = Rows(&out);
    std::string expected = "\xFF\xFE";
    for (const auto& r : rows) expected += Utf16Le(r.title + "\t" + r.time + "\t" + r.text + "\r\n");
    EXPECT_EQ(bytes, expected);
}

TEST(LogPane, SaveToAFolderThatDoesNotExistFailsQuietly) {
    COutputWnd out;
    quendra::test::TempDir dir;
    // The parent folder is missing and is not created: the result is false.
    EXPECT_FALSE(out.saveLogTo(QString::fromStdString((dir / "missing" / "x.log").string())));
    EXPECT_EQ(Rows(&out).size(), 1u);  // no message row
}

TEST(LogPane, EachLevelColoursTheWholeRow) {
    struct Case {
        uint8_t level;
        QRgb colour;
        bool coloured;
    } cases[] = {{0, qRgb(0, 0, 0), true},
                 {1, qRgb(0, 255, 0), true},
                 {2, qRgb(200, 65, 20), true},
                 {3, qRgb(255, 0, 0), true},
                 {7, qRgb(0, 0, 0), false}};
    COutputWnd out;
    for (const auto& c : cases) out.addRecord({c.level, "t", "level " + std::to_string(c.level)});
    TFColorListCtrl* list = out.list();
    // Publishes the waiting batch, without which the model could still lack the new rows.
    list->flush();
    ASSERT_EQ(list->itemCount(), 6);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Row 0 is the start-up row, so five cases make six rows and case i is in row i + 1.
        int row = int(i) + 1;
        for (int column = 0; column < 3; ++column) {
            EXPECT_EQ(list->itemTextColour(row, column), cases[i].colour) << "level " << int(cases[i].level);
            QVariant fg = list->colourModel()->data(list->colourModel()->index(row, column), Qt::ForegroundRole);
            EXPECT_EQ(fg.value<QColor>().rgb(), cases[i].colour | 0xFF000000u);
        }
        EXPECT_EQ(list->colourModel()->row(row).textColours.empty(), !cases[i].coloured);
    }
}

TEST(LogPane, ClearPutsTheNextRecordInRowZero) {
    COutputWnd out;
    out.addRecord({2, "warning", "one"});
    out.clearLog();
    // Clearing removes the start-up row too, and the counter has to restart with it, or the next
    // record would be given a row that no longer exists.
    EXPECT_EQ(out.rowCounter(), 0);
    EXPECT_EQ(Rows(&out).size(), 0u);
    out.addRecord({3, "error", "after clear"});
    auto rows = Rows(&out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, "after clear");
    EXPECT_EQ(rows[0].colour, qRgb(255, 0, 0));
}

TEST(LogPane, WorkerRecordsArriveInOrderOnTheUiThreadAndShowInBatches) {
    COutputWnd out;
    out.show();
    CLogTarget target(&out);
    constexpr int kRecords = 3000;
    std::atomic<bool> done{false};
    std::atomic<int> offUiThread{0};
    QThread* ui = QThread::currentThread();
    std::thread worker([&] {
        for (int i = 0; i < kRecords; ++i) {
            // Cycles through the four known levels, so a row out of place would also show a wrong
            // colour.
            target.logRecord({uint8_t(i % 4), "Scan", "line " + std::to_string(i)});
            // Handled before the call returns: the row is already stored.
            RunOnUi(&out, [&] {
                if (QThread::currentThread() != ui) ++offUiThread;
            });
        }
        done = true;
    });
    // The worker waits for this thread on every record, so events have to be handled until it is
    // done; calling join() first would leave each waiting for the other.
    ASSERT_TRUE(WaitFor([&] { return done.load(); }, 60000));
    worker.join();
    EXPECT_EQ(offUiThread.load(), 0);
    // Rows are published in batches; the model may lag the stored rows until the batch timer fires.
    EXPECT_LE(out.list()->model()->rowCount(), kRecords + 1);
    auto rows = Rows(&out);
    ASSERT_EQ(rows.size(), size_t(kRecords + 1));
    // Reading the rows has brought the model up to date, so the count is now exact: 3000 records
    // and the start-up row.
    EXPECT_EQ(out.list()->model()->rowCount(), kRecords + 1);
    for (int i = 0; i < kRecords; ++i) {
        ASSERT_EQ(rows[size_t(i) + 1].text.toStdString(), "line " + std::to_string(i));
        ASSERT_EQ(rows[size_t(i) + 1].colour, COutputWnd::levelColour(uint8_t(i % 4)));
    }
}

}  // namespace
}  // namespace quendra::app::test
