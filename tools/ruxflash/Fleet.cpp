#include "Fleet.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include "DynLib.h"
#include "FixedText.h"
#include "FlashExc.h"
#include "MessageService.h"
#include "RuxDrv.h"
#include "RuxDrvUsb.h"
#include "RuxExc.h"
#include "RuxTimInfo.h"
#include "RuxTimInfoLoad.h"
#include "TimExc.h"

namespace ruxflash {

namespace {

// Discovery of a bench or a bus takes well under a second; a driver that never
// finishes its scan is given up on.
constexpr auto kScanDeadline = std::chrono::seconds(60);

thread_local CarrierFlash* t_carrier = nullptr;

// The manager's error boxes, which a command line has no window for: each is
// kept with the carrier whose thread raised it and answered with its default.
int KeepMessage(const char* text, const char*, unsigned style, void*) {
    if (CarrierFlash* carrier = CarrierFlash::Current()) carrier->AddMessage(text ? text : "");
    else std::fprintf(stderr, "ruxflash: %s\n", text ? text : "");
    return rux::DefaultMessageAnswer(style);
}

void* Symbol(void* library, const char* name) {
    void* symbol = rux::GetLibrarySymbol(library, name);
    if (!symbol) throw std::runtime_error(std::string("RuxFFManager.dll lacks ") + name + "()");
    return symbol;
}

std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

}  // namespace

const char* BusText(int bus) { return bus == kBusPci ? "pci" : bus == kBusUsb ? "usb" : "?"; }

// ---------------------------------------------------------------- one carrier

CarrierFlash::CarrierFlash(const CarrierIdentity& identity, IFFlash* flash) : m_identity(identity), m_flash(flash) {
    m_flash->SetCallback(&CarrierFlash::Callback, reinterpret_cast<intptr_t>(this));
}

CarrierFlash::~CarrierFlash() {
    // A request still running reports to this object until it ends.
    Wait();
    m_flash->SetCallback(nullptr, 0);
}

CarrierFlash* CarrierFlash::Current() { return t_carrier; }
void CarrierFlash::BindThread() { t_carrier = this; }
void CarrierFlash::UnbindThread() { t_carrier = nullptr; }

int CarrierFlash::Callback(int kind, int a, intptr_t b, intptr_t user) {
    auto* self = reinterpret_cast<CarrierFlash*>(user);
    self->BindThread();
    return self->OnReport(kind, a, b);
}

int CarrierFlash::OnReport(int kind, int a, intptr_t b) {
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (kind) {
    case kFlashCbFinished:
        m_result = a;
        m_running = false;
        m_finishedAt = std::chrono::steady_clock::now();
        m_done.notify_all();
        return 0;
    case kFlashCbProgress: m_percent = std::clamp(a, 0, 100); return 0;
    case kFlashCbMessage:
        if (a == kFlashMsgText && b) {
            m_status = reinterpret_cast<const char*>(b);
        } else if (a == kFlashMsgModuleType) {
            // While reading it is the type the flash records; while selecting, the
            // type that the next commit will write.
            if (m_selecting) m_typeChange = true;
            else m_recordedType = static_cast<uint32_t>(b);
        } else if (a == kFlashMsgFailed) {
            m_failed = true;
        }
        return 0;
    case kFlashCbQuestion:
        switch (a) {
        case kFlashAskModuleType:
            // The flash records another module type: the described one is taken,
            // and written with the next commit.
            m_recordedType = static_cast<uint32_t>(b);
            return 0;
        case kFlashAskOverwrite:
            // Nothing is erased that the plan did not delete itself: the add is
            // refused, and the plan names the block in its way.
            m_overlaps.push_back(static_cast<int>(b));
            return 0;
        case kFlashAskRestoreTable:
            // A lost table is for a person to bring back, not for a script to
            // write over.
            m_restoreOffered = true;
            return 0;
        default: return 0;
        }
    default: return 0;
    }
}

void CarrierFlash::Begin(bool selecting) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = true;
        m_startedAt = std::chrono::steady_clock::now();
        m_failed = false;
        m_percent = 0;
        m_selecting = selecting;
    }
    BindThread();
}

void CarrierFlash::Started(int direct) {
    if (direct == kFlashResultPending) return;
    // Refused before the worker took it (a worker that cannot serve).
    std::lock_guard<std::mutex> lock(m_mutex);
    m_result = direct;
    m_running = false;
    m_finishedAt = std::chrono::steady_clock::now();
}

double CarrierFlash::Seconds() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto end = m_running ? std::chrono::steady_clock::now() : m_finishedAt;
    return std::chrono::duration<double>(end - m_startedAt).count();
}

void CarrierFlash::StartRead() {
    Begin(false);
    Started(m_flash->ReadFlashInfo());
}

void CarrierFlash::StartSelect(const std::string& module) {
    Begin(true);
    int second = 0;
    Started(m_flash->SelectModule(module.c_str(), &second));
}

void CarrierFlash::StartCommit() {
    Begin(false);
    Started(m_flash->Commit());
}

int CarrierFlash::Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The engine's watchdog ends any transfer that hangs, so every request ends.
    m_done.wait(lock, [&] { return !m_running; });
    return m_result;
}

bool CarrierFlash::Finished() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_running;
}

int CarrierFlash::Percent() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_percent;
}

std::string CarrierFlash::Status() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

std::vector<std::string> CarrierFlash::Messages() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

bool CarrierFlash::ReportedFailure() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failed;
}

uint32_t CarrierFlash::RecordedType() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_recordedType;
}

bool CarrierFlash::TypeChangePending() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_typeChange;
}

std::vector<int> CarrierFlash::TakeOverlapQuestions() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<int> taken;
    taken.swap(m_overlaps);
    return taken;
}

bool CarrierFlash::OfferedTableRestore() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_restoreOffered;
}

void CarrierFlash::AddMessage(const std::string& text) {
    std::string line = text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.push_back(line);
}

std::string CarrierFlash::LastErrorText() {
    CFlashExc* e = m_flash->GetLastError();
    if (!e) return "failed";
    std::string detail = rux::FixedText(e->szMessage, sizeof e->szMessage);
    if (!detail.empty()) return detail;
    return e->GetErrorText();
}

// ---------------------------------------------------------------- the manager

Fleet::Fleet() {
    m_library = rux::LoadLibraryByName("RuxFFManager.dll");
    if (!m_library) throw std::runtime_error("cannot load RuxFFManager.dll: " + rux::LastLibraryError());
    try {
        auto open = reinterpret_cast<PFN_RuxFFManagerOpen>(Symbol(m_library, "RuxFFManagerOpen"));
        m_close = reinterpret_cast<PFN_RuxFFManagerClose>(Symbol(m_library, "RuxFFManagerClose"));
        m_storedEntry =
            reinterpret_cast<PFN_RuxFFManagerGetStoredEntry>(Symbol(m_library, "RuxFFManagerGetStoredEntry"));
        m_checkBlock =
            reinterpret_cast<PFN_RuxFFManagerCheckStoredBlock>(Symbol(m_library, "RuxFFManagerCheckStoredBlock"));
        // The manager opens the module descriptions itself, but only when a carrier
        // is read; the command needs them first, and a missing library is said once.
        try {
            m_timLoad = std::make_unique<CRuxTimInfoLoad>();
        } catch (const RUXExc& e) {
            throw std::runtime_error(std::string("module descriptions: ") + e.szMessage);
        }
        m_tim = m_timLoad->RuxTimInfoOpen ? m_timLoad->RuxTimInfoOpen(0) : nullptr;
        if (!m_tim) throw std::runtime_error("module descriptions cannot be read (RuxTimInfo.dll)");
        rux::SetMessageHandler(&KeepMessage);
        m_system = open(&Fleet::ScanState, reinterpret_cast<intptr_t>(this), 0);
        if (!m_system) throw std::runtime_error("the flash-file manager cannot be opened");
        m_system->Refresh();
        WaitForScan();
        ListCarriers();
    } catch (...) {
        if (m_system) m_close(m_system);
        rux::SetMessageHandler(nullptr);
        if (m_tim) m_timLoad->RuxTimInfoClose(m_tim);
        m_timLoad.reset();
        rux::FreeLibraryHandle(m_library);
        throw;
    }
}

Fleet::~Fleet() {
    m_close(m_system);
    rux::SetMessageHandler(nullptr);
    if (m_tim && m_timLoad->RuxTimInfoClose) m_timLoad->RuxTimInfoClose(m_tim);
    m_timLoad.reset();
    rux::FreeLibraryHandle(m_library);
}

void Fleet::ScanState(intptr_t context, int state) {
    auto* self = reinterpret_cast<Fleet*>(context);
    if (state != kScanFinished) return;
    std::lock_guard<std::mutex> lock(self->m_scanMutex);
    self->m_scanFinished = true;
    self->m_scanDone.notify_all();
}

void Fleet::WaitForScan() {
    std::unique_lock<std::mutex> lock(m_scanMutex);
    if (!m_scanDone.wait_for(lock, kScanDeadline, [&] { return m_scanFinished; }))
        throw std::runtime_error("the carrier scan did not finish within a minute");
}

// Carrier type and board number come from the drivers' own lists, which the
// manager has loaded and opened by now; the name is the manager's.
void Fleet::ListCarriers() {
    int pci = 0, usb = 0;
    m_system->GetBoardCount(&pci, &usb);
    void* drv = pci > 0 ? rux::LoadLibraryByName("RuxDrv.dll") : nullptr;
    void* drvUsb = usb > 0 ? rux::LoadLibraryByName("RuxDrvUsb.dll") : nullptr;
    auto pciInfo = drv ? reinterpret_cast<PFN_RuxGetBoardInfo>(rux::GetLibrarySymbol(drv, "RuxGetBoardInfo")) : nullptr;
    auto usbInfo =
        drvUsb ? reinterpret_cast<PFN_RuxUsbGetBoardInfo>(rux::GetLibrarySymbol(drvUsb, "RuxUsbGetBoardInfo")) : nullptr;
    int index = 0;
    for (int bus : {kBusPci, kBusUsb}) {
        for (int i = 0; i < (bus == kBusPci ? pci : usb); ++i) {
            CarrierIdentity c;
            c.index = index++;
            c.bus = bus;
            c.busIndex = i;
            char name[64] = {};
            int size = 32;
            m_system->GetBoardInfo(bus, i, name, &size);
            c.name = rux::FixedText(name, 32);
            if (bus == kBusPci && pciInfo) {
                alignas(8) unsigned char record[sizeof(RuxBoardInfo) + 64] = {};
                if (pciInfo(i, record) == 0) {
                    RuxBoardInfo info{};
                    std::memcpy(&info, record, sizeof info);
                    c.type = static_cast<int>(info.nType);
                    c.board = static_cast<int>(info.nBoardNumber);
                }
            } else if (bus == kBusUsb && usbInfo) {
                UsbBoardInfo info{};
                if (usbInfo(static_cast<unsigned>(i), &info) == 0) {
                    c.type = info.nType + 100;
                    c.name = rux::FixedText(info.szName, sizeof info.szName);
                }
            }
            m_carriers.push_back(c);
        }
    }
    if (drv) rux::FreeLibraryHandle(drv);
    if (drvUsb) rux::FreeLibraryHandle(drvUsb);
}

// The one place a carrier is taken for a command: today the manager's open is the
// claim (a USB carrier that another program holds is refused there).
std::unique_ptr<CarrierFlash> Fleet::Claim(const CarrierIdentity& carrier) {
    IFFlash* flash = nullptr;
    // What the open itself reports belongs to no carrier of ours yet.
    CarrierFlash::UnbindThread();
    try {
        flash = m_system->GetFlash(carrier.bus, carrier.busIndex);
    } catch (CFlashExc& e) {
        const std::string detail = rux::FixedText(e.szMessage, sizeof e.szMessage);
        throw std::runtime_error(std::string(e.GetErrorText()) + (detail.empty() ? "" : ": " + detail));
    } catch (const RUXExc& e) {
        throw std::runtime_error(e.szMessage);
    }
    if (!flash) throw std::runtime_error("cannot be opened; is another program using it?");
    return std::make_unique<CarrierFlash>(carrier, flash);
}

std::optional<FlashBlockEntry> Fleet::StoredEntry(CarrierFlash& carrier, int index) {
    FlashBlockEntry entry{};
    if (m_storedEntry(&carrier.Flash(), index, &entry) != 0) return std::nullopt;
    return entry;
}

int Fleet::CheckStoredBlock(CarrierFlash& carrier, int index) { return m_checkBlock(&carrier.Flash(), index); }

std::string Fleet::ModuleName(int type) {
    IFTimModule* module = m_tim->GetModuleByType(type);
    return module && module->GetName() ? module->GetName() : std::string();
}

int Fleet::ModuleType(const std::string& name) {
    IFTimModule* module = m_tim->GetModuleByName(Upper(name).c_str());
    if (!module) module = m_tim->GetModuleByName(name.c_str());
    if (!module) return 0;
    try {
        return module->GetInt("TimType", 0);
    } catch (const except_int_not_found&) {
        return 0;
    }
}

}  // namespace ruxflash
