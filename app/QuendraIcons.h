#pragma once
// Our own artwork, drawn in code: the 14-image strip of the trees (0 folder, 12 deleted
// folder, 13 device) and the toolbar pictures.
#include <QIcon>
#include <QPixmap>

namespace quendra::app {

inline constexpr int kTreeImageCount = 14;
inline constexpr int kImageFolder = 0;
inline constexpr int kImageDeletedFolder = 12;
inline constexpr int kImageDevice = 13;

// The strip as one 224 by 16 pixmap, and one image of it (empty icon for an index out of range).
QPixmap TreeImageStrip();
QIcon TreeImage(int index);
// Toolbar picture of a command id (48 by 48).
QIcon ToolbarIcon(int commandId);
// Application icon.
QIcon AppIcon();

}  // namespace quendra::app
