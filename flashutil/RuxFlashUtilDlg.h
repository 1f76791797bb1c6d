// The main window: the module tree, the two pages, the status line and progress
// bar, and everything the program does with the modules it found.
#pragma once

#include <QDialog>
#include <QEvent>
#include <QPixmap>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Anchors.h"
#include "FFManagerLoad.h"
#include "ModuleWindow.h"
#include "TimEntry.h"

class CDlgAdvanced;
class CDlgTarg;
class CHelpWindow;
class CRuxTimInfoLoad;
class CSplash;
class IFTimInfo;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

// Internal commands; the notifications of the manager reach the window as posted
// events carrying these ids.
enum Command : int {
    kCmdPopulate = 32786,
    kCmdTargetInit = 32787,
    kCmdUpdateUI = 32788,
    kCmdSetTreeStates = 32789,
    kCmdUpdatePercentage = 32790,
    kCmdEnableDialogsFalse = 32793,
    kCmdHideSplash = 32794,
    kCmdUpdateStatusString = 32795,
    kCmdHelpNotification = 32796,
};

class CommandEvent : public QEvent {
public:
    explicit CommandEvent(int id) : QEvent(Kind()), m_id(id) {}
    static QEvent::Type Kind();
    int Id() const { return m_id; }

private:
    int m_id;
};

// Context of the help topic the Help button opens: the main window's dialog id.
constexpr int kHelpContextMain = 102;

class CRuxFlashUtilDlg : public QDialog, public IModuleWindow {
    Q_OBJECT
public:
    // Binds the module description library (raises RUXExc when it is missing) and
    // the manager (reports by message boxes).
    explicit CRuxFlashUtilDlg(QWidget* parent = nullptr);
    ~CRuxFlashUtilDlg() override;

    // Start-up: splash, pages, manager, scan. False when the program must end.
    bool Initialise();
    // Shut-down: splash with the closing text, manager closed, modules freed.
    void ShutDown();

    void PostCommand(int id);

    // ---- what the pages and dialogs see ----
    TimEntry* CurrentTim() const override { return m_currentTim.load(); }
    IFTimInfo* TimInfo() const override { return m_timInfo; }
    void SelectBoardType(const std::string& moduleName) override;
    void StartErase(bool safe) override;
    void ListenTo(TimEntry* tim) override;

    TimEntry* FirstEntry() const { return m_first.load(); }
    bool ChangesPending();

    // ---- parts of the window, for the pages and the tests ----
    QTreeWidget* Tree() const { return m_tree; }
    CDlgTarg* ContentsPage() const { return m_contents; }
    CDlgAdvanced* AdvancedPage() const { return m_advanced; }
    QTabWidget* Tabs() const { return m_tabs; }
    QLabel* StatusLine() const { return m_status; }
    QProgressBar* ProgressBar() const { return m_progress; }
    QPushButton* CommitButton() const { return m_commit; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* HelpButton() const { return m_helpButton; }
    QPushButton* AboutButton() const { return m_aboutButton; }
    QPushButton* CancelButton() const { return m_cancel; }
    QLabel* Animation() const { return m_animation; }
    CSplash* Splash() const { return m_splash; }
    CHelpWindow* HelpWindow() const { return m_help; }
    // Every carrier found at start-up is listed (USB carriers come last, after
    // their resets; PCI modules can be used before).
    bool Initialised() const { return m_initialised && m_discovered; }
    bool Busy() const { return m_busy; }

public slots:
    void OnCommit();
    void OnHelp();
    void OnAbout();

protected:
    bool event(QEvent* e) override;
    void accept() override;  // OK and Enter
    void reject() override;  // Cancel and Escape
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void BuildWindow();
    // ---- module tracking ----
    static void ScanCallback(intptr_t context, int state);
    static int ModuleCallback(int kind, int a, intptr_t b, intptr_t user);
    void Discover();
    int OnModuleNotify(TimEntry* entry, int kind, int a, intptr_t b);
    void OnContentsChanged(TimEntry* entry);
    void OnOperationFinished(TimEntry* entry, int result);
    void OnMessage(TimEntry* entry, int code, intptr_t value);
    int OnQuestion(TimEntry* entry, int id, intptr_t value);
    bool WouldLoseDefaultBitstream(TimEntry* entry, int index);
    void SetState(TimEntry* entry, TimState state);
    bool Qualifies(TimEntry* entry) const;
    void ContinueWriteRun(TimEntry* notifying);
    void FreeEntries();
    std::string TypeName(int32_t type);
    // ---- command handlers ----
    void HandleCommand(int id);
    void OnTargetInit();
    void OnPopulate();
    void UpdateUI();
    void SetTreeStates();
    struct ProgressView {
        bool show = false;
        uint32_t percent = 0;
        bool complete = false;
        std::string failure;  // shown instead of "Complete"
    };
    ProgressView ComputeProgress();
    void RecordRunFailure(TimEntry* entry, const std::string& text);
    void ShowProgress(const ProgressView& view);
    void ResetProgress();
    void PagesEnabled(bool enabled);
    void OnTreeSelection();
    bool AskDiscard();
    void CloseWindow(int result);

    std::unique_ptr<CRuxTimInfoLoad> m_timInfoLoad;
    std::unique_ptr<CRuxFFManagerLoad> m_managerLoad;
    IFTimInfo* m_timInfo = nullptr;
    IFSystem* m_system = nullptr;
    std::atomic<TimEntry*> m_first{nullptr};
    // Set by the window, compared against by the manager's threads.
    std::atomic<TimEntry*> m_currentTim{nullptr};
    std::atomic<bool> m_initialised{false};
    std::atomic<bool> m_discovered{false};
    // Set when shut-down starts: a discovery still under way adds nothing more.
    std::atomic<bool> m_closing{false};
    bool m_busy = false;
    bool m_closed = false;
    // Write run; changed by the user-interface thread and the notifying workers.
    std::recursive_mutex m_runLock;
    TimEntry* m_writeCurrent = nullptr;
    uint32_t m_writeTotal = 0;
    uint32_t m_writeDone = 0;
    uint32_t m_lastPercent = 0;
    // The first failure of the running write run or erase; its end shows this
    // instead of "Complete".
    std::string m_runFailure;
    // What the end of the last run put on the status line: a module's status
    // cleared afterwards must not wipe it out.
    QString m_runEnd;

    flashutil::Anchors m_anchors;
    QTreeWidget* m_tree = nullptr;
    QTreeWidgetItem* m_root = nullptr;
    QGroupBox* m_animationFrame = nullptr;
    QLabel* m_animation = nullptr;
    QTimer* m_animationTimer = nullptr;
    int m_animationFrameIndex = 0;
    // Drawn on first use and freed with the window, while the application still runs.
    std::vector<QPixmap> m_animationFrames;
    QTabWidget* m_tabs = nullptr;
    CDlgTarg* m_contents = nullptr;
    CDlgAdvanced* m_advanced = nullptr;
    QLabel* m_status = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_commit = nullptr;
    QPushButton* m_helpButton = nullptr;
    QPushButton* m_aboutButton = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    CSplash* m_splash = nullptr;
    CHelpWindow* m_help = nullptr;
};
