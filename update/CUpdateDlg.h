#pragma once
// The main program's update dialog: no caption, the installed and the latest version, a status
// line, "更新" starts the updater from the program folder and "取消" closes. It slides in at the
// bottom-right corner of the screen's work area and stays on top.
#include <QDialog>

#include "update/UpdateCheck.h"

class QLineEdit;
class QPushButton;

namespace quendra::update {

class CUpdateDlg final : public QDialog {
    Q_OBJECT
public:
    CUpdateDlg(const UpdateVersions& versions, const QString& programFolder, QWidget* parent = nullptr);

    // Places the dialog below the bottom-right corner of the work area and slides it up.
    void showSliding(int durationMs = 1000);

    QLineEdit* currentField() const { return m_current; }
    QLineEdit* latestField() const { return m_latest; }
    QLineEdit* statusField() const { return m_status; }
    QPushButton* updateButton() const { return m_update; }
    QPushButton* cancelButton() const { return m_cancel; }
    // The updater started by "更新" (the program folder's QuendraUpdate).
    QString updaterPath;

private:
    void onUpdate();

    QLineEdit* m_current = nullptr;
    QLineEdit* m_latest = nullptr;
    QLineEdit* m_status = nullptr;
    QPushButton* m_update = nullptr;
    QPushButton* m_cancel = nullptr;
    QString m_folder;
};

}  // namespace quendra::update
