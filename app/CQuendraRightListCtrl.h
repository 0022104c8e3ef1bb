#pragma once
// File list of a partition window: the children of the selected directory.
#include "app/CQuendraCtrlCtrl.h"

namespace quendra::app {

class CQuendraLeftTreeCtrl;

class CQuendraRightListCtrl final : public CQuendraCtrlCtrl {
    Q_OBJECT
public:
    explicit CQuendraRightListCtrl(QWidget* parent = nullptr);
    void setTree(CQuendraLeftTreeCtrl* tree) { m_tree = tree; }
    uint8_t saveMode() const { return m_saveMode; }

private:
    CQuendraLeftTreeCtrl* m_tree = nullptr;
    uint8_t m_saveMode = 0;
};

}  // namespace quendra::app
