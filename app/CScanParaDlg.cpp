/*
 * Collects the parameters of a partition scan in a dialog. The handlers connected in the
 * constructor keep the flags and file types in m_parameters up to date while the user works, but
 * the save path stays in its line edit until the scan button runs onScan. That method copies the
 * path and then either refuses and stays open or accepts. The result of parameters() is complete
 * only after acceptance; a cancelled dialog may already hold changed flags and types.
 */
#include "app/CScanParaDlg.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "app/CFileTypeDlg.h"
#include "devices/Discovery.h"

namespace quendra::app {

CScanParaDlg::CScanParaDlg(const PartitionRecord& partition, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CScanParaDlg"));
    setWindowTitle(QStringLiteral("扫描参数"));
    auto* layout = new QVBoxLayout(this);

    auto* range = new QGroupBox(QStringLiteral("扫描区域"), this);
    auto* rangeGrid = new QGridLayout(range);
    // Both range fields hold display text and are read-only; no handler here reads them back. The
    // partition is used only in this constructor, so no reference to it is kept.
    m_start = new QLineEdit(QString::fromStdString(fmt::format("Scanning from {}", FormatSize(int64_t(partition.start)))), range);
    m_size = new QLineEdit(QString::fromStdString(fmt::format("Scanning size {}", FormatSize(int64_t(partition.size)))), range);
    m_start->setReadOnly(true);
    m_size->setReadOnly(true);
    rangeGrid->addWidget(new QLabel(QStringLiteral("开始:"), range), 0, 0);
    rangeGrid->addWidget(m_start, 0, 1);
    rangeGrid->addWidget(new QLabel(QStringLiteral("大小:"), range), 1, 0);
    rangeGrid->addWidget(m_size, 1, 1);
    layout->addWidget(range);

    auto* save = new QGroupBox(QStringLiteral("保存"), this);
    auto* saveGrid = new QGridLayout(save);
    m_carve = new QCheckBox(QStringLiteral("根据文件类型来提取文件"), save);
    m_types = new QPushButton(QStringLiteral("文件类型选择"), save);
    // The types button, path field and browse button start disabled by hand because both boxes
    // start unticked, and toggled fires only on a change of state.
    m_types->setEnabled(false);
    m_save = new QCheckBox(QStringLiteral("保存扫描信息路径"), save);
    m_path = new QLineEdit(save);
    m_path->setEnabled(false);
    m_browse = new QPushButton(QStringLiteral("..."), save);
    m_browse->setEnabled(false);
    saveGrid->addWidget(m_carve, 0, 0);
    saveGrid->addWidget(m_types, 0, 1);
    saveGrid->addWidget(m_save, 1, 0);
    saveGrid->addWidget(m_path, 2, 0);
    saveGrid->addWidget(m_browse, 2, 1);
    layout->addWidget(save);

    auto* buttons = new QHBoxLayout;
    m_scan = new QPushButton(QStringLiteral("扫描"), this);
    m_scan->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    buttons->addStretch();
    buttons->addWidget(m_scan);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connect(m_carve, &QCheckBox::toggled, this, [this](bool on) {
        // Only this box's bit changes, so the save flag survives. The bit operators promote to
        // int, hence the cast back to the 8-bit field.
        m_parameters.flags = static_cast<uint8_t>(on ? m_parameters.flags | kScanCarveByType
                                                     : m_parameters.flags & ~kScanCarveByType);
        m_types->setEnabled(on);
    });
    connect(m_types, &QPushButton::clicked, this, [this] {
        // Editing a copy means a callback that alters it and then returns false leaves the stored
        // selection as it was.
        FileTypeSelection chosen = m_parameters.fileTypes;
        // The selection changes only on the type dialog's OK.
        bool taken = false;
        if (chooseFileTypes) {
            taken = chooseFileTypes(chosen);
        } else {
            CFileTypeDlg dialog(this);
            taken = dialog.exec() == QDialog::Accepted;
            if (taken) chosen = dialog.selection();
        }
        if (taken) m_parameters.fileTypes = chosen;
    });
    connect(m_save, &QCheckBox::toggled, this, [this](bool on) {
        m_parameters.flags = static_cast<uint8_t>(on ? m_parameters.flags | kScanSaveScanInfo
                                                     : m_parameters.flags & ~kScanSaveScanInfo);
        // With the path cleared, unticking the box makes onScan store an empty path, and ticking
        // it again starts from an empty field.
        if (!on) m_path->clear();
        m_path->setEnabled(on);
        m_browse->setEnabled(on);
    });
    connect(m_browse, &QPushButton::clicked, this, [this] {
        QString path;
        if (chooseSavePath) {
            path = chooseSavePath();
        } else {
            QFileDialog dialog(this, QString(), QString(), QStringLiteral("qxscn files(*.qxscn);;All files(*.*)"));
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            // A name typed without an extension gets this one, so "disk1" comes back as
            // "disk1.qxscn".
            dialog.setDefaultSuffix(QStringLiteral("qxscn"));
            dialog.setOption(QFileDialog::ReadOnly, false);
            // The overwrite prompt is the dialog's own (on by default).
            if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) path = dialog.selectedFiles().first();
        }
        // An empty path means the choice was cancelled; the text already in the field is then
        // kept.
        if (!path.isEmpty()) m_path->setText(path);
    });
    connect(m_scan, &QPushButton::clicked, this, &CScanParaDlg::onScan);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CScanParaDlg::onScan() {
    // Reading the field here covers typed and browsed paths alike. It has to happen before accept,
    // after which the caller takes the parameters.
    m_parameters.savePath = m_path->text().toStdString();
    if ((m_parameters.flags & kScanSaveScanInfo) && m_parameters.savePath.empty()) {
        const QString text = QStringLiteral("Please select correct path");
        if (showMessage)
            showMessage(text);
        else
            QMessageBox::information(this, windowTitle(), text);
        // Returning without accept keeps the dialog open, so the user can enter a path or untick
        // the box.
        return;
    }
    accept();
}

}  // namespace quendra::app
