// The "General" page: the module's board type and the blocks of its flash table.
#pragma once

#include <QTreeWidget>
#include <QWidget>

#include "Anchors.h"
#include <vector>

class IModuleWindow;
class QCheckBox;
class QComboBox;
class QPushButton;
struct BlockDescription;
struct TimEntry;

// The block list: a report list that takes no action on dropped files or the Delete key.
class CAcceptListCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CAcceptListCtrl(QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
};

class CDlgTarg : public QWidget {
    Q_OBJECT
public:
    explicit CDlgTarg(IModuleWindow* owner, QWidget* parent);

    void FillBoardTypes();  // TargetInit
    void Refresh();         // Populate
    void PagesEnabled(bool enabled);
    void RecomputeButtons();

    QComboBox* BoardTypes() const { return m_boardType; }
    CAcceptListCtrl* List() const { return m_list; }
    QPushButton* AddButton() const { return m_add; }
    QPushButton* EditButton() const { return m_edit; }
    QPushButton* DeleteButton() const { return m_delete; }
    QPushButton* DetailsButton() const { return m_details; }
    QCheckBox* ReconfigureBox() const { return m_reconfigure; }
    int SelectedRow() const { return m_selectedRow; }

public slots:
    void OnAdd();
    void OnEdit();
    void OnDelete();
    void OnDetails();
    void OnBoardType(int index);
    void OnReconfigure();
    // A click in the list: on row `row`, or on no row when -1.
    void OnListClick(int row);
    void OnSelectionChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    std::vector<int> RowsSelected() const;
    // Every column as wide as its heading and its widest text, never narrower than designed.
    void FitColumns();
    std::vector<int> Positions(TimEntry* tim);
    bool CurrentIsProtected();
    bool AddToFlash(TimEntry* tim, int position, const BlockDescription& b);
    bool Replace(TimEntry* tim, int row, const BlockDescription& old, const BlockDescription& b);

    IModuleWindow* m_owner;
    flashutil::Anchors m_anchors;
    QComboBox* m_boardType;
    QPushButton* m_details;
    CAcceptListCtrl* m_list;
    QPushButton* m_add;
    QPushButton* m_edit;
    QPushButton* m_delete;
    QCheckBox* m_reconfigure;
    bool m_pagesEnabled = true;
    int m_selectedRow = -1;
    bool m_skipListRefresh = false;
    TimEntry* m_listTim = nullptr;  // module whose blocks the list shows
};
