// The drawn part of the main window: its controls, the command handlers, the
// buttons and the close paths. What the program does with the modules is in
// ModuleTracking.cpp.
#include "RuxFlashUtilDlg.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include "Artwork.h"
#include "Boxes.h"
#include "DialogUnits.h"
#include "DlgAdvanced.h"
#include "DlgTarg.h"
#include "HelpWindow.h"
#include "Presentation.h"
#include "RuxExc.h"
#include "RuxTimInfoLoad.h"
#include "SmallWindows.h"
#include "UtilSettings.h"

using flashutil::DialogUnits;

QEvent::Type CommandEvent::Kind() {
    static const QEvent::Type kind = static_cast<QEvent::Type>(QEvent::registerEventType());
    return kind;
}

CRuxFlashUtilDlg::CRuxFlashUtilDlg(QWidget* parent) : QDialog(parent) {
    // The description library first: without it the program cannot run, and its
    // loader raises.
    m_timInfoLoad = std::make_unique<CRuxTimInfoLoad>();
    m_managerLoad = std::make_unique<CRuxFFManagerLoad>();
    BuildWindow();
}

CRuxFlashUtilDlg::~CRuxFlashUtilDlg() {
    ShutDown();
    flashutil::WriteHotswapOff();
    flashutil::SetBoxOwner(nullptr);
}

// The splash stays in front of the window that appears while the modules are
// still being found, also where no window manager keeps it there.
void CRuxFlashUtilDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (m_splash && m_splash->isVisible()) QTimer::singleShot(0, m_splash, [splash = m_splash] { splash->raise(); });
}

void CRuxFlashUtilDlg::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    m_anchors.Apply(size());
}

void CRuxFlashUtilDlg::BuildWindow() {
    setWindowTitle(QStringLiteral("Korvella Flash Programming Utility for FPGA-Only Module"));
    setWindowIcon(flashutil::ProgramIcon());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    DialogUnits du(font());
    // The design size is the smallest; a larger window gives the block list the room,
    // so long file names can be read.
    setMinimumSize(du.X(396), du.Y(260));
    resize(du.X(396), du.Y(260));
    setSizeGripEnabled(true);

    m_tree = new QTreeWidget(this);
    du.Place(m_tree, 8, 4, 272, 50);
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(true);
    m_tree->setIconSize(QSize(16, 16));
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this] { OnTreeSelection(); });

    m_animationFrame = flashutil::Frame(QString(), this);
    du.Place(m_animationFrame, 288, 0, 99, 54);
    m_animation = new QLabel(m_animationFrame);
    {
        QSize size(du.X(84), du.Y(18));
        QRect frame = m_animationFrame->rect();
        m_animation->setGeometry((frame.width() - size.width()) / 2, frame.height() - 10 - size.height(),
                                 size.width(), size.height());
    }
    m_animation->hide();
    m_animationTimer = new QTimer(this);
    m_animationTimer->setInterval(100);
    connect(m_animationTimer, &QTimer::timeout, this, [this] {
        if (m_animationFrames.empty()) m_animationFrames = flashutil::BusyFrames(m_animation->size());
        m_animationFrameIndex = (m_animationFrameIndex + 1) % static_cast<int>(m_animationFrames.size());
        m_animation->setPixmap(m_animationFrames[static_cast<size_t>(m_animationFrameIndex)]);
    });

    m_tabs = new QTabWidget(this);
    du.Place(m_tabs, 8, 60, 377, 148);
    m_contents = new CDlgTarg(this, nullptr);
    m_advanced = new CDlgAdvanced(this, nullptr);
    m_tabs->addTab(m_contents, QStringLiteral("General"));
    m_tabs->addTab(m_advanced, QStringLiteral("Advanced"));

    m_status = new QLabel(this);
    // As wide as the progress bar below it, so that "Percentage done" and the
    // manager's longer status texts are not cut.
    du.Place(m_status, 8, 212, 246, 9);
    m_progress = new QProgressBar(this);
    du.Place(m_progress, 8, 224, 246, 11);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);

    m_commit = new QPushButton(QStringLiteral("Commit"), this);
    du.Place(m_commit, 336, 221, 50, 14);
    m_helpButton = new QPushButton(QStringLiteral("&Help"), this);
    du.Place(m_helpButton, 8, 242, 50, 14);
    // Reachable without knowing of the context menu.
    m_aboutButton = new QPushButton(QStringLiteral("A&bout..."), this);
    du.Place(m_aboutButton, 62, 242, 50, 14);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    du.Place(m_ok, 336, 242, 50, 14);
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    du.Place(m_cancel, 279, 242, 50, 14);
    for (QPushButton* b : {m_commit, m_helpButton, m_aboutButton, m_cancel}) b->setAutoDefault(false);

    using flashutil::Anchors;
    m_anchors.SetDesignSize(QSize(du.X(396), du.Y(260)));
    m_anchors.Add(m_tree, Anchors::GrowW);
    m_anchors.Add(m_animationFrame, Anchors::MoveX);
    m_anchors.Add(m_tabs, Anchors::GrowW | Anchors::GrowH);
    m_anchors.Add(m_status, Anchors::MoveY | Anchors::GrowW);
    m_anchors.Add(m_progress, Anchors::MoveY | Anchors::GrowW);
    m_anchors.Add(m_commit, Anchors::MoveX | Anchors::MoveY);
    m_anchors.Add(m_helpButton, Anchors::MoveY);
    m_anchors.Add(m_aboutButton, Anchors::MoveY);
    m_anchors.Add(m_ok, Anchors::MoveX | Anchors::MoveY);
    m_anchors.Add(m_cancel, Anchors::MoveX | Anchors::MoveY);
    connect(m_commit, &QPushButton::clicked, this, &CRuxFlashUtilDlg::OnCommit);
    connect(m_helpButton, &QPushButton::clicked, this, &CRuxFlashUtilDlg::OnHelp);
    connect(m_aboutButton, &QPushButton::clicked, this, &CRuxFlashUtilDlg::OnAbout);
    connect(m_ok, &QPushButton::clicked, this, &CRuxFlashUtilDlg::accept);
    connect(m_cancel, &QPushButton::clicked, this, &CRuxFlashUtilDlg::reject);

    // The window manager owns the system menu; the about entry lives on the
    // window's context menu instead.
    auto* about = new QAction(QStringLiteral("&About RuxFlashUtil..."), this);
    connect(about, &QAction::triggered, this, &CRuxFlashUtilDlg::OnAbout);
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    addAction(separator);
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    m_help = new CHelpWindow(this);
}

void CRuxFlashUtilDlg::PostCommand(int id) { QCoreApplication::postEvent(this, new CommandEvent(id)); }

bool CRuxFlashUtilDlg::event(QEvent* e) {
    if (e->type() == CommandEvent::Kind()) {
        HandleCommand(static_cast<CommandEvent*>(e)->Id());
        return true;
    }
    return QDialog::event(e);
}

void CRuxFlashUtilDlg::HandleCommand(int id) {
    switch (id) {
    case kCmdTargetInit: OnTargetInit(); break;
    case kCmdPopulate: OnPopulate(); break;
    case kCmdUpdateUI: UpdateUI(); break;
    case kCmdSetTreeStates: SetTreeStates(); break;
    case kCmdUpdatePercentage: ShowProgress(ComputeProgress()); break;
    case kCmdUpdateStatusString:
        if (TimEntry* tim = CurrentTim()) {
            std::lock_guard<std::recursive_mutex> guard(tim->lock);
            // The manager clears its status text when an operation ends; that must
            // not wipe out the "Complete" of the write run that just finished, nor
            // the word that the module's last operation failed.
            std::string text = tim->status;
            if (text.empty() && tim->failed) text = tim->failure;
            if (text.empty() && !tim->readable) text = tim->unreadable;
            if (!(text.empty() && !m_runEnd.isEmpty() && m_status->text() == m_runEnd))
                m_status->setText(QString::fromLocal8Bit(text.c_str()));
        }
        break;
    case kCmdEnableDialogsFalse: PagesEnabled(false); break;
    case kCmdHideSplash:
        if (m_splash) m_splash->hide();
        break;
    default: break;
    }
}

// Runs once for the carriers found at once and again when USB carriers join
// after their resets: the module looked at meanwhile stays selected.
void CRuxFlashUtilDlg::OnTargetInit() {
    TimEntry* const shown = m_currentTim.load();
    // Filled once: filling again would show no board type until the page is refreshed.
    if (m_contents->BoardTypes()->count() == 0) m_contents->FillBoardTypes();
    {
        // Rebuilding the tree is no choice of the user's.
        const QSignalBlocker quiet(m_tree);
        m_tree->clear();
        m_root = new QTreeWidgetItem(m_tree, QStringList(QStringLiteral("FPGA modules")));
        m_root->setIcon(0, QIcon(flashutil::TreeImagePixmap(flashutil::kImageRoot)));
        for (TimEntry* e = FirstEntry(); e; e = e->next) {
            auto* item = new QTreeWidgetItem(m_root, QStringList(QString::fromLocal8Bit(e->name.c_str())));
            item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(e)));
            e->treeItem = item;
            item->setExpanded(true);
        }
        m_root->setExpanded(true);
    }
    SetTreeStates();
    TimEntry* current = shown ? shown : FirstEntry();
    if (current && current->treeItem) m_tree->setCurrentItem(current->treeItem);
    m_currentTim = current;
    if (current) SetState(current, current->state);
}

void CRuxFlashUtilDlg::OnTreeSelection() {
    QTreeWidgetItem* item = m_tree->currentItem();
    if (!item || item == m_root) return;
    auto* entry = reinterpret_cast<TimEntry*>(item->data(0, Qt::UserRole).value<quintptr>());
    if (!entry) return;
    m_currentTim = entry;
    SetState(entry, entry->state);
    PostCommand(kCmdPopulate);
    PostCommand(kCmdUpdateStatusString);
}

bool CRuxFlashUtilDlg::ChangesPending() {
    for (TimEntry* e = FirstEntry(); e; e = e->next) {
        std::lock_guard<std::recursive_mutex> guard(e->lock);
        if (e->contentsRead && e->modified) return true;
    }
    TimEntry* tim = CurrentTim();
    return tim && tim->reconfigurePending;
}

void CRuxFlashUtilDlg::OnPopulate() {
    m_contents->Refresh();
    m_advanced->Refresh();
    m_commit->setEnabled(ChangesPending());
    UpdateUI();
}

void CRuxFlashUtilDlg::PagesEnabled(bool enabled) {
    m_contents->PagesEnabled(enabled);
    m_advanced->PagesEnabled(enabled);
}

void CRuxFlashUtilDlg::UpdateUI() {
    if (!m_initialised) {
        PagesEnabled(false);
        return;
    }
    TimEntry* tim = CurrentTim();
    PagesEnabled(tim && tim->readable && tim->state == TimState::Ready);
    SetTreeStates();
    bool busy = false;
    for (TimEntry* e = FirstEntry(); e; e = e->next) {
        if (e->state != TimState::Ready) {
            busy = true;
            break;
        }
    }
    if (busy) {
        m_commit->setEnabled(false);
        m_advanced->DisableErase();
    }
    if (busy != m_busy) {
        if (busy) {
            m_animationFrameIndex = 0;
            m_animation->show();
            m_animationTimer->start();
        } else {
            m_animationTimer->stop();
            m_animation->hide();
        }
        m_busy = busy;
    }
}

void CRuxFlashUtilDlg::SetTreeStates() {
    for (TimEntry* e = FirstEntry(); e; e = e->next) {
        if (!e->treeItem) continue;
        // A module whose last operation failed never shows the green tick.
        int image = !e->readable || e->failed ? flashutil::kImageUnreadable
                    : e->modified              ? flashutil::kImageModified
                                               : flashutil::kImageReady;
        if (e->state == TimState::Writing) image = flashutil::kImageWriting;
        {
            std::lock_guard<std::recursive_mutex> guard(e->lock);
            // The red cross marks a failed write or an unreadable flash: the tooltip says which.
            const std::string& why = e->failed ? e->failure : !e->readable ? e->unreadable : std::string();
            e->treeItem->setToolTip(0, QString::fromLocal8Bit(why.c_str()));
        }
        e->treeItem->setIcon(0, QIcon(flashutil::TreeImagePixmap(image)));
        e->treeItem->setData(0, Qt::UserRole + 1, image);
    }
}

CRuxFlashUtilDlg::ProgressView CRuxFlashUtilDlg::ComputeProgress() {
    std::lock_guard<std::recursive_mutex> guard(m_runLock);
    ProgressView view;
    // The modules of a run are written at the same time: those still at work
    // add their own progress to the finished ones.
    uint32_t writing = 0;
    for (TimEntry* e = FirstEntry(); e; e = e->next)
        if (e->writeRun) writing += e->progress.load();
    uint32_t p = flashutil::WriteRunPercent(m_writeTotal, m_writeDone, m_writeCurrent != nullptr, writing);
    if (p != 0 && p != m_lastPercent) {
        view.show = true;
        view.percent = p;
        m_lastPercent = p;
    }
    if (p >= 100) {
        view.complete = true;
        view.failure = m_runFailure;
    }
    return view;
}

void CRuxFlashUtilDlg::ShowProgress(const ProgressView& view) {
    if (view.show) {
        m_status->setText(QString::fromStdString(flashutil::Format("Percentage done %d %%", view.percent)));
        m_progress->setValue(static_cast<int>(view.percent));
    }
    if (view.complete) {
        m_runEnd = view.failure.empty() ? QStringLiteral("Complete") : QString::fromLocal8Bit(view.failure.c_str());
        m_status->setText(m_runEnd);
        // A full bar alone would read as done: a failed run says so on it too.
        if (!view.failure.empty()) {
            QPalette failed = m_progress->palette();
            failed.setColor(QPalette::Highlight, QColor(0xC0, 0x20, 0x20));
            m_progress->setPalette(failed);
            m_progress->setFormat(QStringLiteral("Failed"));
            m_progress->setTextVisible(true);
        }
    }
}

// Each run starts from an empty bar, whatever the last one ended at.
void CRuxFlashUtilDlg::ResetProgress() {
    {
        std::lock_guard<std::recursive_mutex> guard(m_runLock);
        m_lastPercent = 0;
    }
    m_runEnd.clear();
    m_progress->setPalette(QPalette());
    m_progress->setTextVisible(false);
    m_progress->setFormat(QStringLiteral("%p%"));
    m_progress->setValue(0);
}

void CRuxFlashUtilDlg::OnHelp() {
    std::string path;
    if (!flashutil::ReadHelpPath(&path)) {
        flashutil::ShowBox("Help file not specified. Contact Korvella", "Error", rux::MB_OK | rux::MB_ICONERROR);
        return;
    }
    if (!QFileInfo(QString::fromLocal8Bit(path.c_str())).isReadable()) {
        flashutil::ShowBox(flashutil::Format("The help file %s cannot be opened.", path.c_str()), "Error",
                           rux::MB_OK | rux::MB_ICONERROR);
        return;
    }
    m_help->ShowTopic(QString::fromLocal8Bit(path.c_str()), kHelpContextMain);
}

void CRuxFlashUtilDlg::OnAbout() {
    CAboutDlg about(this);
    about.exec();
}

bool CRuxFlashUtilDlg::AskDiscard() {
    return flashutil::ShowBox("Do you wish to discard your changes?", "Flash data not written",
                              rux::MB_YESNOCANCEL | rux::MB_ICONWARNING | rux::MB_DEFBUTTON2) == rux::IDYES;
}

void CRuxFlashUtilDlg::CloseWindow(int result) {
    ShutDown();
    m_closed = true;
    done(result);
}

void CRuxFlashUtilDlg::accept() {
    if (m_closed) return QDialog::accept();
    if (ChangesPending() && !AskDiscard()) return;
    CloseWindow(QDialog::Accepted);
}

void CRuxFlashUtilDlg::reject() {
    if (m_closed) return QDialog::reject();
    if (m_busy && !AskDiscard()) return;
    CloseWindow(QDialog::Rejected);
}

void CRuxFlashUtilDlg::closeEvent(QCloseEvent* e) {
    if (m_closed) return QDialog::closeEvent(e);
    // The close box asks about pending changes, then takes the Cancel path, which
    // asks again only when it was not asked here.
    bool pending = ChangesPending();
    if (pending && !AskDiscard()) {
        e->ignore();
        return;
    }
    if (!pending && m_busy && !AskDiscard()) {
        e->ignore();
        return;
    }
    e->accept();
    CloseWindow(QDialog::Rejected);
}
