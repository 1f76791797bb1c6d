/*
 * Builds the page that picks a module's board type and lists the blocks of its flash table, and
 * turns the page's buttons into calls on the module's flash object. Refresh rebuilds the list and
 * the board choice from the TimEntry that the owner reports as current, and reads that entry's
 * fields under its lock. FillBoardTypes fills the combo box with the types that Refresh then
 * matches against. Clicks, the keyboard and the event filter for empty space all feed
 * m_selectedRow, and RecomputeButtons derives every button's state from it and from the protection
 * rules. Add, Edit, Delete and Reconfigure change the flash through the manager, whose change
 * notification leads back to Refresh.
 */
#include "DlgTarg.h"

#include <QBrush>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>

#include <algorithm>
#include <set>

#include "Boxes.h"
#include "DialogUnits.h"
#include "DlgBlockEdit.h"
#include "ExceptionBox.h"
#include "FixedText.h"
#include "ModuleWindow.h"
#include "Presentation.h"
#include "RuxTimInfo.h"
#include "SmallWindows.h"
#include "TimEntry.h"
#include "UtilSettings.h"

using flashutil::DialogUnits;

// A flat, single-level table whose rows are selected whole, several at once with Shift or Ctrl.
CAcceptListCtrl::CAcceptListCtrl(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    // Drops are enabled but refused in dragEnterEvent, so a dragged file shows as not accepted;
    // dropEvent also ignores any drop that still arrives.
    setAcceptDrops(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

// Dropped files and the Delete key are accepted so that they go no further, and
// cause nothing.
void CAcceptListCtrl::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Delete) {
        e->accept();
        return;
    }
    QTreeWidget::keyPressEvent(e);
}
void CAcceptListCtrl::dragEnterEvent(QDragEnterEvent* e) { e->ignore(); }
void CAcceptListCtrl::dropEvent(QDropEvent* e) { e->ignore(); }

CDlgTarg::CDlgTarg(IModuleWindow* owner, QWidget* parent) : QWidget(parent), m_owner(owner) {
    // Every position and size below is given to du, which is built from this page's font.
    DialogUnits du(font());
    auto* boardFrame = flashutil::Frame(QStringLiteral("Board type"), this);
    du.Place(boardFrame, 4, 4, 368, 124);
    m_boardType = new QComboBox(this);
    // Editable with NoInsert: typed text is never added to the box as a new entry.
    m_boardType->setEditable(true);
    m_boardType->setInsertPolicy(QComboBox::NoInsert);
    du.Place(m_boardType, 38, 12, 118, 12);
    m_boardType->setMaxVisibleItems(8);
    m_details = new QPushButton(QStringLiteral("De&tails"), this);
    du.Place(m_details, 160, 12, 33, 12);
    auto* blockFrame = flashutil::Frame(QStringLiteral("FPGA bitstream"), this);
    du.Place(blockFrame, 4, 28, 368, 100);
    m_list = new CAcceptListCtrl(this);
    du.Place(m_list, 12, 40, 352, 68);
    QStringList headings;
    for (const char* h : flashutil::kBlockHeadings) headings << QString::fromLatin1(h);
    m_list->setHeaderLabels(headings);
    m_list->header()->setStretchLastSection(false);
    // Fitted once on the empty list so that the heading and design widths apply before any rows
    // arrive; Refresh fits the columns again after each rebuild.
    FitColumns();
    m_list->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_add = new QPushButton(QStringLiteral("&Add"), this);
    du.Place(m_add, 12, 112, 44, 12);
    m_edit = new QPushButton(QStringLiteral("&Edit"), this);
    du.Place(m_edit, 60, 112, 44, 12);
    m_delete = new QPushButton(QStringLiteral("&Delete"), this);
    du.Place(m_delete, 108, 112, 44, 12);
    m_reconfigure = new QCheckBox(QStringLiteral("Reconfigure FPGA from flash"), this);
    du.Place(m_reconfigure, 230, 113, 134, 11);
    // Stays hidden until RecomputeButtons finds that the current module is reconfigurable.
    m_reconfigure->hide();
    // The frames and the list grow with the page; the buttons stay below the list.
    using flashutil::Anchors;
    // The anchors are given the page size, 376 by 132 units, that the placements above were laid
    // out for.
    m_anchors.SetDesignSize(QSize(du.X(376), du.Y(132)));
    m_anchors.Add(boardFrame, Anchors::GrowW | Anchors::GrowH);
    m_anchors.Add(blockFrame, Anchors::GrowW | Anchors::GrowH);
    m_anchors.Add(m_list, Anchors::GrowW | Anchors::GrowH);
    for (QWidget* w : {static_cast<QWidget*>(m_add), static_cast<QWidget*>(m_edit), static_cast<QWidget*>(m_delete)})
        m_anchors.Add(w, Anchors::MoveY);
    m_anchors.Add(m_reconfigure, Anchors::MoveX | Anchors::MoveY);
    // Puts each control above both frames in stacking order, so that a frame created later never
    // paints over it or takes its clicks.
    for (QWidget* w : {static_cast<QWidget*>(m_boardType), static_cast<QWidget*>(m_details),
                       static_cast<QWidget*>(m_list), static_cast<QWidget*>(m_add),
                       static_cast<QWidget*>(m_edit), static_cast<QWidget*>(m_delete),
                       static_cast<QWidget*>(m_reconfigure)})
        w->raise();

    connect(m_add, &QPushButton::clicked, this, &CDlgTarg::OnAdd);
    connect(m_edit, &QPushButton::clicked, this, &CDlgTarg::OnEdit);
    connect(m_delete, &QPushButton::clicked, this, &CDlgTarg::OnDelete);
    connect(m_details, &QPushButton::clicked, this, &CDlgTarg::OnDetails);
    // activated fires only on a user's choice, not on the setCurrentIndex calls in Refresh, so a
    // refresh never selects a board type on the manager.
    connect(m_boardType, QOverload<int>::of(&QComboBox::activated), this, &CDlgTarg::OnBoardType);
    connect(m_reconfigure, &QCheckBox::clicked, this, &CDlgTarg::OnReconfigure);
    connect(m_list, &QTreeWidget::itemPressed, this,
            [this](QTreeWidgetItem* item, int) { OnListClick(m_list->indexOfTopLevelItem(item)); });
    // The filter sees presses on empty list space, which itemPressed never reports.
    m_list->viewport()->installEventFilter(this);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &CDlgTarg::OnSelectionChanged);
    // Sets the first button states; this already calls the owner's CurrentTim, so the owner must
    // be able to answer during construction.
    RecomputeButtons();
}

void CDlgTarg::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The base handler runs first, then the anchored widgets are laid out again for every new
    // size.
    m_anchors.Apply(size());
}

void CDlgTarg::FitColumns() {
    QHeaderView* header = m_list->header();
    for (int c = 0; c < flashutil::kBlockColumns; ++c) {
        // Measured over the heading and every row's text.
        m_list->resizeColumnToContents(c);
        // Example: a column designed at 60 with a heading hint of 48 and widest text 90 becomes
        // 90; when all texts are shorter, the design width wins.
        const int wanted = std::max({flashutil::kBlockColumnWidths[c], header->sectionSizeHint(c),
                                     m_list->columnWidth(c)});
        m_list->setColumnWidth(c, wanted);
    }
}

// Sorted insertion, as the list is sorted alphabetically.
static void AddSorted(QComboBox* box, const QString& text, const QVariant& data) {
    int at = 0;
    while (at < box->count() && QString::compare(box->itemText(at), text, Qt::CaseInsensitive) <= 0) ++at;
    box->insertItem(at, text, data);
}

void CDlgTarg::FillBoardTypes() {
    IFTimInfo* info = m_owner->TimInfo();
    // Without the type library the box is left as it was, not cleared.
    if (!info) return;
    m_boardType->clear();
    int count = info->GetModuleCount();
    for (int i = 0; i < count; ++i) {
        IFTimModule* d = info->GetModule(i);
        if (!d) continue;
        try {
            // Both probes only test that the module defines these values; a module that lacks
            // either one throws and is left out of the box.
            d->GetInt("TimType", 0);
            d->GetInt("Flash_SecSize", 0);
        } catch (const except_int_not_found&) {
            continue;
        } catch (TimExc&) {
            continue;
        }
        const char* name = d->GetName();
        if (!name || !*name) continue;
        // The item's data is the module pointer itself, which OnBoardType casts back, so the
        // module must outlive its entry in the box.
        AddSorted(m_boardType, QString::fromLocal8Bit(name), QVariant::fromValue(reinterpret_cast<quintptr>(d)));
    }
    // The placeholder carries no data, so choosing it makes OnBoardType return without a call; it
    // is sorted in like the others, so it need not be row 0.
    AddSorted(m_boardType, QStringLiteral("No board type selected"), QVariant());
    m_boardType->setCurrentIndex(m_boardType->findText(QStringLiteral("No board type selected")));
}

void CDlgTarg::Refresh() {
    TimEntry* tim = m_owner->CurrentTim();
    // With no current module, the page keeps whatever it last showed.
    if (!tim) return;
    // The manager's threads write the entry's fields, so the whole rebuild reads them under the
    // entry's lock.
    std::lock_guard<std::recursive_mutex> guard(tim->lock);
    if (!tim->contentsRead) {
        // Before the table has been read the list is emptied but recorded as this module's, so the
        // first real refresh counts as the same module.
        m_boardType->setCurrentIndex(0);
        m_list->clear();
        m_listTim = tim;
        m_selectedRow = -1;
        return;
    }
    // The skip is meant for the refresh the reconfigure request causes; when the
    // manager had nothing to change, it must not keep another module's rows.
    if (!m_skipListRefresh || tim != m_listTim) {
        // Rows keep their selection across a rebuild of the same module's list, so
        // that a refresh arriving late does not drop the row the user works on.
        std::vector<int> keep;
        // Row of the keyboard-focus item, which is restored separately from the selection.
        int current = -1;
        if (tim == m_listTim) {
            keep = RowsSelected();
            if (m_list->currentItem()) current = m_list->indexOfTopLevelItem(m_list->currentItem());
        } else {
            m_selectedRow = -1;
        }
        m_listTim = tim;
        // Blocks itemSelectionChanged while rows are cleared, added and selected again, so
        // OnSelectionChanged never runs on a half-built list; this is why m_selectedRow is checked
        // by hand at the end.
        QSignalBlocker quiet(m_list);
        m_list->clear();
        bool safe = flashutil::SafeModeOn();
        bool protectedModel = flashutil::IsProtectedDefaultModel(tim->name);
        int row = 0;
        for (const BlockEntry& b : tim->blocks) {
            QStringList texts;
            // For row 0 of a protected model in safe mode, the column texts are built with the
            // protection flag set.
            for (const std::string& t : flashutil::BlockColumnTexts(row, b.info, row == 0 && protectedModel && safe))
                texts << QString::fromLocal8Bit(t.c_str());
            auto* item = new QTreeWidgetItem(m_list, texts);
            if (b.pending) {
                // Changed here but not in the flash: after a failed commit these are
                // the changes that did not get there.
                QFont italic = item->font(0);
                italic.setItalic(true);
                for (int c = 0; c < m_list->columnCount(); ++c) {
                    item->setFont(c, italic);
                    item->setToolTip(c, QStringLiteral("Not written to the flash yet"));
                }
            }
            if (b.info.nFlags & kFlashBlockDamaged) {
                // Listed in the table, but its data fails its checksum: a cut left it
                // half erased or half written. Deleting it is the way out.
                item->setText(0, item->text(0) + QStringLiteral(" (damaged)"));
                for (int c = 0; c < m_list->columnCount(); ++c) {
                    item->setForeground(c, QBrush(Qt::red));
                    item->setToolTip(c, QStringLiteral("Damaged: the data in the flash fails its checksum. "
                                                       "Delete the block and add it again."));
                }
            }
            ++row;
        }
        FitColumns();
        // The focus row is restored without touching the selection, and then the saved rows are
        // selected again where they still exist: if rows 1 and 4 were selected and 3 rows remain,
        // only row 1 comes back.
        if (current >= 0 && current < m_list->topLevelItemCount())
            m_list->setCurrentItem(m_list->topLevelItem(current), 0, QItemSelectionModel::NoUpdate);
        for (int r : keep)
            if (r < m_list->topLevelItemCount()) m_list->topLevelItem(r)->setSelected(true);
        // A remembered row past the new end is dropped, for example row 5 when 4 rows remain.
        if (m_selectedRow >= m_list->topLevelItemCount()) m_selectedRow = -1;
    }
    // Cleared on every refresh that reaches this point, so a skip covers one rebuild at most.
    m_skipListRefresh = false;
    IFTimInfo* info = m_owner->TimInfo();
    if (tim->timTypeKnown && info) {
        const char* name = info->GetTypeName(tim->timType);
        QString prefix = QString::fromLocal8Bit(name ? name : "");
        int found = -1;
        int n = m_boardType->count();
        // Checks rows 1 to n-1 first and row 0 last: for 5 rows, k = 1..5 gives i = 1, 2, 3, 4, 0.
        // The first text that starts with the type's name wins, ignoring case, and -1 leaves no
        // choice shown when nothing matches or the box is empty.
        for (int k = 1; k <= n && found < 0; ++k) {
            int i = k % n;
            if (m_boardType->itemText(i).startsWith(prefix, Qt::CaseInsensitive)) found = i;
        }
        m_boardType->setCurrentIndex(found);
    } else {
        // When the type is not known, row 0 is shown.
        m_boardType->setCurrentIndex(0);
    }
}

std::vector<int> CDlgTarg::RowsSelected() const {
    std::vector<int> rows;
    for (QTreeWidgetItem* item : m_list->selectedItems()) rows.push_back(m_list->indexOfTopLevelItem(item));
    // Sorted ascending, so front() is the topmost selected row.
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<int> CDlgTarg::Positions(TimEntry* tim) {
    std::vector<int> positions;
    std::lock_guard<std::recursive_mutex> guard(tim->lock);
    // The manager's position numbers of the blocks, in list order.
    for (const BlockEntry& b : tim->blocks) positions.push_back(b.info.nPosition);
    return positions;
}

bool CDlgTarg::CurrentIsProtected() {
    TimEntry* tim = m_owner->CurrentTim();
    if (!tim) return false;
    std::vector<int> positions = Positions(tim);
    // Only a protected model that has at least one block can have a protected row.
    if (positions.empty() || !flashutil::IsProtectedDefaultModel(tim->name)) return false;
    bool safe = flashutil::SafeModeOn();
    if (flashutil::IsProtectedRow(m_selectedRow, positions, tim->name, safe)) return true;
    // A range selected from another row may still take in the protected block.
    for (int row : RowsSelected())
        if (flashutil::IsProtectedRow(row, positions, tim->name, safe)) return true;
    return false;
}

bool CDlgTarg::eventFilter(QObject* watched, QEvent* e) {
    if (watched == m_list->viewport() && e->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(e);
        // A press on empty space clears the remembered row; the event still goes on to the list.
        if (!m_list->itemAt(me->position().toPoint())) OnListClick(-1);
    }
    return QWidget::eventFilter(watched, e);
}

void CDlgTarg::OnSelectionChanged() {
    // The keyboard moves the selection too; the rules must follow it, or a
    // protected block could be deleted after moving onto it with the arrow keys.
    QTreeWidgetItem* current = m_list->currentItem();
    // A current item that is not selected, as after a Ctrl+click deselects it, leaves
    // m_selectedRow as it was.
    if (current && current->isSelected()) m_selectedRow = m_list->indexOfTopLevelItem(current);
    RecomputeButtons();
}

void CDlgTarg::RecomputeButtons() {
    int n = static_cast<int>(m_list->selectedItems().size());
    bool any = n > 0 && m_pagesEnabled;
    bool prot = CurrentIsProtected();
    m_add->setEnabled(m_pagesEnabled);
    // Delete takes any number of rows and Edit takes exactly one; both are off when a remembered
    // or selected row is protected and while the pages are disabled. Add depends only on the pages
    // being enabled.
    m_delete->setEnabled(any && !prot);
    m_edit->setEnabled(n == 1 && any && !prot);

    TimEntry* tim = m_owner->CurrentTim();
    if (!tim || !flashutil::IsReconfigurableModel(tim->name)) {
        m_reconfigure->hide();
        return;
    }
    m_reconfigure->show();
    // Reset first, so any path that finds no single eligible block leaves the box disabled and
    // clear.
    m_reconfigure->setEnabled(false);
    m_reconfigure->setChecked(false);
    if (m_selectedRow >= 0 && n == 1) {
        std::lock_guard<std::recursive_mutex> guard(tim->lock);
        // Guards against a remembered row beyond the entry's current blocks.
        if (static_cast<size_t>(m_selectedRow) < tim->blocks.size()) {
            const BlockEntry& b = *std::next(tim->blocks.begin(), m_selectedRow);
            bool ok = flashutil::IsReconfigureAddress(b.info.nAddress);
            m_reconfigure->setEnabled(ok && m_pagesEnabled);
            // Shows the block's own stored flag only when the box can be used.
            m_reconfigure->setChecked(ok && m_pagesEnabled && b.reconfigure);
        }
    }
}

void CDlgTarg::PagesEnabled(bool enabled) {
    m_boardType->setEnabled(enabled);
    // Stored before RecomputeButtons, which reads it.
    m_pagesEnabled = enabled;
    RecomputeButtons();
}

void CDlgTarg::OnBoardType(int index) {
    if (index < 0) return;
    auto* d = reinterpret_cast<IFTimModule*>(m_boardType->itemData(index).value<quintptr>());
    // Both the placeholder's null data and a missing current module end here.
    if (!d || !m_owner->CurrentTim()) return;
    try {
        const char* name = d->GetName();
        // A module without a name is passed on as an empty name.
        m_owner->SelectBoardType(name ? name : "");
    } catch (CFlashExc& e) {
        flashutil::ShowException(e);
    }
}

void CDlgTarg::OnDetails() {
    TimEntry* tim = m_owner->CurrentTim();
    IFTimInfo* info = m_owner->TimInfo();
    if (!tim || !info) return;
    try {
        IFTimModule* d = info->GetModuleByType(tim->timType);
        if (!d) return;
        CDlgTimInfo dlg(this);
        dlg.timName = QString::fromLocal8Bit(d->GetName());
        dlg.description = QString::fromLocal8Bit(d->GetString("Comment", 0));
        // The description speaks of the model; the flash is what this module's chip reported.
        uint32_t flashSize = 0;
        {
            // The size is copied out so that the lock is released before exec runs its modal loop.
            std::lock_guard<std::recursive_mutex> guard(tim->lock);
            flashSize = tim->flashSize;
        }
        // Zero means no size was reported, and nothing is added; for example, 33554432 bytes gives
        // 32.
        if (flashSize != 0)
            dlg.description += QStringLiteral("\n\nThe flash of this module: %1 MiB.").arg(flashSize / 1048576.0);
        dlg.exec();
    } catch (...) {
        // A module type the library cannot describe shows nothing.
    }
}

// The manager refuses a block with a box of its own (file, place, a question
// answered No); the dialog then stays open so that the block can be corrected.
bool CDlgTarg::AddToFlash(TimEntry* tim, int position, const BlockDescription& b) {
    int before = 0, after = 0;
    try {
        // Success is judged by the block count, because the manager can refuse a block without
        // throwing. Example: 3 blocks before and 3 after means refused, and the false result keeps
        // the dialog open.
        tim->flash->GetBlockCount(&before);
        tim->flash->AddBlock(position, b.versionMajor, b.versionMinor, b.fileName.c_str(), b.comment.c_str(), b.type,
                             b.addressMode, b.address);
        tim->flash->GetBlockCount(&after);
    } catch (CFlashExc& e) {
        flashutil::ShowException(e);
        return false;
    }
    return after > before;
}

void CDlgTarg::OnAdd() {
    TimEntry* tim = m_owner->CurrentTim();
    if (!m_pagesEnabled || !tim || !tim->flash) return;
    CDlgBlockEdit dlg(m_owner, this);
    dlg.apply = [this, tim](const BlockDescription& b) {
        // The position is chosen from the blocks present when the dialog applies, not from those
        // present when it opened.
        return AddToFlash(tim, flashutil::ChooseAddPosition(b.position, b.addressMode, Positions(tim)), b);
    };
    dlg.exec();
}

void CDlgTarg::OnEdit() {
    TimEntry* tim = m_owner->CurrentTim();
    // m_selectedRow only gates the edit; the row edited comes from the selection below.
    if (!m_pagesEnabled || m_selectedRow < 0 || !tim || !tim->flash) return;
    std::vector<int> rows = RowsSelected();
    if (rows.empty()) return;
    // The row shown in the dialog is the row changed: the last row pressed need not
    // be selected any more (a Ctrl+click drops it), and changing it instead would
    // remove a block the user never opened.
    const int row = rows.front();
    try {
        FlashBlockInfo info{};
        char reconfigure = 0;
        // The block is read fresh from the manager, not from the list's copy.
        tim->flash->GetBlock(row, &info, &reconfigure);
        CDlgBlockEdit dlg(m_owner, this);
        dlg.editMode = true;
        dlg.preset.position = info.nPosition;
        dlg.preset.address = info.nAddress;
        dlg.preset.versionMajor = info.nVerMajor;
        dlg.preset.versionMinor = info.nVerMinor;
        dlg.preset.type = info.nType;
        // The name and comment are fixed-size fields, read up to their array sizes.
        dlg.preset.fileName = rux::FixedText(info.szFileName, sizeof info.szFileName);
        dlg.preset.comment = rux::FixedText(info.szComment, sizeof info.szComment);
        dlg.preset.addressMode = info.nAddrMode;
        dlg.apply = [this, tim, row, &dlg](const BlockDescription& b) {
            // A change that NeedsReadding reports goes through Replace; otherwise a changed
            // description is edited in place, and an unchanged one succeeds without any call.
            if (b.NeedsReadding(dlg.preset)) return Replace(tim, row, dlg.preset, b);
            if (!(b == dlg.preset))
                tim->flash->EditBlock(row, b.position, b.versionMajor, b.versionMinor, b.type, b.comment.c_str());
            return true;
        };
        dlg.exec();
    } catch (CFlashExc& e) {
        flashutil::ShowException(e);
    }
}

// A block changed in place or file is removed and added again. Whatever the
// manager refuses, the old block stays in the list where it was.
bool CDlgTarg::Replace(TimEntry* tim, int row, const BlockDescription& old, const BlockDescription& b) {
    // A position of -1 skips the check; a position that is already taken is refused before
    // anything is removed.
    if (b.position != -1 && b.position != old.position) {
        for (int taken : Positions(tim)) {
            if (taken != b.position) continue;
            flashutil::ShowBox(flashutil::Format("A bitstream with ID %d already exist.\nPlease select another ID.",
                                                 b.position),
                               "Notice", rux::MB_OK | rux::MB_ICONINFORMATION);
            return false;
        }
    }
    // Remove, then add: if the new block is refused, the old one is added again at the end and
    // moved back. Example: when row 2 of 5 is edited, the re-added block sits at index 4, and
    // MoveBlock(4, 2) puts it back in its row.
    tim->flash->RemoveBlock(row);
    if (AddToFlash(tim, b.position, b)) return true;
    if (AddToFlash(tim, old.position, old)) {
        int count = 0;
        tim->flash->GetBlockCount(&count);
        tim->flash->MoveBlock(count - 1, row);
    }
    // Returns false even after the old block is restored, so the dialog stays open for correction.
    return false;
}

void CDlgTarg::OnDelete() {
    TimEntry* tim = m_owner->CurrentTim();
    if (!m_pagesEnabled || !tim || !tim->flash) return;
    std::vector<int> rows = RowsSelected();
    // In safe mode the default bitstream stays, whatever else is selected with it.
    const std::vector<int> positions = Positions(tim);
    const bool safe = flashutil::SafeModeOn();
    // Protected rows are dropped from the selection; when nothing is left, nothing is deleted.
    std::erase_if(rows, [&](int row) { return flashutil::IsProtectedRow(row, positions, tim->name, safe); });
    if (rows.empty()) return;
    // DeleteIndexes turns the sorted rows into the indexes passed to DeleteBlock, in the order it
    // returns them.
    std::vector<int> indexes = flashutil::DeleteIndexes(rows);
    // Notifications are detached during the deletes so that none arrives for each block; ListenTo
    // attaches them again even after a failure, and NotifyChanged then reports the whole change
    // once.
    tim->flash->SetCallback(nullptr, 0);
    try {
        for (int index : indexes) tim->flash->DeleteBlock(index);
    } catch (CFlashExc& e) {
        flashutil::ShowException(e);
    }
    m_owner->ListenTo(tim);
    tim->flash->NotifyChanged();
    // The notification posts the refresh; rebuild now so that the row chosen
    // below is a row of the new list.
    Refresh();
    // The first deletion index now names the block that followed the deleted one, and that block
    // becomes the selection; past the end, nothing is selected.
    if (!indexes.empty() && indexes.front() < m_list->topLevelItemCount()) {
        QTreeWidgetItem* item = m_list->topLevelItem(indexes.front());
        m_list->clearSelection();
        m_list->setCurrentItem(item);
        item->setSelected(true);
        m_selectedRow = indexes.front();
    } else {
        m_selectedRow = -1;
    }
    RecomputeButtons();
}

void CDlgTarg::OnListClick(int row) {
    if (!m_pagesEnabled) return;
    m_selectedRow = row;
    // A row of -1 is recorded, but the buttons are left as they are.
    if (row < 0) return;
    RecomputeButtons();
    // Every click on a row sends the checkbox state that RecomputeButtons just read from that
    // block back to the manager.
    OnReconfigure();
}

void CDlgTarg::OnReconfigure() {
    TimEntry* tim = m_owner->CurrentTim();
    if (!tim || !tim->flash) return;
    if (!flashutil::IsReconfigurableModel(tim->name) || m_selectedRow < 0) return;
    bool haveBlocks;
    {
        std::lock_guard<std::recursive_mutex> guard(tim->lock);
        // With no blocks, the flag sent is always false.
        haveBlocks = !tim->blocks.empty();
    }
    // Set before the call, so the refresh that the call leads to keeps the list as it is; Refresh
    // clears the flag.
    m_skipListRefresh = true;
    try {
        tim->flash->SetReconfigure(m_selectedRow, m_reconfigure->isChecked() && haveBlocks);
    } catch (CFlashExc& e) {
        flashutil::ShowException(e);
    }
}
