// The hex control's layout and the preview's choice of picture, text or hex dump; pictures of
// both viewers for review.
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <numeric>

#include "app/CFileViewDlg.h"
#include "tests/app/TestPictures.h"
#include "app/CHexEdit.h"
#include "app/CHexViewDlg.h"

namespace quendra::app::test {
namespace {

// Checks the hex control and the two viewer dialogs by giving them bytes with known values and
// reading back lines, offsets, selection or pixels. The patterned input counts from 0 to 255 and
// then starts over, so a byte's value follows from its offset. The hex control gets a bare pointer
// to that input, and each vector is declared before its control and so outlives it. Tests that
// send input events or grab a picture first show the widget and wait until it is exposed. The
// preview is checked twice: its content choice alone through a static call, then whole dialogs
// built on the same kinds of data.
std::vector<uint8_t> Counting(size_t n) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), uint8_t{0});
    return v;
}

// Creates the directory, with any missing parents, on every call, because saving an image does not
// create directories. The returned path ends in a slash, so callers just append a file name.
QString Screenshots() {
    QDir().mkpath(QUENDRA_BINARY_DIR "/screenshots");
    return QStringLiteral(QUENDRA_BINARY_DIR "/screenshots/");
}

TEST(HexEdit, TwentyBytesMakeTwoRowsWithPaddingAndDots) {
    std::vector<uint8_t> data = Counting(20);
    // The four bytes of the second row sit at the edges of printable ASCII: a letter, 0x7E as the
    // last printable one, 0x7F just past it, and the space. Only 0x7F may turn into a dot.
    data[16] = 'A';
    data[17] = 0x7E;
    data[18] = 0x7F;
    data[19] = 0x20;
    CHexEdit hex;
    hex.setBytesPerRow(16);
    hex.setData(data.data(), int(data.size()));
    hex.resize(700, 300);
    auto lines = hex.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].address, "00000000");
    EXPECT_EQ(lines[1].address, "00000010");
    EXPECT_EQ(lines[0].hex, "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ");
    // Four bytes take 4 * 3 = 12 characters and the 12 absent ones are padded with 36 spaces, so a
    // short row is as wide as a full one, 48 characters, and the text column stays aligned.
    EXPECT_EQ(lines[1].hex, QStringLiteral("41 7E 7F 20 ") + QString(12 * 3, u' '));
    EXPECT_EQ(lines[0].text, QString(16, u'.'));
    EXPECT_EQ(lines[1].text, "A~. ");
    EXPECT_EQ(hex.rowCount(), 2);
    EXPECT_EQ(hex.linesPerPage(), 2);  // all data fits: the rows needed
    // Columns: 9 character widths of address, then 3 per byte.
    EXPECT_EQ(hex.hexColumnX(), 9 * hex.charWidth());
    // 48 is 16 bytes per row times 3 characters, two digits and a space.
    EXPECT_EQ(hex.textColumnX(), hex.hexColumnX() + 48 * hex.charWidth());
    EXPECT_FALSE(hex.verticalScrollBar()->isEnabled());
}

TEST(HexEdit, SeparatorLineAfterEverySector) {
    std::vector<uint8_t> data = Counting(1024);
    CHexEdit hex;
    hex.setBytesPerRow(16);
    hex.setData(data.data(), int(data.size()));
    hex.resize(700, 300);
    auto lines = hex.lines();
    ASSERT_EQ(lines.size(), 64u + 2u);
    EXPECT_EQ(lines[31].address, "000001F0");
    EXPECT_TRUE(lines[32].separator());
    EXPECT_EQ(lines[33].address, "00000200");
    EXPECT_EQ(lines[64].address, "000003F0");
    EXPECT_TRUE(lines[65].separator());
    int separators = 0;
    for (const auto& l : lines) separators += l.separator();
    EXPECT_EQ(separators, 2);
    // A part of a sector gets no separator.
    CHexEdit shortHex;
    shortHex.setBytesPerRow(16);
    // 1000 bytes are one full sector and 488 bytes of the next, so only the first sector is closed
    // by a separator.
    shortHex.setData(data.data(), 1000);
    int shortSeparators = 0;
    for (const auto& l : shortHex.lines()) shortSeparators += l.separator();
    EXPECT_EQ(shortSeparators, 1);
}

TEST(HexEdit, ScrollsByWheelAndBarWithinTheData) {
    std::vector<uint8_t> data = Counting(4096);
    CHexEdit hex;
    hex.setBytesPerRow(16);
    hex.setData(data.data(), int(data.size()));
    // Room for about 20 lines, while 4096 bytes need 256 rows. The scroll bar has to be enabled
    // for the steps below to mean anything.
    hex.resize(700, 20 * hex.lineHeight() + hex.horizontalScrollBar()->sizeHint().height() + 4);
    hex.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&hex));
    ASSERT_TRUE(hex.verticalScrollBar()->isEnabled());
    QPointF at(50, 50);
    // An angle delta of 120 is one notch of a common wheel, and negative turns towards the user.
    // One notch moves one row, which is 16 in topIndex, counted in bytes, but 1 in the scroll bar,
    // counted in rows.
    QWheelEvent down(at, hex.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(hex.viewport(), &down);
    EXPECT_EQ(hex.topIndex(), 16);
    EXPECT_EQ(hex.verticalScrollBar()->value(), 1);
    QWheelEvent up(at, hex.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(hex.viewport(), &up);
    // The first notch up already returns to the top; the second checks that the view stops at 0
    // instead of going negative.
    QApplication::sendEvent(hex.viewport(), &up);
    EXPECT_EQ(hex.topIndex(), 0);
    // The last page still shows the last row.
    hex.verticalScrollBar()->setValue(hex.verticalScrollBar()->maximum());
    // The division rounds down, so a row cut off at the bottom edge does not count as shown.
    auto shown = hex.lines(hex.viewport()->height() / hex.lineHeight());
    ASSERT_FALSE(shown.empty());
    int lastOffset = -1;
    // 4096 bytes end on a full sector, so a separator can follow the last data row; skipping
    // separators keeps the offset of a real row.
    for (const auto& l : shown)
        if (!l.separator()) lastOffset = l.offset;
    EXPECT_EQ(lastOffset, 4096 - 16);
    // 1 << 20 is far beyond the 4096 bytes, so the position has to be cut back to the last one the
    // scroll bar allows.
    hex.setTopIndex(1 << 20);
    EXPECT_EQ(hex.topIndex(), hex.verticalScrollBar()->maximum() * 16);
}

TEST(HexEdit, MouseSelectsShiftExtendsKeysChangeNothing) {
    std::vector<uint8_t> data = Counting(1024);
    // Taken before the control gets the pointer, so a write through that pointer would show as a
    // difference at the end.
    std::vector<uint8_t> copy = data;
    CHexEdit hex;
    hex.setBytesPerRow(16);
    hex.setData(data.data(), int(data.size()));
    hex.resize(700, 300);
    hex.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&hex));
    const int cw = hex.charWidth(), lh = hex.lineHeight();
    // Byte 2 of row 1, high digit.
    QPoint first(hex.hexColumnX() + 6 * cw + 1, lh + lh / 2);
    QTest::mousePress(hex.viewport(), Qt::LeftButton, Qt::NoModifier, first);
    QTest::mouseRelease(hex.viewport(), Qt::LeftButton, Qt::NoModifier, first);
    // Each byte is 3 characters wide, so 6 characters in is byte 2, and row 1 adds 16: offset 18.
    // The extra pixel in the click position puts it inside the digit rather than on its edge.
    EXPECT_EQ(hex.caretOffset(), 18);
    EXPECT_EQ(hex.caretArea(), CHexEdit::HexHigh);
    EXPECT_FALSE(hex.hasSelection());
    // Shift-click in the text column of row 3 extends to byte 3*16+5.
    QPoint second(hex.textColumnX() + 5 * cw + 1, 3 * lh + lh / 2);
    QTest::mousePress(hex.viewport(), Qt::LeftButton, Qt::ShiftModifier, second);
    QTest::mouseRelease(hex.viewport(), Qt::LeftButton, Qt::ShiftModifier, second);
    EXPECT_EQ(hex.caretArea(), CHexEdit::TextArea);
    ASSERT_TRUE(hex.hasSelection());
    EXPECT_EQ(hex.selectionStart(), 18);
    // The end is the clicked byte itself, 3 * 16 + 5 = 53, not one past it, so 54 is already
    // outside.
    EXPECT_EQ(hex.selectionEnd(), 53);
    EXPECT_TRUE(hex.isSelected(30));
    EXPECT_FALSE(hex.isSelected(54));
    // Dragging below the view scrolls one row per move.
    QTest::mousePress(hex.viewport(), Qt::LeftButton, Qt::NoModifier, first);
    // A move event carries no button of its own; the held left button goes in the separate set of
    // pressed buttons, which marks this as a drag. The position is 5 pixels below the viewport.
    QMouseEvent move(QEvent::MouseMove, QPointF(first.x(), hex.viewport()->height() + 5),
                     hex.viewport()->mapToGlobal(QPointF(first.x(), hex.viewport()->height() + 5)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(hex.viewport(), &move);
    QApplication::sendEvent(hex.viewport(), &move);
    // Two moves of one row each from the top: 2 * 16 = 32.
    EXPECT_EQ(hex.topIndex(), 32);
    EXPECT_GT(hex.selectionEnd(), 18);
    QTest::mouseRelease(hex.viewport(), Qt::LeftButton, Qt::NoModifier, first);
    // Keys change nothing.
    int top = hex.topIndex();
    for (auto key : {Qt::Key_A, Qt::Key_Delete, Qt::Key_Return, Qt::Key_Escape, Qt::Key_Down})
        QTest::keyClick(&hex, key);
    EXPECT_EQ(data, copy);
    EXPECT_EQ(hex.topIndex(), top);
    EXPECT_EQ(hex.contextMenuPolicy(), Qt::PreventContextMenu);
}

TEST(HexViewDlg, ShowsSizeAndKeepsOpenOnEscape) {
    std::vector<uint8_t> data = Counting(1536);
    // Puts a run of readable letters among the counted bytes, starting with 'c' since 600 % 26 is
    // 2, so the saved picture has real text in its right column.
    for (size_t i = 600; i < 700; ++i) data[i] = uint8_t('a' + i % 26);
    CHexViewDlg dlg(data, data.size());
    EXPECT_EQ(dlg.windowTitle(), "十六进制查看");
    EXPECT_EQ(dlg.sizeField()->text(), "1.5 KB");
    EXPECT_FALSE(dlg.sizeField()->isEnabled());
    EXPECT_EQ(dlg.hexEdit()->bytesPerRow(), 16);
    EXPECT_EQ(dlg.hexEdit()->length(), 1536);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QTest::mouseClick(dlg.hexEdit()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(dlg.hexEdit()->hexColumnX() + 2, 3));
    // A QDialog closes on Escape by default, so a key passed on from the hex control would hide
    // the window.
    QTest::keyClick(dlg.hexEdit(), Qt::Key_Escape);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(dlg.grab().toImage().save(Screenshots() + "hex-viewer.png"));
    // No bytes: only the white background, size 0.
    CHexViewDlg empty({}, 0);
    EXPECT_TRUE(empty.hexEdit()->lines().empty());
    // Only the leading digit is compared, which leaves the unit open.
    EXPECT_EQ(empty.sizeField()->text().left(1), "0");
}

// Blue with a yellow rectangle of 80 by 45 at (40, 22). The centre is yellow and the edges are
// blue, which the pixel checks below rely on.
QByteArray Png() { return TestPng({160, 90}, QColor(30, 120, 200), QColor(250, 200, 40)); }

std::vector<uint8_t> Bytes(const QByteArray& b) { return {b.begin(), b.end()}; }

TEST(FileViewDlg, ChoosesPictureTextOrHexByContent) {
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        QString extension;
        CFileViewDlg::Kind kind;
    };
    std::vector<uint8_t> binary = Counting(300);
    std::string utf8 = "第一行 first line\n第二行\tsecond\r\n";
    std::string gbk = "\xC4\xE3\xBA\xC3 world\n";  // "你好" in the default code page
    // A chunk after the picture claiming 2 GB in a file of a few kilobytes: libpng would
    // allocate the claim; the picture before it still shows.
    std::vector<uint8_t> claiming = Bytes(Png());
    const uint8_t huge[] = {0x75, 0x75, 0x75, 0x75, 't', 'E', 'X', 't', 'a', 'b', 'c', 'd'};
    // A PNG ends with an IEND chunk of 12 bytes: length, type and checksum of 4 each, with no
    // data. Inserting there puts the false chunk after the image data and before the end mark.
    claiming.insert(claiming.end() - 12, std::begin(huge), std::end(huge));
    // Content and extension are set against each other: a picture named txt is still a picture,
    // while zeros named txt and a bare PNG signature named png both fall back to hex.
    std::vector<Case> cases = {
        {"png", Bytes(Png()), "png", CFileViewDlg::Kind::Picture},
        {"png with a chunk claiming 2 GB", claiming, "png", CFileViewDlg::Kind::Picture},
        {"png named txt", Bytes(Png()), "txt", CFileViewDlg::Kind::Picture},
        {"utf-8 text", {utf8.begin(), utf8.end()}, "txt", CFileViewDlg::Kind::Text},
        {"utf-8 without extension", {utf8.begin(), utf8.end()}, "", CFileViewDlg::Kind::Text},
        {"ansi text", {gbk.begin(), gbk.end()}, "log", CFileViewDlg::Kind::Text},
        {"binary", binary, "bin", CFileViewDlg::Kind::Hex},
        {"zeroed txt", std::vector<uint8_t>(4096, 0), "txt", CFileViewDlg::Kind::Hex},
        {"broken png", std::vector<uint8_t>{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0}, "png",
         CFileViewDlg::Kind::Hex},
    };
    for (const Case& c : cases) {
        QString text;
        EXPECT_EQ(CFileViewDlg::Classify(c.data.data(), c.data.size(), c.extension, nullptr, &text), c.kind) << c.what;
    }
    QString text;
    // The loop compares only the kind; this call checks the decoded text. The bytes are not valid
    // UTF-8, since 0xC4 needs a continuation byte and 0xE3 is none, so another decoding has to be
    // used.
    CFileViewDlg::Classify(reinterpret_cast<const uint8_t*>(gbk.data()), gbk.size(), "log", nullptr, &text);
    EXPECT_EQ(text, QStringLiteral("你好 world\n"));
}

TEST(FileViewDlg, PictureFillsTheWindowAndFollowsResizes) {
    QByteArray png = Png();
    CFileViewDlg dlg(Bytes(png), uint64_t(png.size()), "png");
    EXPECT_EQ(dlg.windowTitle(), "文件预览");
    ASSERT_EQ(dlg.kind(), CFileViewDlg::Kind::Picture);
    EXPECT_EQ(dlg.picture().size(), QSize(160, 90));
    dlg.resize(640, 400);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QImage shot = dlg.grab().toImage();
    // Scaled to the width, centred: the yellow middle sits at the window's centre.
    EXPECT_EQ(QColor(shot.pixel(shot.width() / 2, shot.height() / 2)), QColor(250, 200, 40));
    EXPECT_TRUE(shot.save(Screenshots() + "preview-picture.png"));
    // At 300 wide the picture is scaled by about 1.875 to some 169 high, leaving roughly 115
    // pixels above and below. So a pixel 5 from the top is in the band, and one 5 from the left at
    // half height is in the blue edge.
    dlg.resize(300, 400);
    QImage narrow = dlg.grab().toImage();
    EXPECT_EQ(QColor(narrow.pixel(narrow.width() / 2, narrow.height() / 2)), QColor(250, 200, 40));
    // Narrower than high: bands above and below the picture, the picture's blue inside.
    EXPECT_NE(QColor(narrow.pixel(narrow.width() / 2, 5)), QColor(30, 120, 200));
    EXPECT_EQ(QColor(narrow.pixel(5, narrow.height() / 2)), QColor(30, 120, 200));

    std::string utf8 = "第一行 first line\n第二行\tsecond\n";
    CFileViewDlg textDlg({utf8.begin(), utf8.end()}, utf8.size(), "txt");
    ASSERT_EQ(textDlg.kind(), CFileViewDlg::Kind::Text);
    // Compared in full, so the tab and both line feeds must survive unchanged.
    EXPECT_EQ(textDlg.shownText(), QString::fromStdString(utf8));
    textDlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&textDlg));
    EXPECT_TRUE(textDlg.grab().toImage().save(Screenshots() + "preview-text.png"));

    std::vector<uint8_t> binary = Counting(300);
    CFileViewDlg hexDlg(binary, binary.size(), "");
    ASSERT_EQ(hexDlg.kind(), CFileViewDlg::Kind::Hex);
    // Has to stop the test on failure, because the next line uses the pointer.
    ASSERT_NE(hexDlg.hexEdit(), nullptr);
    EXPECT_EQ(hexDlg.hexEdit()->length(), 300);
}

}  // namespace
}  // namespace quendra::app::test
