#pragma once
// The filter settings panel of partition windows (in the properties pane): sort order (only
// the normal structure), search by name, and the filters by kind, size and modification date.
#include <QWidget>

#include "fs/Filter.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace quendra::app {

class CSettingDlg final : public QWidget {
    Q_OBJECT
public:
    explicit CSettingDlg(QWidget* parent = nullptr);

    // The settings of the controls; fields the panel does not show come from previous, and so
    // does a date whose picker holds no valid time.
    FilterSettings buildSettings(const FilterSettings& previous) const;
    const FilterSettings& settings() const { return m_settings; }

    QComboBox* searchCombo() const { return m_searchMode; }
    QLineEdit* searchEdit() const { return m_searchText; }
    QCheckBox* deletedBox() const { return m_deleted; }
    QCheckBox* emptyFolderBox() const { return m_emptyFolders; }
    QCheckBox* normalBox() const { return m_normal; }
    QCheckBox* sizeBox() const { return m_size; }
    QCheckBox* dateBox() const { return m_date; }
    QLineEdit* minimumEdit() const { return m_minimum; }
    QLineEdit* maximumEdit() const { return m_maximum; }
    QComboBox* minimumUnit() const { return m_minimumUnit; }
    QComboBox* maximumUnit() const { return m_maximumUnit; }
    QDateTimeEdit* dateFrom() const { return m_from; }
    QDateTimeEdit* dateTo() const { return m_to; }
    QPushButton* okButton() const { return m_ok; }

signals:
    // "确定": the new settings, for the window's tree to run the filter with.
    void applied(const quendra::FilterSettings& settings);

private:
    void updateEnabled();

    QRadioButton* m_sortNormal;
    QComboBox* m_searchMode;
    QLineEdit* m_searchText;
    QCheckBox* m_deleted;
    QCheckBox* m_emptyFolders;
    QCheckBox* m_normal;
    QCheckBox* m_size;
    QCheckBox* m_date;
    QLineEdit* m_minimum;
    QLineEdit* m_maximum;
    QComboBox* m_minimumUnit;
    QComboBox* m_maximumUnit;
    QDateTimeEdit* m_from;
    QDateTimeEdit* m_to;
    QPushButton* m_ok;
    FilterSettings m_settings;
};

}  // namespace quendra::app
