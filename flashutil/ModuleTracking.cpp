// What the program does with the modules: start-up and shut-down, discovery,
// the manager's notifications and the write run. Notifications arrive on the
// manager's threads; windows are only touched through posted commands and boxes.
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTreeWidget>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Boxes.h"
#include "ExceptionBox.h"
#include "FixedText.h"
#include "Presentation.h"
#include "RuxExc.h"
#include "RuxFlashUtilDlg.h"
#include "RuxTimInfoLoad.h"
#include "SmallWindows.h"
#include "UtilSettings.h"

using flashutil::Format;

bool CRuxFlashUtilDlg::Initialise() {
    flashutil::SetBoxOwner(this);
    flashutil::SetBoxesClosing(false);
    flashutil::InstallMessageHandler();

    m_splash = new CSplash(this);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect desk = screen->availableGeometry();
        m_splash->move(desk.center() - QPoint(m_splash->width() / 2, m_splash->height() / 2));
    }
    m_splash->show();
    QApplication::processEvents();

    if (m_timInfoLoad->RuxTimInfoOpen) m_timInfo = m_timInfoLoad->RuxTimInfoOpen(0);

    try {
        m_system = m_managerLoad->Open(&CRuxFlashUtilDlg::ScanCallback, reinterpret_cast<intptr_t>(this), 0);
    } catch (const LoadExc&) {
        m_system = nullptr;
    }
    if (!m_system) {
        flashutil::ShowBox("The program failed to open the library.", "Error", rux::MB_OK | rux::MB_ICONERROR);
        return false;
    }
    m_system->Refresh();
    PagesEnabled(false);
    return true;
}

void CRuxFlashUtilDlg::ShutDown() {
    m_closing = true;
    if (m_splash) m_splash->SetStatusText(QStringLiteral("Closing program. Please wait ..."));
    // Boxes the manager's threads ask for now could never be shown: the
    // user-interface thread is about to wait for those threads.
    flashutil::SetBoxesClosing(true);
    if (m_system) m_managerLoad->Close(m_system);
    m_system = nullptr;
    // Closed only now: the manager's threads, joined above, may still have named a type.
    if (m_timInfo && m_timInfoLoad->RuxTimInfoClose) m_timInfoLoad->RuxTimInfoClose(m_timInfo);
    m_timInfo = nullptr;
    FreeEntries();
    flashutil::SetBoxesClosing(false);
}

void CRuxFlashUtilDlg::FreeEntries() {
    TimEntry* e = m_first.exchange(nullptr);
    m_currentTim = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(m_runLock);
        m_writeCurrent = nullptr;
        m_writeTotal = m_writeDone = 0;
    }
    if (m_tree) {
        for (TimEntry* t = e; t; t = t->next) t->treeItem = nullptr;
        m_tree->clear();
        m_root = nullptr;
    }
    while (e) {
        TimEntry* next = e->next;
        delete e;
        e = next;
    }
}

void CRuxFlashUtilDlg::ScanCallback(intptr_t context, int state) {
    auto* self = reinterpret_cast<CRuxFlashUtilDlg*>(context);
    if (!self) return;
    if (state == kScanRunning)
        self->PostCommand(kCmdEnableDialogsFalse);
    else if (state == kScanFinished)
        self->Discover();
}

void CRuxFlashUtilDlg::Discover() {
    try {
        int pci = 0, usb = 0;
        m_system->GetBoardCount(&pci, &usb);
        bool usbModuleSeen = false;
        char buffer[64];
        std::memset(buffer, 0, sizeof buffer);
        int size = sizeof buffer;
        TimEntry* first = nullptr;
        TimEntry** tail = &first;
        auto warn = [&](const char* board, int bus, int index) {
            const std::string holder = m_managerLoad->CarrierHolder(m_system, bus, index);
            const std::string text =
                holder.empty()
                    ? Format("The Flash Programming Utility cannot access the %s.\r\nCheck that the board is not "
                             "already used by another program, and that it is plugged in and switched on.",
                             board)
                    : Format("The Flash Programming Utility cannot access the %s.\r\nThe board is in use by "
                             "%s.\r\nClose that program to program the board here.",
                             board, holder.c_str());
            flashutil::ShowBox(text, "Warning", rux::MB_OK | rux::MB_ICONWARNING);
        };
        auto append = [&](const std::string& name, IFFlash* flash) {
            auto* e = new TimEntry;
            e->name = name;
            e->flash = flash;
            e->owner = this;
            *tail = e;
            tail = &e->next;
        };
        auto startReading = [&](TimEntry* from, TimEntry* to) {
            for (TimEntry* e = from; e != to; e = e->next) {
                ListenTo(e);
                SetState(e, TimState::Reading);
                e->flash->ReadFlashInfo();
            }
        };
        // PCI carriers first: they open at once and read their tables on their
        // own threads, while a USB carrier's reset below waits seconds. The
        // window lists them as soon as they are there.
        std::vector<std::pair<std::string, int>> pciUnreachable;
        for (int j = 0; j < pci; ++j) {
            m_system->GetBoardInfo(kBusPci, j, buffer, &size);
            buffer[sizeof buffer - 1] = '\0';
            IFFlash* flash = m_system->GetFlash(kBusPci, j);
            if (!flash) {
                pciUnreachable.emplace_back(buffer, j);
                continue;
            }
            append(buffer, flash);
        }
        // Listed before their reads start: a question a read asks (a lost table)
        // comes after the tree that names its module.
        TimEntry* const pciFirst = first;
        m_first = pciFirst;
        m_initialised = true;
        PostCommand(kCmdTargetInit);
        PostCommand(kCmdHideSplash);
        startReading(pciFirst, nullptr);

        // USB carriers go in front, as before, once their resets are done.
        first = nullptr;
        tail = &first;
        for (int i = 0; i < usb; ++i) {
            m_system->GetBoardInfo(kBusUsb, i, buffer, &size);
            buffer[sizeof buffer - 1] = '\0';
            IFFlash* flash = m_system->GetFlash(kBusUsb, i);
            // Closed meanwhile: the manager gave up the carrier's reset for that.
            if (m_closing) {
                for (TimEntry* e = first; e;) {
                    TimEntry* next = e->next;
                    delete e;
                    e = next;
                }
                return;
            }
            if (!flash) {
                warn(buffer, kBusUsb, i);
                continue;
            }
            bool usbNamed = false;
            append(flashutil::ModuleDisplayName(buffer, true, &usbNamed), flash);
            if (usbNamed) usbModuleSeen = true;
        }
        // A board that can also hang on USB and was seen there is no warning.
        for (const auto& [name, index] : pciUnreachable)
            if (!(flashutil::IsUsbCapableName(name) && usbModuleSeen)) warn(name.c_str(), kBusPci, index);
        if (first) {
            *tail = pciFirst;  // the USB entries are not visible yet: linked before publishing
            m_first = first;
            PostCommand(kCmdTargetInit);
            startReading(first, pciFirst);
        }
        m_discovered = true;
    } catch (CFlashExc& e) {
        flashutil::ShowException(e);
    } catch (const RUXExc& e) {
        flashutil::ShowException(e);
    }
}

void CRuxFlashUtilDlg::SetState(TimEntry* entry, TimState state) {
    // A new write or erase starts with a clean slate.
    if (state == TimState::Writing) entry->failed = false;
    entry->state = state;
    PostCommand(kCmdUpdateUI);
}

void CRuxFlashUtilDlg::ListenTo(TimEntry* tim) {
    tim->flash->SetCallback(&CRuxFlashUtilDlg::ModuleCallback, reinterpret_cast<intptr_t>(tim));
}

int CRuxFlashUtilDlg::ModuleCallback(int kind, int a, intptr_t b, intptr_t user) {
    auto* entry = reinterpret_cast<TimEntry*>(user);
    if (!entry || !entry->owner) return 0;
    // Nothing may unwind into the manager's threads.
    try {
        return entry->owner->OnModuleNotify(entry, kind, a, b);
    } catch (CFlashExc& e) {
        flashutil::ShowException(e);
    } catch (const RUXExc& e) {
        flashutil::ShowException(e);
    } catch (...) {
        flashutil::ShowBox("An unexpected failure occurred while handling a notification of the flash manager.",
                           "Error", rux::MB_OK | rux::MB_ICONERROR);
    }
    return 0;
}

int CRuxFlashUtilDlg::OnModuleNotify(TimEntry* entry, int kind, int a, intptr_t b) {
    switch (kind) {
    case kFlashCbFinished:
        OnOperationFinished(entry, a);
        PostCommand(kCmdUpdateUI);
        return 0;
    case kFlashCbProgress:
        entry->progress = static_cast<uint32_t>(a);
        PostCommand(kCmdUpdatePercentage);
        return 0;
    case kFlashCbMessage:
        OnMessage(entry, a, b);
        PostCommand(kCmdUpdateStatusString);
        return 0;
    case kFlashCbQuestion: return OnQuestion(entry, a, b);
    case kFlashCbChanged:
        OnContentsChanged(entry);
        PostCommand(kCmdUpdateUI);
        return 0;
    default: PostCommand(kCmdUpdateUI); return 0;
    }
}

void CRuxFlashUtilDlg::OnContentsChanged(TimEntry* entry) {
    // The manager is asked before the entry's lock is taken: its worker holds its
    // own lock while it reports to us, and a status report takes the entry's lock.
    IFFlash* flash = entry->flash;
    int type = entry->timType;
    flash->GetModuleType(&type);
    std::list<BlockEntry> blocks;
    bool modified = false, reconfigurePending = false;
    try {
        modified = flash->IsModified();
        reconfigurePending = flash->HasReconfigure();
        int n = 0;
        flash->GetBlockCount(&n);
        for (int i = n - 1; i >= 0; --i) {
            if (flash->IsBlockDeleted(i)) continue;
            BlockEntry block;
            char reconfigure = 0;
            flash->GetBlock(i, &block.info, &reconfigure);
            block.reconfigure = reconfigure != 0;
            block.pending = flash->IsBlockModified(i);
            blocks.push_front(block);
        }
    } catch (...) {
        blocks.clear();
        modified = false;
    }
    uint32_t flashSize = 0, usedBytes = 0;
    try {
        int size = 0, used = 0;
        flash->GetFlashSize(&size);
        flash->GetUsedSize(&used);
        flashSize = static_cast<uint32_t>(size);
        usedBytes = static_cast<uint32_t>(used);
    } catch (...) {
        flashSize = usedBytes = 0;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(entry->lock);
        entry->contentsRead = true;
        entry->timType = type;
        entry->blocks = std::move(blocks);
        entry->modified = modified;
        entry->reconfigurePending = reconfigurePending;
        entry->flashSize = flashSize;
        entry->usedBytes = usedBytes;
    }
    if (entry == m_currentTim) PostCommand(kCmdPopulate);
    PostCommand(kCmdSetTreeStates);
}

std::string CRuxFlashUtilDlg::TypeName(int32_t type) {
    if (!m_timInfo) return std::string();
    const char* name = m_timInfo->GetTypeName(type);
    return name ? std::string(name) : std::string();
}

void CRuxFlashUtilDlg::OnOperationFinished(TimEntry* entry, int result) {
    switch (result) {
    case kFlashResultDone:
        if (entry->state == TimState::Reading) {
            SetState(entry, TimState::Analysing);
            int second = 0;
            std::string name = TypeName(entry->timType);
            entry->flash->SelectModule(name.c_str(), &second);
        } else if (entry->state == TimState::Analysing || entry->state == TimState::Writing) {
            SetState(entry, TimState::Ready);
        }
        break;
    case kFlashResultFailed:
        if (entry->failed) {
            // Each error was shown in its own box already; the status line and the
            // module's icon say that the operation failed.
            {
                std::lock_guard<std::recursive_mutex> guard(entry->lock);
                entry->status = entry->failure;
            }
            PostCommand(kCmdUpdateStatusString);
        } else if (CFlashExc* e = entry->flash->GetLastError()) {
            flashutil::ShowException(*e);
        }
        if (entry->writeRun) {
            // Ended without its committed report (an exception, a worker that
            // cannot serve): the run must still end, and not as "Complete".
            if (!entry->failed) {
                CFlashExc* e = entry->flash->GetLastError();
                std::string text = e ? rux::FixedText(e->szMessage, sizeof e->szMessage) : std::string();
                text = text.empty() ? "The operation failed, see the messages" : "The operation failed: " + text;
                {
                    std::lock_guard<std::recursive_mutex> guard(entry->lock);
                    entry->failure = text;
                }
                entry->failed = true;
                RecordRunFailure(entry, text);
            }
            ContinueWriteRun(entry);
        }
        [[fallthrough]];
    case kFlashResultCancelled:
        SetState(entry, TimState::Ready);
        if (entry == m_currentTim) PostCommand(kCmdPopulate);
        break;
    default: break;
    }
}

// The run's end shows its first failure; where several modules are written at
// once it says which one.
void CRuxFlashUtilDlg::RecordRunFailure(TimEntry* entry, const std::string& text) {
    std::lock_guard<std::recursive_mutex> run(m_runLock);
    if (!m_runFailure.empty()) return;
    m_runFailure = m_writeTotal > 1 ? entry->name + ": " + text : text;
}

void CRuxFlashUtilDlg::OnMessage(TimEntry* entry, int code, intptr_t value) {
    switch (code) {
    case kFlashMsgText: {
        const char* text = reinterpret_cast<const char*>(value);
        std::lock_guard<std::recursive_mutex> guard(entry->lock);
        entry->status = text ? rux::FixedText(text, 1024) : std::string();
        break;
    }
    case kFlashMsgModuleType:
        entry->timType = static_cast<int32_t>(value);
        entry->timTypeKnown = true;
        break;
    case kFlashMsgNoTable:
        entry->timType = 0;
        entry->timTypeKnown = true;
        break;
    case kFlashMsgFailed: {
        CFlashExc* e = entry->flash->GetLastError();
        std::string text = e ? rux::FixedText(e->szMessage, sizeof e->szMessage) : std::string();
        if (text.empty()) text = "The operation failed, see the messages";
        {
            std::lock_guard<std::recursive_mutex> guard(entry->lock);
            entry->failure = text;
        }
        entry->failed = true;
        RecordRunFailure(entry, text);
        break;
    }
    case kFlashMsgCommitted: ContinueWriteRun(entry); break;
    case kFlashMsgNoHeader: {
        CFlashExc* e = entry->flash->GetLastError();
        std::string why = e ? rux::FixedText(e->szMessage, sizeof e->szMessage) : std::string();
        {
            std::lock_guard<std::recursive_mutex> guard(entry->lock);
            entry->unreadable = "The flash of " + entry->name + " could not be read" + (why.empty() ? "" : ": " + why);
        }
        entry->readable = false;
        entry->timType = 0;
        entry->timTypeKnown = true;
        break;
    }
    default: break;
    }
}

// The manager names the default bitstream when a change would overwrite it; in
// safe mode that block of a protected model is never given up.
bool CRuxFlashUtilDlg::WouldLoseDefaultBitstream(TimEntry* entry, int index) {
    if (!flashutil::IsProtectedDefaultModel(entry->name) || !flashutil::SafeModeOn()) return false;
    try {
        FlashBlockInfo info{};
        char reconfigure = 0;
        entry->flash->GetBlock(index, &info, &reconfigure);
        return info.nPosition == 0;
    } catch (CFlashExc&) {
        return true;  // not known which block: keep them all
    }
}

int CRuxFlashUtilDlg::OnQuestion(TimEntry* entry, int id, intptr_t value) {
    switch (id) {
    case kFlashAskModuleType: {
        std::string name = TypeName(static_cast<int32_t>(value));
        int answer = flashutil::ShowBox(
            Format("This TIM is currently programmed as an %s.\nIf you continue, it will be changed and may not "
                   "work correctly.\nDo you wish to continue?",
                   name.c_str()),
            "Changing TIM type", rux::MB_YESNO | rux::MB_ICONWARNING | rux::MB_DEFBUTTON2);
        if (answer == rux::IDYES) {
            PostCommand(kCmdUpdateUI);
            return 0;
        }
        return 1;
    }
    case kFlashAskPositionUsed:
        flashutil::ShowBox(Format("A bitstream with ID %d already exist.\nPlease select another ID.",
                                  static_cast<int>(value)),
                           "Notice", rux::MB_OK | rux::MB_ICONINFORMATION | rux::MB_SYSTEMMODAL);
        return 1;
    case kFlashAskRestoreTable:
        // Asked while the tree may show another module selected, or none yet.
        return flashutil::ShowBox(
                   Format("The flash of %s holds no valid table of contents: a table write did not "
                          "finish.\nA copy of the table kept on this computer lists %d %s, and %s still "
                          "intact in the flash.\n\nWrite the saved table back to the flash of %s?",
                          entry->name.c_str(), static_cast<int>(value), value == 1 ? "block" : "blocks",
                          value == 1 ? "it is" : "each of them is", entry->name.c_str()),
                   "Flash table lost", rux::MB_YESNO | rux::MB_ICONWARNING | rux::MB_DEFBUTTON2) == rux::IDYES
                   ? 1
                   : 0;
    case kFlashAskOverwrite:
        if (WouldLoseDefaultBitstream(entry, static_cast<int>(value))) {
            flashutil::ShowBox("This region of the flash holds the default bitstream (position 0), which is "
                               "protected in safe mode.\nChoose another position or address.",
                               "Overwrite existing data", rux::MB_OK | rux::MB_ICONWARNING);
            return 0;
        }
        // Yes gives up the data already there: No is the default.
        return flashutil::ShowBox("One or more pieces of data are already programmed in this region of the "
                                  "flash.\nDo you want to overwrite them?",
                                  "Overwrite existing data",
                                  rux::MB_YESNO | rux::MB_ICONQUESTION | rux::MB_SYSTEMMODAL |
                                      rux::MB_DEFBUTTON2) == rux::IDYES
                   ? 1
                   : 0;
    default: PostCommand(kCmdUpdateUI); return 0;
    }
}

void CRuxFlashUtilDlg::SelectBoardType(const std::string& moduleName) {
    TimEntry* tim = m_currentTim;
    if (!tim) return;
    SetState(tim, TimState::Analysing);
    int second = 0;
    tim->flash->SelectModule(moduleName.c_str(), &second);
}

bool CRuxFlashUtilDlg::Qualifies(TimEntry* e) const {
    if (e->state != TimState::Ready) return false;
    std::lock_guard<std::recursive_mutex> guard(e->lock);
    return e->contentsRead && (e->modified || e->reconfigurePending);
}

// Every changed module is written at the same time, each by its own carrier's
// worker; the progress bar shows their mean.
void CRuxFlashUtilDlg::OnCommit() {
    std::vector<TimEntry*> run;
    {
        std::lock_guard<std::recursive_mutex> guard(m_runLock);
        m_runFailure.clear();
        m_writeTotal = 0;
        m_writeDone = 0;
        for (TimEntry* e = FirstEntry(); e; e = e->next) {
            e->writeRun = false;
            if (Qualifies(e)) run.push_back(e);
        }
        if (run.empty()) return;
        ResetProgress();
        m_writeTotal = static_cast<uint32_t>(run.size());
        for (TimEntry* e : run) {
            e->progress = 0;
            e->writeRun = true;
            SetState(e, TimState::Writing);
        }
        m_writeCurrent = run.front();
    }
    // Not under the run's lock: the manager's worker holds its own lock when it
    // reports a finished commit, and that report takes the run's lock.
    for (TimEntry* e : run) e->flash->Commit();
}

void CRuxFlashUtilDlg::ContinueWriteRun(TimEntry* notifying) {
    std::unique_lock<std::recursive_mutex> guard(m_runLock);
    bool othersWriting = false;
    for (TimEntry* e = FirstEntry(); e; e = e->next)
        if (e != notifying && e->writeRun) othersWriting = true;
    if (othersWriting && notifying->writeRun) {
        notifying->writeRun = false;
        ++m_writeDone;
        return;
    }
    if (othersWriting) return;
    m_writeDone = m_writeTotal > 0 ? m_writeTotal - 1 : 0;
    notifying->writeRun = true;
    notifying->progress = 100;
    // The display is brought up to date now, while the counters still say what
    // was written; the posted update would only see them cleared.
    ProgressView view = ComputeProgress();
    QMetaObject::invokeMethod(this, [this, view] { ShowProgress(view); }, Qt::QueuedConnection);
    notifying->writeRun = false;
    m_writeTotal = 0;
    m_writeDone = 0;
    m_writeCurrent = nullptr;
}

void CRuxFlashUtilDlg::StartErase(bool safe) {
    TimEntry* tim = m_currentTim;
    if (!tim || tim->state != TimState::Ready) return;
    ResetProgress();
    SetState(tim, TimState::Writing);
    UpdateUI();
    tim->modified = true;
    {
        std::lock_guard<std::recursive_mutex> guard(m_runLock);
        m_runFailure.clear();
        for (TimEntry* e = FirstEntry(); e; e = e->next) e->writeRun = false;
        m_writeDone = 0;
        m_writeTotal = 1;
        m_writeCurrent = tim;
        tim->writeRun = true;
    }
    if (safe)
        tim->flash->SafeErase();
    else
        tim->flash->EraseAll();
}
