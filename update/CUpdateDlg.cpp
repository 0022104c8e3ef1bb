/*
 * Shows the two versions it is given and hands the update over to a separate updater process. The
 * dialog checks and downloads nothing itself: the constructor fills the fields, showSliding()
 * brings the window into view, and onUpdate() starts the program at updaterPath. It closes once
 * that program has started and stays open with a red status text when it has not.
 */
#include "update/CUpdateDlg.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QProcess>
#include <QScreen>

#include "update/VersionFile.h"

namespace quendra::update {

namespace {
QLineEdit* Field(QWidget* parent) {
    auto* f = new QLineEdit(parent);
    f->setReadOnly(true);
    f->setFrame(false);
    // Without focus the field shows no text cursor and is skipped by the Tab key, so it looks like
    // a plain label.
    f->setFocusPolicy(Qt::NoFocus);
    f->setMinimumWidth(220);
    return f;
}
}  // namespace

CUpdateDlg::CUpdateDlg(const UpdateVersions& versions, const QString& programFolder, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_folder(programFolder) {
    setObjectName(QStringLiteral("CUpdateDlg"));
    // Public and read only when the button is pressed, so a caller can set another path after
    // construction.
    updaterPath = programFolder + QStringLiteral("/QuendraUpdate");
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(200, 200, 200));
    setPalette(pal);
    // Field texts sit on the dialog's grey, black until the updater fails to start.
    setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: black; }"
                                 "QLineEdit#failed { color: red; }"));

    auto* grid = new QGridLayout;
    m_current = Field(this);
    m_latest = Field(this);
    m_status = Field(this);
    grid->addWidget(new QLabel(QStringLiteral("当前版本:"), this), 0, 0);
    grid->addWidget(m_current, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("最新版本:"), this), 1, 0);
    grid->addWidget(m_latest, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("更新状态:"), this), 2, 0);
    grid->addWidget(m_status, 2, 1);
    m_update = new QPushButton(QStringLiteral("更新"), this);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_update);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    m_current->setText(CaptionedVersion(versions.installed));
    m_latest->setText(CaptionedVersion(versions.latest));
    m_status->setText(QStringLiteral("等待更新..."));
    connect(m_update, &QPushButton::clicked, this, &CUpdateDlg::onUpdate);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CUpdateDlg::showSliding(int durationMs) {
    // Gives the dialog its final size first, because both positions below are computed from
    // width() and height().
    adjustSize();
    QScreen* screen = QGuiApplication::primaryScreen();
    QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // QRect::right() and bottom() are the last pixels inside the area, hence the + 1. In the 1024
    // x 768 fallback they are 1023 and 767, so a dialog of 300 x 150 ends at (724, 618) and starts
    // at (724, 768), just below the area.
    QPoint end(area.right() - width() + 1, area.bottom() - height() + 1);
    QPoint start(end.x(), area.bottom() + 1);
    // Moved before show(), so the window does not flash up elsewhere first.
    move(start);
    show();
    auto* slide = new QPropertyAnimation(this, "pos", this);
    slide->setDuration(durationMs);
    slide->setStartValue(start);
    slide->setEndValue(end);
    // The animation deletes itself when it is done; if the dialog is destroyed earlier, it goes
    // with its parent.
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void CUpdateDlg::onUpdate() {
    // No arguments: the updater finds everything in the shared settings.
    if (QProcess::startDetached(updaterPath, {}, m_folder)) {
        // Means only that the updater was started, not that an update succeeded.
        accept();
        return;
    }
    m_status->setObjectName(QStringLiteral("failed"));
    // A widget's own style sheet wins over the one inherited from the dialog, so this turns the
    // text red despite the black set there.
    m_status->setStyleSheet(QStringLiteral("color: red;"));
    m_status->setText(QStringLiteral("启动更新程序失败"));
}

}  // namespace quendra::update
