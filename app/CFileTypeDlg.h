#pragma once
// The file-type dialog of carving: the types by group in a three-state tree, all checked when
// it opens; "确定" turns the checked types into the selection.
#include <QCheckBox>
#include <QDialog>

#include "app/CMutiTreeCtrl.h"
#include "fs/FileTypes.h"

class QPushButton;

namespace quendra::app {

class CFileTypeDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CFileTypeDlg(QWidget* parent = nullptr);
    // Valid after "确定".
    const FileTypeSelection& selection() const { return m_selection; }

    CMutiTreeCtrl* tree() const { return m_tree; }
    QPushButton* selectAllButton() const { return m_all; }
    QPushButton* selectNoneButton() const { return m_none; }
    QPushButton* okButton() const { return m_ok; }
    QCheckBox* exactEndsBox() const { return m_exact; }

private:
    void accept() override;

    CMutiTreeCtrl* m_tree;
    QCheckBox* m_exact;
    QPushButton* m_all;
    QPushButton* m_none;
    QPushButton* m_ok;
    FileTypeSelection m_selection;
};

}  // namespace quendra::app
