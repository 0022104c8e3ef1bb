/*
 * Asks how a partition should be parsed and which sources of deleted entries count, and packs the
 * answers into one options value. The constructor builds two radio pairs and a column of check
 * boxes, keeping pointers to them in members. Nothing is read from the widgets until the OK
 * button's handler runs. That handler stores the combined value before it calls accept(), so a
 * cancelled dialog leaves the value at 0.
 */
#include "app/CExpandDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace quendra::app {

namespace {

// Hands the two buttons back through the reference parameters, which the constructor binds to its
// members. The first one starts checked, so each pair has an answer from the beginning.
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
    auto* sources = new QGroupBox(QStringLiteral("删除文件来源"), this);
    auto* sourceLayout = new QVBoxLayout(sources);
    const std::pair<DeletedSource, const char*> kSourceTexts[] = {
        {DeletedSource::Inode, "索引节点 (inode)"},
        {DeletedSource::Journal, "日志中的索引节点副本 (journal)"},
        {DeletedSource::LeftoverExtents, "已释放索引节点的残留区段 (leftover-extents)"},
        {DeletedSource::Slack, "目录项空隙中的名称 (slack)"},
        {DeletedSource::OlderGeneration, "较早的树版本 (older-generation)"}};
    for (const auto& [source, text] : kSourceTexts) {
        auto* box = new QCheckBox(QString::fromUtf8(text), sources);
        box->setChecked(true);
        sourceLayout->addWidget(box);
        // Filed under the enum's value, not the row's position, so rows can be reordered freely.
        m_sources[static_cast<size_t>(source)] = box;
    }
    layout->addWidget(sources);
    m_ok = new QPushButton(QStringLiteral("确定"), this);
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, [this] {
        m_options = MakeAnalysisOptions(m_repair->isChecked(), m_utf8->isChecked());
        // Slot 0 is not looked at. From 1 up each slot is dereferenced without a null check, so a
        // new source needs its row in kSourceTexts too.
        for (uint8_t s = 1; s < kDeletedSourceCount; ++s)
            if (!m_sources[s]->isChecked()) m_options |= SourceOffBit(static_cast<DeletedSource>(s));
        accept();
    });
    layout->addWidget(m_ok, 0, Qt::AlignRight);
}

// Null for a value outside the array and for a slot that got no box.
QCheckBox* CExpandDlg::sourceBox(DeletedSource source) const {
    auto i = static_cast<size_t>(source);
    return i < m_sources.size() ? m_sources[i] : nullptr;
}

}  // namespace quendra::app
