#pragma once
// The RAID form of the properties pane: the member list (CFirstDlg) on top, the layout grid
// (CLeftDlg) and the parameter panel (CRightDlg) below, and "提交", "保存", "加载". The model
// (generation, submit, .qxd) lives in devices/RaidForm; these widgets only show and edit it.
#include <QTableWidget>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "devices/RaidForm.h"

class QComboBox;
class QLineEdit;
class QMenu;
class QPushButton;

namespace quendra::app {

class CMainFrame;

// Member list (list control 1064): check mark = missing member; columns "设备", "盘号",
// "序列号", "开始", "大小". Row order is the member order.
class CFirstDlg final : public QWidget {
    Q_OBJECT
public:
    explicit CFirstDlg(QWidget* parent = nullptr);
    QTableWidget* list() const { return m_list; }
    void addMember(const QString& name, const QString& path, const QString& serial, const QString& start,
                   uint64_t size);
    int count() const { return m_list->rowCount(); }
    std::vector<RaidMember> members() const;
    bool missing(int row) const;
    void setMissing(int row, bool missing);
    // The context menu's commands, on the selected rows.
    void deleteSelected();
    void moveUp();
    void moveDown();
    QMenu* buildMenu();

signals:
    void membersChanged();

private:
    void swapRows(int a, int b);
    QTableWidget* m_list;
};

// The layout grid (list control 1077), edited in place by keys: digits, P and Q.
class CLeftDlg final : public QWidget {
    Q_OBJECT
public:
    explicit CLeftDlg(QWidget* parent = nullptr);
    QTableWidget* table() const { return m_table; }
    void setGrid(const RaidGrid& grid);
    RaidGrid grid() const;
    // One typed character on a cell, by the form's rules.
    void typeInto(int row, int column, QChar c);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitColumns();
    QTableWidget* m_table;
    int m_columns = 0;
};

// The parameter panel: type, rotation, block size, offset and HP count.
class CRightDlg final : public QWidget {
    Q_OBJECT
public:
    explicit CRightDlg(QWidget* parent = nullptr);
    RaidParameters parameters() const;
    // Sets the controls without regenerating the grid (loading does that itself).
    void setParameters(const RaidParameters& params);
    QComboBox* typeCombo() const { return m_type; }
    QComboBox* rotationCombo() const { return m_rotation; }
    QComboBox* blockCombo() const { return m_block; }
    QLineEdit* offsetEdit() const { return m_offset; }
    QLineEdit* hpEdit() const { return m_hp; }

signals:
    // Type, rotation or HP count changed: the grid is generated again.
    void layoutChanged();

private:
    QComboBox* m_type;
    QComboBox* m_rotation;
    QComboBox* m_block;
    QLineEdit* m_offset;
    QLineEdit* m_hp;
    bool m_quiet = false;
};

class CRaidFormDlg final : public QWidget {
    Q_OBJECT
public:
    explicit CRaidFormDlg(CMainFrame& frame, QWidget* parent = nullptr);

    CFirstDlg* memberList() const { return m_first; }
    CLeftDlg* gridView() const { return m_left; }
    CRightDlg* parameterPanel() const { return m_right; }
    QPushButton* submitButton() const { return m_submit; }

    // The VirtualRaid record the form submits into, by its display name (unique in the list).
    void bind(const std::string& displayName) { m_bound = displayName; }
    const std::string& boundName() const { return m_bound; }
    // A device was deleted: a bound RAID of that name lets go of the form.
    void deviceDeleted(const std::string& displayName);

    // "创建RAID": a new "Virtual Raid<n>" record in the device list, bound to the form.
    void createRaid();
    // "增加到RAID": one member row for a top-level device; md metadata on it fills the parameters.
    void addDevice(const DeviceRecord& device);

    void regenerate();
    void submit();
    void save();
    void load();
    bool saveTo(const QString& path);
    void loadFrom(const QString& path);

    // Replace the file dialogs (tests).
    std::function<QString()> pickSavePath;
    std::function<QString()> pickLoadPath;

private:
    void log(uint8_t level, const QString& title, const QString& text);

    CMainFrame& m_frame;
    CFirstDlg* m_first;
    CLeftDlg* m_left;
    CRightDlg* m_right;
    QPushButton* m_submit;
    QPushButton* m_save;
    QPushButton* m_load;
    std::string m_bound;
};

}  // namespace quendra::app
