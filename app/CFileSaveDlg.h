#pragma once
// "保存文件": the destination folder and how existing and damaged names are handled.
#include <QDialog>
#include <QString>

#include <functional>

#include "fs/Save.h"

class QCheckBox;
class QLineEdit;
class QRadioButton;

namespace quendra::app {

class CFileSaveDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CFileSaveDlg(QWidget* parent = nullptr);

    // Valid after OK.
    SaveOptions options() const { return m_options; }
    QString destination() const { return m_destination; }
    // A file the save could not finish (stopped, a failed write) is kept with the bytes really
    // written as NAME.partial; unchecked (the default) it is removed.
    bool keepPartial() const { return m_keepPartialValue; }
    void setKeepPartial(bool keep);

    QLineEdit* pathEdit() const { return m_path; }
    QRadioButton* renameButton() const { return m_rename; }
    QRadioButton* skipSameButton() const { return m_skipSame; }
    QRadioButton* repairButton() const { return m_repair; }
    QRadioButton* keepDamagedButton() const { return m_keepDamaged; }
    QCheckBox* keepPartialBox() const { return m_keepPartial; }

    // The "..." button: shows the folder browser (tests replace it) and takes its choice.
    void browse();
    std::function<QString()> pickFolder;

    void accept() override;

private:
    QLineEdit* m_path;
    QRadioButton* m_rename;
    QRadioButton* m_skipSame;
    QRadioButton* m_repair;
    QRadioButton* m_keepDamaged;
    QCheckBox* m_keepPartial;
    bool m_keepPartialValue = false;
    SaveOptions m_options = 0;
    QString m_destination;
};

}  // namespace quendra::app
