/*
 * Lets the operator choose which file types to carve and whether ends are determined from file
 * structure. The constructor fills a two-level tree from FileTypeGroups(), and accept() walks the
 * same two levels to build the selection. Types travel through the tree as their display names,
 * which accept() turns back into codes. The exact-ends choice is also kept in QSettings, read on
 * construction and written on OK only.
 */
#include "app/CFileTypeDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace quendra::app {

namespace {
// The box's last state: an operator who wants exact ends wants them on the next run too.
const char kExactEndsKey[] = "Carving/ExactEnds";
}  // namespace

CFileTypeDlg::CFileTypeDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("文件类型"));
    m_tree = new CMutiTreeCtrl(this);
    for (const FileTypeGroup& g : FileTypeGroups()) {
        // The name is a string_view, which need not end in a null, so its length is passed along.
        QTreeWidgetItem* group = m_tree->addItem(QString::fromUtf8(g.name.data(), static_cast<int>(g.name.size())));
        for (FileType t : g.types) {
            std::string_view name = FileTypeName(static_cast<uint32_t>(t));
            // This text is the item's only link to its type; altering it for display would break
            // the lookup in accept().
            m_tree->addItem(QString::fromUtf8(name.data(), static_cast<int>(name.size())), group);
        }
    }
    m_tree->expandAll();
    // Off until first set: a carved file then runs to the next hit unless its header states a size.
    m_exact = new QCheckBox(QStringLiteral("按文件结构确定结尾"), this);
    // QSettings without arguments relies on the application's organization and name being set
    // beforehand.
    m_exact->setChecked(QSettings().value(kExactEndsKey, false).toBool());
    auto* exactHint = new QLabel(
        QStringLiteral("勾选：按文件结构找到结尾，结构无效的文件头不算命中；不勾选：文件延续到下一个命中处。"), this);
    exactHint->setWordWrap(true);
    m_all = new QPushButton(QStringLiteral("全选"), this);
    m_none = new QPushButton(QStringLiteral("全不选"), this);
    m_ok = new QPushButton(QStringLiteral("确定"), this);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    m_ok->setDefault(true);
    connect(m_all, &QPushButton::clicked, this, [this] { m_tree->setAll(CMutiTreeCtrl::Checked); });
    connect(m_none, &QPushButton::clicked, this, [this] { m_tree->setAll(CMutiTreeCtrl::Unchecked); });
    connect(m_ok, &QPushButton::clicked, this, &CFileTypeDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_all);
    buttons->addWidget(m_none);
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tree);
    layout->addWidget(m_exact);
    layout->addWidget(exactHint);
    layout->addLayout(buttons);
    resize(300, 480);
}

void CFileTypeDlg::accept() {
    // Starts from a new selection and replaces m_selection at the end, so nothing from an earlier
    // OK carries over.
    FileTypeSelection s;
    for (int g = 0; g < m_tree->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = m_tree->topLevelItem(g);
        for (int i = 0; i < group->childCount(); ++i) {
            QTreeWidgetItem* item = group->child(i);
            // Only leaves are examined; a partly checked group contributes just its checked
            // children. With no leaf checked, the dialog still closes with OK and no flag set
            // here.
            if (CMutiTreeCtrl::state(item) != CMutiTreeCtrl::Checked) continue;
            // A name that FileTypeCode does not know is passed over silently.
            if (auto code = FileTypeCode(item->text(0).toStdString())) s.flags[*code] = 1;
        }
    }
    s.exactEnds = m_exact->isChecked();
    QSettings().setValue(kExactEndsKey, s.exactEnds);
    m_selection = s;
    QDialog::accept();
}

}  // namespace quendra::app
