#include "app/CQuendraRightListCtrl.h"

namespace quendra::app {

CQuendraRightListCtrl::CQuendraRightListCtrl(QWidget* parent) : CQuendraCtrlCtrl(parent) {
    setObjectName(QStringLiteral("FileList"));
    setRootIsDecorated(false);
    setCheckBoxes(true);
    setColumns({{QStringLiteral("文件名称"), 1.0 / 4, true, 200},
                {QStringLiteral("大小"), 1.0 / 6, true, 100},
                {QStringLiteral("创建时间"), 1.0 / 5, true, 100},
                {QStringLiteral("修改时间"), 1.0 / 5, true, 100},
                {QStringLiteral("最后访问时间"), 1.0 / 5, true, 100},
                {QStringLiteral("VALIDVAL"), 0, false, 0},
                {QStringLiteral("VALIDVAL"), 0, false, 0},
                // Where a deleted file was found; the note on how far it can be trusted is the tooltip.
                {QStringLiteral("来源"), 1.0 / 8, true, 80}});
}

}  // namespace quendra::app
