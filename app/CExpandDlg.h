#pragma once
// "展开文件": how a partition is parsed and how its names are decoded, asked before analysis.
#include <QDialog>

#include "fs/AnalysisOptions.h"

#include <array>

class QCheckBox;
class QRadioButton;
class QPushButton;

namespace quendra::app {

class CExpandDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CExpandDlg(QWidget* parent = nullptr);

    // 0 until "确定" stores the choice; read however the dialog was closed.
    AnalysisOptions options() const { return m_options; }

    QRadioButton* normalButton() const { return m_normal; }
    QRadioButton* repairButton() const { return m_repair; }
    QRadioButton* ansiButton() const { return m_ansi; }
    QRadioButton* utf8Button() const { return m_utf8; }
    QPushButton* okButton() const { return m_ok; }
    // "删除文件来源": one box per source of deleted entries (inode, journal, leftover extents,
    // directory slack), all ticked at start; an unticked one sets its kNo*Source bit.
    QCheckBox* sourceBox(DeletedSource source) const;

private:
    QRadioButton* m_normal;
    QRadioButton* m_repair;
    QRadioButton* m_ansi;
    QRadioButton* m_utf8;
    QPushButton* m_ok;
    std::array<QCheckBox*, kDeletedSourceCount> m_sources{};
    AnalysisOptions m_options = 0;
};

}  // namespace quendra::app
