/*
 * Finds carriers through a PCI driver library and an optional USB driver library, opens a board
 * manager for one on demand, and keeps per-index reasons why an open failed. Construction opens
 * the libraries and then lists the boards. PCI boards get indexes from 0, and USB boards follow
 * after the last PCI index. OpenBoard caches each manager in its record's pBoard. The destructor
 * deletes those managers before it drops the claims and closes the libraries. The C entry points
 * wrap the manager: RuxSystemOpen keeps a process-wide error record, and the holder and open-error
 * queries copy the stored texts out.
 */
#include "SystemManager.h"

#include <cerrno>
#include <cstring>
#include <algorithm>

#include "BoardError.h"
#include "BoardManager.h"
#include "ClaimFolder.h"
#include "DynLib.h"
#include "FixedText.h"
#include "PrivateFolder.h"

namespace rux::board {

namespace {

// A USB board's listed type is the driver's type plus this. For example, type 3 is listed as 103.
constexpr int kUsbTypeOffset = 100;
// This stays as the error code when no USB library is installed and PCI also failed.
constexpr int kUsbNotFound = 1;

// The USB driver library is optional: a machine without it simply has no USB
// carriers. Its loader would show message boxes for a missing file, so the file
// is looked for first; a library that is there but broken is still reported.
bool UsbLibraryInstalled() {
    void* library = rux::LoadLibraryByName("RuxDrvUsb.dll");
    if (library) {
        rux::FreeLibraryHandle(library);
        return true;
    }
    // Any load error other than a missing file counts as installed. A broken library then goes on
    // to CRuxDrvUsbLoad and fails there.
    return rux::LastLibraryErrorCode() != ENOENT;
}

}  // namespace

CSystemManager::CSystemManager() {
    OpenLibraries();
    ListBoards();
}

CSystemManager::~CSystemManager() {
    // Managers are deleted while the libraries that gave their carriers are still open.
    for (SystemBoardRecord& r : m_boards) delete static_cast<CBoardManager*>(r.pBoard);
    m_boards.clear();
    m_claims.clear();
    CloseLibraries();
}

void CSystemManager::OpenLibraries() {
    int usbResult = kUsbNotFound;
    try {
        m_pci = std::make_unique<CRuxDrvLoad>();
        // A PCI library whose RuxOpen fails is dropped. Only the loss of both libraries is fatal.
        if (m_pci->RuxOpen() != 0) m_pci.reset();
        if (UsbLibraryInstalled()) {
            m_usb = std::make_unique<CRuxDrvUsbLoad>();
            usbResult = m_usb->RuxUsbOpen(kRuxUsbOwnWindow);
            if (usbResult != 0) m_usb.reset();
        }
    } catch (const RUXExc& e) {
        // A library left open would keep its threads running in unloaded code.
        CloseLibraries();
        throw MakeBoardExc(e);
    }
    // For example, with PCI failing and no USB library, the code given is 1.
    if (!m_pci && !m_usb) throw MakeBoardExc("Call to RuxOpen failed", static_cast<uint32_t>(usbResult));
}

void CSystemManager::CloseLibraries() {
    // The close function pointers are checked before the call, since a loader may lack them.
    if (m_pci && m_pci->RuxClose) m_pci->RuxClose();
    if (m_usb && m_usb->RuxUsbClose) m_usb->RuxUsbClose();
    m_pci.reset();
    m_usb.reset();
}

void CSystemManager::ListBoards() {
    if (m_pci) {
        // A negative count from the driver is treated as 0.
        m_pciCount = std::max(0, m_pci->RuxGetBoardCount());
        for (int i = 0; i < m_pciCount; ++i) {
            RuxBoardInfo info{};
            m_pci->RuxGetBoardInfo(i, &info);
            SystemBoardRecord r{};
            rux::CopyFixedField(r.szDescription, info.szName);
            r.nBoardType = static_cast<int32_t>(info.nType);
            r.nBus = kBusPci;
            r.nIndex = i;
            m_boards.push_back(r);
        }
    }
    if (m_usb) {
        m_usbCount = std::max(0, m_usb->RuxUsbGetBoardCount());
        for (int i = 0; i < m_usbCount; ++i) {
            UsbBoardInfo info{};
            m_usb->RuxUsbGetBoardInfo(static_cast<unsigned>(i), &info);
            SystemBoardRecord r{};
            rux::CopyFixedField(r.szDescription, info.szName);
            r.nBoardType = info.nType + kUsbTypeOffset;
            r.nBus = kBusUsb;
            // USB indexes continue after the PCI boards. With 2 PCI boards, USB board 0 gets index
            // 2, and OpenBoard subtracts m_pciCount to get back to the driver's 0.
            r.nIndex = m_pciCount + i;
            m_boards.push_back(r);
        }
    }
    m_total = m_pciCount + m_usbCount;
}

int CSystemManager::GetBoardCount() { return m_total; }

int CSystemManager::GetBoards(SystemBoardRecord* out, unsigned capacity) {
    // All or nothing: if the capacity is below the list size, nothing is copied and the result is
    // 0.
    if (!out || capacity < m_boards.size()) return 0;
    std::copy(m_boards.begin(), m_boards.end(), out);
    return static_cast<int>(m_boards.size());
}

SystemBoardRecord CSystemManager::GetBoard(int index) {
    for (const SystemBoardRecord& r : m_boards)
        if (r.nIndex == index) return r;
    // An unknown index gives a value-initialized record.
    return SystemBoardRecord{};
}

RuxBoardManager::IFRuxBoard* CSystemManager::OpenBoard(int index) {
    SystemBoardRecord* record = nullptr;
    for (SystemBoardRecord& r : m_boards)
        if (r.nIndex == index) record = &r;
    if (!record) return nullptr;
    // A second open of the same index returns the same manager, not a new one.
    if (record->pBoard) return record->pBoard;
    auto failed = [&](std::string why) -> RuxBoardManager::IFRuxBoard* {
        m_openFailed[index] = std::move(why);
        return nullptr;
    };
    // A reason from an earlier failed attempt is cleared before this attempt.
    m_openFailed.erase(index);
    try {
        CarrierLink link;
        link.bus = record->nBus;
        if (record->nBus == kBusPci && m_pci) {
            if (!ClaimPci(index)) {
                // A claim refused by a holder stores no open error, because its reason comes
                // through CarrierHolder. A board whose info cannot be read has no holder entry and
                // so gets this text.
                if (m_refusedBy.count(index) == 0) return failed("the carrier's record cannot be read");
                return nullptr;
            }
            link.pci = m_pci->RuxOpenBoard(index);
        }
        else if (record->nBus == kBusUsb && m_usb) link.usb = m_usb->RuxUsbOpenBoard(static_cast<unsigned>(index - m_pciCount));
        // This also covers a record whose bus has no open library.
        if (!link.Present()) return failed(record->nBus == kBusUsb ? WhyUsbRefused(index) : "its driver gave no board");
        record->pBoard = new CBoardManager(*record, link, this);
        return record->pBoard;
    } catch (const RUXExc& e) {
        // Exceptions from the driver or from the CBoardManager constructor become this index's
        // stored reason, and the record's pBoard stays null.
        return failed(rux::FixedText(e.szMessage, sizeof e.szMessage));
    } catch (const RuxBoardExc& e) {
        return failed(rux::FixedText(e.szMessage, sizeof e.szMessage));
    } catch (const std::bad_alloc&) {
        return failed("out of memory");
    }
}

bool CSystemManager::ClaimPci(int index) {
    std::unique_ptr<rux::CarrierClaim>& claim = m_claims[index];
    // A claim still held is reused. Otherwise a new claim is built from the board's type and
    // number.
    if (claim && claim->Held()) return true;
    RuxBoardInfo info{};
    if (m_pci->RuxGetBoardInfo(index, &info) != 0) return false;
    claim = std::make_unique<rux::CarrierClaim>(
        rux::CarrierClaim::PciIdentity(static_cast<int>(info.nType), static_cast<int>(info.nBoardNumber)));
    std::string holder;
    if (claim->TakeUnlessHeld(&holder)) {
        m_refusedBy.erase(index);
        return true;
    }
    // The holder's text is kept for CarrierHolder, and the claim that failed is dropped.
    m_refusedBy[index] = holder;
    claim.reset();
    return false;
}

// The USB driver gives no reason for a null board: its claim folder, or the
// list's note of a refused claim, tells it.
std::string CSystemManager::WhyUsbRefused(int index) const {
    // A non-empty result from MakePrivateFolder is reported as the reason, ahead of anything the
    // driver's list says.
    if (const std::string folder = rux::MakePrivateFolder(rux::ClaimFolder()); !folder.empty())
        return "its claim cannot be made: " + folder;
    UsbBoardInfo info{};
    if (m_usb->RuxUsbGetBoardInfo(static_cast<unsigned>(index - m_pciCount), &info) == 0) {
        // The driver's list entry is checked in this order, so a board flagged as in use is
        // reported that way before any presence check.
        if (info.nAccess == 2) return "it is in use by another program";
        if (info.nPresent != 1) return "it does not answer (unplugged?)";
    }
    return "its driver gave no board";
}

std::string CSystemManager::CarrierHolder(int index) const {
    auto found = m_refusedBy.find(index);
    // Empty when nothing is stored, which CopyOut turns into 0.
    return found == m_refusedBy.end() ? std::string() : found->second;
}

std::string CSystemManager::OpenError(int index) const {
    auto found = m_openFailed.find(index);
    return found == m_openFailed.end() ? std::string() : found->second;
}

}  // namespace rux::board

namespace {
// The record of the last RuxSystemOpen.
std::unique_ptr<RuxBoardExc> g_openError;
}  // namespace

RUX_EXTERN_C IFRuxSystem* RuxSystemOpen() {
    // Each call replaces the record with an empty one, so after a successful open RuxSystemError
    // no longer shows an older failure.
    g_openError = std::make_unique<RuxBoardExc>(rux::board::MakeBoardExc("", 0));
    try {
        return new rux::board::CSystemManager();
    } catch (const RuxBoardExc& e) {
        *g_openError = e;
    } catch (const std::bad_alloc&) {
        *g_openError = rux::board::MakeBoardExc("Bad initialization", 0);
    }
    return nullptr;
}

RUX_EXTERN_C void RuxSystemClose(IFRuxSystem* system) {
    // After close, RuxSystemError returns null until the next open.
    g_openError.reset();
    delete system;
}

RUX_EXTERN_C RuxBoardExc* RuxSystemError() { return g_openError.get(); }

namespace {
// 1 with the text copied (cut to size) when there is one; 0 otherwise.
int CopyOut(const std::string& found, char* text, int size) {
    if (found.empty()) return 0;
    // A null buffer or a size of 0 or less still returns 1, so a caller can ask whether a text
    // exists without copying it.
    if (text != nullptr && size > 0) rux::CopyFixedText(text, static_cast<std::size_t>(size), found.c_str());
    return 1;
}
}  // namespace

RUX_EXTERN_C int RuxSystemCarrierHolder(IFRuxSystem* system, int index, char* text, int size) {
    // A system not made by RuxSystemOpen fails the cast and gives 0.
    auto* own = dynamic_cast<rux::board::CSystemManager*>(system);
    return own == nullptr ? 0 : CopyOut(own->CarrierHolder(index), text, size);
}

RUX_EXTERN_C int RuxSystemOpenError(IFRuxSystem* system, int index, char* text, int size) {
    auto* own = dynamic_cast<rux::board::CSystemManager*>(system);
    return own == nullptr ? 0 : CopyOut(own->OpenError(index), text, size);
}
