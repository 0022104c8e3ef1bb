/*
 * Collects a destination folder and the rules for name clashes, damaged names and unfinished
 * files. Text reaches the path field by typing or through browse(), and accept() checks it again
 * in either case, offering to create a missing folder. The results are copied from the widgets to
 * members just before the dialog closes with OK. A refused path leaves the dialog open with those
 * members unchanged.
 */
#include "app/CFileSaveDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace quendra::app {

namespace {

// The group is what makes buttons exclusive, so both choices of a pair must be given the same one.
QRadioButton* Radio(const char* text, QWidget* parent, QButtonGroup* group, QLayout* layout) {
    auto* b = new QRadioButton(QString::fromUtf8(text), parent);
    group->addButton(b);
    layout->addWidget(b);
    return b;
}

}  // namespace

CFileSaveDlg::CFileSaveDlg(QWidget* parent) : QDialog(parent), m_path(new QLineEdit(this)) {
    setObjectName(QStringLiteral("CFileSaveDlg"));
    setWindowTitle(QStringLiteral("保存文件"));
    auto* layout = new QVBoxLayout(this);

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("保存路径:"), this));
    m_path->setObjectName(QStringLiteral("32588"));
    m_path->setMinimumWidth(320);
    row->addWidget(m_path, 1);
    auto* dots = new QPushButton(QStringLiteral("..."), this);
    // A push button in a dialog is auto-default in Qt; without this, Enter in the path field could
    // open the folder browser instead of confirming.
    dots->setAutoDefault(false);
    dots->setFixedWidth(32);
    connect(dots, &QPushButton::clicked, this, &CFileSaveDlg::browse);
    row->addWidget(dots);
    layout->addLayout(row);

    auto* options = new QHBoxLayout;
    auto* same = new QGroupBox(this);
    auto* sameLayout = new QVBoxLayout(same);
    auto* sameGroup = new QButtonGroup(this);
    m_rename = Radio("同名-重命名", same, sameGroup, sameLayout);
    m_skipSame = Radio("同名-跳过", same, sameGroup, sameLayout);
    auto* damaged = new QGroupBox(this);
    auto* damagedLayout = new QVBoxLayout(damaged);
    auto* damagedGroup = new QButtonGroup(this);
    m_repair = Radio("损坏名称-修复", damaged, damagedGroup, damagedLayout);
    m_keepDamaged = Radio("损坏名称-跳过", damaged, damagedGroup, damagedLayout);
    m_repair->setToolTip(QStringLiteral(
        "Every name as FAT, exFAT and NTFS need it, on any destination: / \\ : * ? \" < > | and control "
        "characters, trailing dots and blanks become #; each repaired name is logged"));
    m_keepDamaged->setToolTip(QStringLiteral(
        "Names as they are; on a FAT, exFAT or NTFS destination what it cannot store becomes #, "
        "each such name logged"));
    // With these two defaults and no further clicks, OK yields kKeepDamagedNames alone.
    m_rename->setChecked(true);
    m_keepDamaged->setChecked(true);
    options->addWidget(same);
    options->addWidget(damaged);
    layout->addLayout(options);
    m_keepPartial = new QCheckBox(QStringLiteral("保留未完成的文件(.partial)"), this);
    layout->addWidget(m_keepPartial);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CFileSaveDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CFileSaveDlg::reject);
    layout->addWidget(buttons);
}

// Sets the stored value along with the box, so keepPartial() already answers correctly before OK.
// From then on a click changes just the box until accept() copies it.
void CFileSaveDlg::setKeepPartial(bool keep) {
    m_keepPartial->setChecked(keep);
    m_keepPartialValue = keep;
}

void CFileSaveDlg::browse() {
    // pickFolder, when set, replaces only the dialog; its answer passes through the same checks
    // below.
    QString chosen = pickFolder ? pickFolder()
                                : QFileDialog::getExistingDirectory(this, QStringLiteral("please select path"),
                                                                    m_path->text());
    // Cancelling also drops a path that was there before, and accept() does nothing while the
    // field is empty.
    if (chosen.isEmpty()) {  // the browser was cancelled
        m_path->clear();
        return;
    }
    if (!QFileInfo(chosen).isDir()) {
        QMessageBox::critical(this, QString(), QStringLiteral("Fail   to   get   directory!"));
        return;
    }
    while (chosen.size() > 1 && chosen.endsWith(u'/')) chosen.chop(1);
    // Trailing slashes are gone by now: "/mnt/out//" is shown as "/mnt/out", while "/" keeps its
    // single character.
    m_path->setText(chosen);
}

// Works on a trimmed copy of the text, in the order empty, missing, not a folder. Each failed step
// returns without calling QDialog::accept(), which is what keeps the window open for another try.
void CFileSaveDlg::accept() {
    QString path = m_path->text().trimmed();
    while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
    if (path.isEmpty()) return;
    // A typed folder that does not exist is made, once the operator says so; one that cannot be
    // would fail file by file in the log, so it is said once here.
    const QFileInfo info(path);
    // exists() follows links, so a dangling symlink counts as missing. The second test keeps it
    // from being offered for creation; it falls through to the folder check and is refused there.
    if (!info.exists() && !info.isSymLink()) {
        QMessageBox ask(QMessageBox::Question, QStringLiteral("保存文件"),
                        QStringLiteral("The folder %1 does not exist. Create it?").arg(path),
                        QMessageBox::Yes | QMessageBox::No, this);
        ask.setObjectName(QStringLiteral("createFolder"));
        ask.setDefaultButton(QMessageBox::Yes);
        // Closing the question with Escape counts as a refusal as well.
        if (ask.exec() != QMessageBox::Yes) return;
        // mkpath also makes missing parents, so "/mnt/a/b" works when only "/mnt" exists.
        if (!QDir().mkpath(path)) {
            QMessageBox::critical(this, QString(), QStringLiteral("Create folder failed: %1").arg(path));
            return;
        }
    }
    // Needs a fresh QFileInfo, because the one above may have cached its answer from before the
    // folder was made. This also stops a path that names an ordinary file.
    if (!QFileInfo(path).isDir()) {
        QMessageBox::critical(this, QString(), QStringLiteral("Fail   to   get   directory!"));
        return;
    }
    m_destination = path;
    // One button of each pair is enough, as the other is its opposite. Skipping same names with
    // repair chosen gives kSkipSameName alone; renaming with repair gives 0.
    m_options = SaveOptions((m_skipSame->isChecked() ? kSkipSameName : 0) |
                            (m_keepDamaged->isChecked() ? kKeepDamagedNames : 0));
    m_keepPartialValue = m_keepPartial->isChecked();
    QDialog::accept();
}

}  // namespace quendra::app
