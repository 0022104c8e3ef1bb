/*
 * Collects a backup request from a source, a destination and three byte numbers. The source and
 * destination buttons write names, limits and the new-file flag into the request as soon as a
 * choice is made, while the numbers stay as text in their fields. onOk() parses that text, checks
 * it against the limits the buttons left behind, and completes the request before accepting. The
 * picker, file dialogs and messages each go through a replaceable function when one is set.
 */
#include "app/CCreateVmdkDlg.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/File.h"

namespace quendra::app {

namespace {

const QString kFilter = QStringLiteral("vmdk files(*.vmdk);;All files(*.*)");

// Base 10 with surrounding spaces allowed. An empty field is a failure here, not 0, so the three
// number fields must be filled in before OK can succeed.
bool ParseU64(const QString& text, uint64_t& out) {
    bool ok = false;
    out = text.trimmed().toULongLong(&ok, 10);
    return ok;
}

}  // namespace

CCreateVmdkDlg::CCreateVmdkDlg(DeviceRegistry& devices, DeviceId source, uint64_t start, uint64_t size, QWidget* parent)
    : QDialog(parent), m_devices(devices) {
    setObjectName(QStringLiteral("CCreateVmdkDlg"));
    setWindowTitle(QStringLiteral("创建镜像"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    m_source = new QLineEdit(this);
    m_source->setReadOnly(true);
    m_sourceDisk = new QPushButton(QStringLiteral("硬盘"), this);
    m_sourceFile = new QPushButton(QStringLiteral("文件"), this);
    m_destination = new QLineEdit(this);
    m_destination->setReadOnly(true);
    m_destDisk = new QPushButton(QStringLiteral("硬盘"), this);
    m_destFile = new QPushButton(QStringLiteral("文件"), this);
    m_sourceStart = new QLineEdit(this);
    m_destinationStart = new QLineEdit(this);
    m_size = new QLineEdit(this);
    grid->addWidget(new QLabel(QStringLiteral("来源:"), this), 0, 0);
    grid->addWidget(m_source, 0, 1);
    grid->addWidget(m_sourceDisk, 0, 2);
    grid->addWidget(m_sourceFile, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("目标:"), this), 1, 0);
    grid->addWidget(m_destination, 1, 1);
    grid->addWidget(m_destDisk, 1, 2);
    grid->addWidget(m_destFile, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("开始(来源-字节):"), this), 2, 0);
    grid->addWidget(m_sourceStart, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("开始(目标-字节):"), this), 3, 0);
    grid->addWidget(m_destinationStart, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("大小(字节):"), this), 4, 0);
    grid->addWidget(m_size, 4, 1);
    layout->addLayout(grid);
    auto* buttons = new QHBoxLayout;
    m_ok = new QPushButton(QStringLiteral("确定"), this);
    m_ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    resize(620, 0);

    // An id the registry does not know leaves the source empty and its device 0. The proposed
    // start and size are still shown, but OK answers "path error" until a source is chosen.
    if (const DeviceRecord* d = devices.device(source)) {
        m_sourceDevice = source;
        m_request.sourceName = d->path;
        m_source->setText(QString::fromStdString(d->path));
        m_sourceSize = d->size;
    }
    m_destinationStart->setText(QStringLiteral("0"));
    m_size->setText(QString::number(size));
    m_sourceStart->setText(QString::number(start));

    connect(m_sourceDisk, &QPushButton::clicked, this, [this] {
        auto picked = runPicker();
        // A cancelled picker returns before anything is assigned, so the previous source, numbers
        // and limit stay together.
        if (!picked) return;
        m_sourceDevice = picked->device;
        m_size->setText(QString::number(picked->size));
        m_sourceStart->setText(QString::number(picked->start));
        m_source->setText(picked->text);
        m_request.sourceName = picked->path;
        // The picked range lies on its device, from its start: the bounds check is against its
        // end (the picked size alone would refuse every partition that does not start at 0).
        m_sourceSize = picked->start + picked->size;
    });
    connect(m_sourceFile, &QPushButton::clicked, this, [this] {
        QString path = chooseSourceFile ? chooseSourceFile()
                                        : QFileDialog::getOpenFileName(this, QString(), QString(), kFilter);
        if (path.isEmpty()) return;
        // The file is opened at once, both to prove that it can be read and to learn its size,
        // which becomes the limit and the proposed size.
        File file;
        if (!file.open(path.toStdString(), File::Mode::ReadOnly)) {
            // The earlier source is dropped as well: with the name empty, OK is refused instead of
            // going on with a source the operator meant to replace.
            m_sourceDevice = 0;
            m_request.sourceName.clear();
            m_source->clear();
            message(QStringLiteral("The file does not exist or the file is occupied"));
            return;
        }
        // Device 0 tells the caller that the source is a file, so an id left by an earlier disk
        // choice has to be cleared.
        m_sourceDevice = 0;
        m_sourceSize = file.size();
        m_size->setText(QString::number(m_sourceSize));
        m_source->setText(path);
        m_request.sourceName = path.toStdString();
    });
    connect(m_destDisk, &QPushButton::clicked, this, [this] {
        auto picked = runPicker();
        if (!picked) return;
        m_destination->setText(picked->text);
        m_destinationStart->setText(QString::number(picked->start));
        // As for the source, this holds the end of the picked range on its device, not its length.
        // A partition at 1048576 of 4096 bytes gives 1052672.
        m_destinationSize = picked->start + picked->size;
        m_request.destinationName = picked->path;
        // Marks the destination as existing space written in place, which turns on the range
        // checks against both limits in onOk().
        m_request.newFile = 0;
    });
    connect(m_destFile, &QPushButton::clicked, this, [this] {
        QString path;
        if (chooseDestinationFile) {
            path = chooseDestinationFile();
        } else {
            QFileDialog dialog(this, QString(), QString(), kFilter);
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            // A name typed without an extension gets ".vmdk"; the path is taken only if the dialog
            // was accepted with a selection.
            dialog.setDefaultSuffix(QStringLiteral("vmdk"));
            if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) path = dialog.selectedFiles().first();
        }
        if (path.isEmpty()) return;
        m_request.destinationName = path.toStdString();
        m_destination->setText(path);
        // A created file has no earlier contents to skip, so a start left from a picked partition
        // is put back to 0.
        m_destinationStart->setText(QStringLiteral("0"));
        m_request.newFile = 1;
    });
    connect(m_ok, &QPushButton::clicked, this, &CCreateVmdkDlg::onOk);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Returns no value on cancel, which callers must test before use. The result is copied out of the
// local dialog before that dialog is destroyed.
std::optional<PickedDevice> CCreateVmdkDlg::runPicker() {
    if (pickDevice) return pickDevice();
    CDeviceStatusDlg picker(m_devices, this);
    if (picker.exec() != QDialog::Accepted) return std::nullopt;
    return picker.picked();
}

void CCreateVmdkDlg::message(const QString& text) {
    if (showMessage) showMessage(text);
    else QMessageBox::information(this, windowTitle(), text);
}

void CCreateVmdkDlg::onOk() {
    uint64_t sourceStart = 0, destinationStart = 0, size = 0;
    const bool numbers = ParseU64(m_sourceStart->text(), sourceStart) &&
                         ParseU64(m_destinationStart->text(), destinationStart) && ParseU64(m_size->text(), size);
    // Missing names are reported before bad numbers, so with both wrong the operator sees "path
    // error" first.
    if (m_request.sourceName.empty() || m_request.destinationName.empty()) {
        message(QStringLiteral("path error"));
        return;
    }
    // A range that wraps around 2^64 or copies nothing is no range.
    bool bad = !numbers || size == 0 || size > UINT64_MAX - sourceStart || size > UINT64_MAX - destinationStart;
    // These sums cannot overflow, because the wrap test above has already passed. A range may end
    // exactly at its limit: with a destination limit of 1052672 and a start of 1048576, a size of
    // 4096 is accepted and 4097 is refused.
    if (!bad && m_request.newFile == 0)
        bad = sourceStart + size > m_sourceSize || destinationStart + size > m_destinationSize;
    if (bad) {
        message(QStringLiteral("start position or size error"));
        return;
    }
    // The numbers enter the request only after all checks, just before the dialog closes with
    // success.
    m_request.sourceStart = sourceStart;
    m_request.destinationStart = destinationStart;
    m_request.size = size;
    accept();
}

}  // namespace quendra::app
