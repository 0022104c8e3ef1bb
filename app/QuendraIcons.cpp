/*
 * Paints the program's icons with QPainter, so no image files are loaded. Tree images are drawn in
 * a 16 by 16 space: DrawTreeImage picks shape and colours by index, TreeImageStrip lays the images
 * side by side and TreeImage cuts them apart again. Toolbar pictures are 48 by 48: Tile paints a
 * coloured background and then lets a callback draw the symbol. Pixmaps need a running GUI
 * application, so none of these functions may be called before it exists.
 */
#include "app/QuendraIcons.h"

#include <QPainter>
#include <QPainterPath>

#include <functional>
#include <vector>

#include "app/CommandIds.h"

namespace quendra::app {

namespace {

// The tab is painted first and reaches down to y 6.5; the body starts at 5.5 and covers its lower
// edge, so the two read as one shape. The half-unit coordinates centre the one-unit outline on
// whole pixels.
void Folder(QPainter& p, QColor body) {
    p.setPen(QPen(body.darker(160), 1));
    p.setBrush(body.darker(115));
    p.drawRoundedRect(QRectF(1.5, 3.5, 6, 3), 1, 1);
    p.setBrush(body);
    p.drawRoundedRect(QRectF(1.5, 5.5, 13, 8.5), 1, 1);
}

// The outline cuts the top right corner from (10.5, 1.5) to (13.5, 4.5), and two strokes suggest
// text. Outline and strokes use a darkened body colour, so even a nearly white page stays visible.
void Page(QPainter& p, QColor body) {
    QPainterPath path;
    path.moveTo(3.5, 1.5);
    path.lineTo(10.5, 1.5);
    path.lineTo(13.5, 4.5);
    path.lineTo(13.5, 14.5);
    path.lineTo(3.5, 14.5);
    path.closeSubpath();
    p.setPen(QPen(body.darker(170), 1));
    p.setBrush(body);
    p.drawPath(path);
    p.drawLine(QPointF(6, 7.5), QPointF(11, 7.5));
    p.drawLine(QPointF(6, 10.5), QPointF(11, 10.5));
}

// Covers only the lower right part of the image, and has to be drawn after the base shape or it
// would be painted over.
void Cross(QPainter& p) {
    p.setPen(QPen(QColor(220, 20, 20), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8.5, 8.5), QPointF(14, 14));
    p.drawLine(QPointF(14, 8.5), QPointF(8.5, 14));
}

void Drive(QPainter& p, QColor body, QColor light) {
    p.setPen(QPen(body.darker(180), 1));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(1.5, 4.5, 13, 8), 1.5, 1.5);
    // The lamp and the label strip are drawn without an outline, which at this size would swallow
    // most of them.
    p.setPen(Qt::NoPen);
    p.setBrush(light);
    p.drawEllipse(QPointF(11.5, 8.5), 1.3, 1.3);
    p.setBrush(body.lighter(140));
    p.drawRect(QRectF(3, 7.5, 5, 2));
}

// The index is the position in the strip, so the order of the cases fixes what each stored index
// shows. A new image needs a case here and a larger kTreeImageCount; an index without a case
// leaves its cell transparent.
void DrawTreeImage(QPainter& p, int index) {
    switch (index) {
    case 0: Folder(p, QColor(245, 200, 70)); break;                        // folder
    case 1: Folder(p, QColor(250, 220, 120)); break;                       // open folder
    case 2: Page(p, QColor(250, 250, 250)); break;                         // file
    case 3: Page(p, QColor(250, 250, 250)); Cross(p); break;               // deleted file
    case 4: Drive(p, QColor(120, 160, 210), QColor(80, 220, 80)); break;   // partition
    case 5: Page(p, QColor(200, 220, 255)); break;                         // image file
    case 6: Drive(p, QColor(150, 110, 200), QColor(250, 200, 60)); break;  // virtual RAID
    case 7: Drive(p, QColor(100, 170, 140), QColor(250, 250, 250)); break; // logical volume
    case 8: Page(p, QColor(255, 235, 200)); break;                         // carved file
    case 9: Folder(p, QColor(150, 200, 240)); break;                       // found files
    case 10: Page(p, QColor(230, 230, 230)); break;                        // other entry
    case 11: Folder(p, QColor(200, 200, 200)); break;                      // region
    case 12: Folder(p, QColor(245, 200, 70)); Cross(p); break;             // deleted folder
    case 13: Drive(p, QColor(110, 115, 130), QColor(60, 230, 60)); break;  // device
    default: break;
    }
}

// The callback receives the painter with a white, round-ended pen 3 wide and no brush. It may
// change either freely, because the painter lives only for this one tile.
QPixmap Tile(QColor base, const std::function<void(QPainter&)>& glyph) {
    QPixmap pm(48, 48);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient spans y 4 to 44, matching the rounded square, which runs from 4.5 to 43.5.
    QLinearGradient g(0, 4, 0, 44);
    g.setColorAt(0, base.lighter(135));
    g.setColorAt(1, base.darker(115));
    p.setPen(QPen(base.darker(150), 1.2));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(4.5, 4.5, 39, 39), 8, 8);
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Without this the symbol's closed shapes would be filled with the background gradient.
    p.setBrush(Qt::NoBrush);
    glyph(p);
    return pm;
}

void DiskGlyph(QPainter& p) {
    p.drawRoundedRect(QRectF(12, 17, 24, 14), 3, 3);
    // With the wide round pen a single point shows up as a dot, the drive's lamp.
    p.drawPoint(QPointF(31, 24));
}

void Magnifier(QPainter& p) {
    // The lens has radius 8 around (21, 21), so its rim crosses the diagonal near (26.7, 26.7),
    // where the handle begins.
    p.drawEllipse(QPointF(21, 21), 8, 8);
    p.drawLine(QPointF(27, 27), QPointF(35, 35));
}

}  // namespace

QPixmap TreeImageStrip() {
    QPixmap strip(16 * kTreeImageCount, 16);
    strip.fill(Qt::transparent);
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < kTreeImageCount; ++i) {
        // Saving and restoring keeps each shift relative to the strip's origin. Without it the
        // shifts would add up, and image 2 would start at 0 + 16 + 32 = 48 instead of 32. It also
        // stops pens and brushes from leaking into the next image.
        p.save();
        p.translate(16 * i, 0);
        DrawTreeImage(p, i);
        p.restore();
    }
    return strip;
}

QIcon TreeImage(int index) {
    // The strip is drawn and cut once, on the first call; later calls hand out icons from this
    // list.
    static const std::vector<QIcon> images = [] {
        std::vector<QIcon> out;
        QPixmap strip = TreeImageStrip();
        for (int i = 0; i < kTreeImageCount; ++i) out.emplace_back(strip.copy(16 * i, 0, 16, 16));
        return out;
    }();
    // Has to precede the cast below, which would turn a negative index into a huge one.
    if (index < 0 || index >= kTreeImageCount) return {};
    return images[size_t(index)];
}

QIcon ToolbarIcon(int id) {
    // The background colour groups related commands, so a new button should take the colour of its
    // group; red is used for the stop command alone.
    const QColor device(60, 120, 190), scan(40, 150, 110), tool(150, 100, 190), stop(200, 60, 50),
        part(200, 140, 40);
    switch (id) {
    case ID_OPEN_IMAGE:
        return Tile(device, [](QPainter& p) {
            p.drawRect(QRectF(13, 18, 22, 16));
            p.drawLine(QPointF(13, 18), QPointF(18, 13));
            p.drawLine(QPointF(18, 13), QPointF(26, 13));
        });
    case ID_CREATE_BACKUP:
        return Tile(device, [](QPainter& p) {
            DiskGlyph(p);
            p.drawLine(QPointF(24, 8), QPointF(24, 15));
        });
    case ID_SCAN_FILES:
        return Tile(scan, [](QPainter& p) {
            Magnifier(p);
            p.drawLine(QPointF(17, 21), QPointF(25, 21));
        });
    case ID_CREATE_REGION:
        return Tile(device, [](QPainter& p) {
            p.drawRect(QRectF(11, 15, 26, 18));
            p.drawLine(QPointF(20, 15), QPointF(20, 33));
            p.drawLine(QPointF(28, 15), QPointF(28, 33));
        });
    case ID_FREE_SPACE:
        return Tile(device, [](QPainter& p) {
            p.drawRect(QRectF(11, 15, 26, 18));
            // The outer frame is already drawn, so the thinner dotted pen affects only the inner
            // rectangle.
            p.setPen(QPen(Qt::white, 2, Qt::DotLine));
            p.drawRect(QRectF(16, 19, 16, 10));
        });
    case ID_FILE_TYPE:
        return Tile(scan, [](QPainter& p) {
            p.drawRect(QRectF(15, 11, 18, 24));
            p.drawLine(QPointF(19, 19), QPointF(29, 19));
            p.drawLine(QPointF(19, 25), QPointF(29, 25));
        });
    case ID_SCAN_PARTITIONS:
        return Tile(scan, [](QPainter& p) {
            Magnifier(p);
            // Shares the centre of the lens, which tells this picture from the file scan's, where
            // a line crosses the lens.
            p.drawEllipse(QPointF(21, 21), 3, 3);
        });
    case ID_SAVE_SCAN_INFO:
        return Tile(tool, [](QPainter& p) {
            p.drawRect(QRectF(13, 13, 22, 22));
            p.drawRect(QRectF(18, 13, 12, 7));
        });
    case ID_OPEN_SCAN_INFO:
        return Tile(tool, [](QPainter& p) {
            p.drawRect(QRectF(13, 13, 22, 22));
            p.drawLine(QPointF(24, 18), QPointF(24, 30));
            p.drawLine(QPointF(19, 25), QPointF(24, 30));
            p.drawLine(QPointF(29, 25), QPointF(24, 30));
        });
    case ID_CREATE_RAID:
        return Tile(tool, [](QPainter& p) {
            p.drawRect(QRectF(11, 12, 26, 7));
            p.drawRect(QRectF(11, 21, 26, 7));
            p.drawRect(QRectF(11, 30, 26, 7));
        });
    case ID_LOGICAL_VOLUME:
        return Tile(tool, [](QPainter& p) {
            p.drawRect(QRectF(10, 18, 12, 12));
            p.drawRect(QRectF(26, 18, 12, 12));
            p.drawLine(QPointF(22, 24), QPointF(26, 24));
        });
    case ID_STOP:
        return Tile(stop, [](QPainter& p) {
            // Tile leaves the brush off, so it is set here to get a solid square rather than a
            // frame.
            p.setBrush(Qt::white);
            p.drawRect(QRectF(16, 16, 16, 16));
        });
    case ID_RELOAD:
        return Tile(part, [](QPainter& p) {
            // Angles are in sixteenths of a degree, counterclockwise from three o'clock. The arc
            // starts at 60 degrees and sweeps 300, which leaves a gap of 60 degrees at the upper
            // right for the arrowhead drawn next.
            p.drawArc(QRectF(13, 13, 22, 22), 60 * 16, 300 * 16);
            p.drawLine(QPointF(30, 11), QPointF(31, 17));
            p.drawLine(QPointF(31, 17), QPointF(25, 17));
        });
    case ID_SAVE_SELECTED:
        return Tile(part, [](QPainter& p) {
            p.drawLine(QPointF(24, 11), QPointF(24, 29));
            p.drawLine(QPointF(17, 22), QPointF(24, 29));
            p.drawLine(QPointF(31, 22), QPointF(24, 29));
            p.drawLine(QPointF(13, 35), QPointF(35, 35));
        });
    case ID_SAVE_CHECKED:
        return Tile(part, [](QPainter& p) {
            p.drawLine(QPointF(19, 11), QPointF(19, 27));
            p.drawLine(QPointF(29, 11), QPointF(29, 27));
            p.drawLine(QPointF(14, 22), QPointF(19, 27));
            p.drawLine(QPointF(34, 22), QPointF(29, 27));
            p.drawLine(QPointF(13, 35), QPointF(35, 35));
        });
    case ID_CLEAR_CHECKS:
        return Tile(part, [](QPainter& p) { p.drawRect(QRectF(15, 15, 18, 18)); });
    case ID_SELECT_ALL:
        return Tile(part, [](QPainter& p) {
            // The same box as for clearing the checks, with a tick added.
            p.drawRect(QRectF(15, 15, 18, 18));
            p.drawLine(QPointF(19, 24), QPointF(23, 28));
            p.drawLine(QPointF(23, 28), QPointF(30, 19));
        });
    default:
        // An id without a picture gets a plain grey tile, so the button still shows something.
        return Tile(QColor(130, 130, 130), [](QPainter&) {});
    }
}

QIcon AppIcon() {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Scaling the painter doubles the 16-unit drawing to fill 32 pixels. The shapes are drawn at
    // the larger size, so they stay sharper than an enlarged strip image would.
    p.scale(2, 2);
    DrawTreeImage(p, kImageDevice);
    return QIcon(pm);
}

}  // namespace quendra::app
