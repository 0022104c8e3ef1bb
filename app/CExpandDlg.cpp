#include "app/CExpandDlg.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace quendra::app {

namespace {

QGroupBox* Group(const char* title, QWidget* parent, QRadioButton*& first, const char* firstText,
                 QRadioButton*& second, const char* secondText) {
    auto* box = new QGroupBox(QString::fromUtf8(title), parent);
    auto* layout = new QVBoxLayout(box);
    auto* group = new QButtonGroup(box);
    first = new QRadioButton(QString::fromUtf8(firstText), box);
    second = new QRadioButton(QString::fromUtf8(secondText), box);
    group->addButton(first);
    group->addButton(second);
    layout->addWidget(first);
    layout->addWidget(second);
    first->setChecked(true);
    return box;
}

}  // namespace

CExpandDlg::CExpandDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CExpandDlg"));
    setWindowTitle(QStringLiteral("展开文件"));
    auto* layout = new QVBoxLayout(this);
    auto* groups = new QHBoxLayout;
    groups->addWidget(Group("解析方式", this, m_normal, "正常解析", m_repair, "修复解析"));
    groups->addWidget(Group("编码方式", this, m_ansi, "ANSI", m_utf8, "UTF-8"));
    layout->addLayout(groups);
    m_ok = new QPushButton(QStringLiteral("确定"), this);
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, [this] {
        m_options = MakeAnalysisOptions(m_repair->isChecked(), m_utf8->isChecked());
        accept();
    });
    layout->addWidget(m_ok, 0, Qt::AlignRight);
}

}  // namespace quendra::app
