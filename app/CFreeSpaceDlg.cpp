/*
 * Asks where extracted free space should be written and which of two layouts to use. The browse
 * button only fills the path field; onOk() reads the field and the radio buttons into members, and
 * accepts only if a path is present. Two optional callbacks stand in for the file dialog and the
 * message box, so the dialog can run without either.
 */
#include "app/CFreeSpaceDlg.h"

#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace quendra::app {

CFreeSpaceDlg::CFreeSpaceDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CFreeSpaceDlg"));
    setWindowTitle(QStringLiteral("提取空闲空间"));
    auto* layout = new QVBoxLayout(this);
    auto* pathRow = new QHBoxLayout;
    m_edit = new QLineEdit(this);
    m_browse = new QPushButton(QStringLiteral("..."), this);
    pathRow->addWidget(m_edit);
    pathRow->addWidget(m_browse);
    layout->addLayout(pathRow);
    auto* how = new QGroupBox(QStringLiteral("提取方式"), this);
    auto* howLayout = new QVBoxLayout(how);
    m_packed = new QRadioButton(QStringLiteral("删除已使用空间"), how);
    m_layout = new QRadioButton(QStringLiteral("保留原设备大小"), how);
    // Both buttons share one parent, which makes them exclusive without a button group.
    m_packed->setChecked(true);
    howLayout->addWidget(m_packed);
    howLayout->addWidget(m_layout);
    layout->addWidget(how);
    auto* buttons = new QHBoxLayout;
    m_ok = new QPushButton(QStringLiteral("确定"), this);
    m_ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // The height of 0 leaves the real height to the layout's minimum.
    resize(420, 0);

    connect(m_browse, &QPushButton::clicked, this, [this] {
        QString path;
        if (chooseSavePath) {
            path = chooseSavePath();
        } else {
            QFileDialog dialog(this, QString(), QString(), QStringLiteral("vmdk files(*.vmdk);;All files(*.*)"));
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            // A name typed without an extension gets this one: "free" becomes "free.vmdk".
            dialog.setDefaultSuffix(QStringLiteral("vmdk"));
            if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) path = dialog.selectedFiles().first();
        }
        // Cancelling leaves the path already in the field.
        if (!path.isEmpty()) m_edit->setText(path);
    });
    connect(m_ok, &QPushButton::clicked, this, &CFreeSpaceDlg::onOk);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CFreeSpaceDlg::onOk() {
    // Stored before the test, so a refused empty path also clears an earlier one. The text is kept
    // as UTF-8 and is not trimmed.
    m_path = m_edit->text().toStdString();
    if (m_path.empty()) {
        const QString text = QStringLiteral("Please select correct path");
        if (showMessage) showMessage(text);
        else QMessageBox::information(this, windowTitle(), text);
        return;
    }
    // One button of the pair is checked, so not packed means keeping the layout.
    m_mode = m_packed->isChecked() ? FreeSpaceMode::Packed : FreeSpaceMode::KeepLayout;
    accept();
}

}  // namespace quendra::app
