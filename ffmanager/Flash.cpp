// CFlash: construction and wiring to its carrier, the request mechanism, the
// worker loop and the block editing done on the caller's thread.
#include "Flash.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <new>
#include <optional>

#include "CarrierClaim.h"
#include "IFHwUsb.h"
#include "MessageService.h"
#include "RegEdit.h"
#include "RuxDrv.h"
#include "RuxExc.h"
#include "RuxTimInfoLoad.h"
#include "TimExc.h"

namespace {

constexpr const char* kUnit = "Flash";
constexpr const char* kRegRoot = "SOFTWARE\\Korvella\\RUX8002";
constexpr const char* kRegKey = "RuxFFManager";
// How long an edit on the caller's thread waits for its carrier's engine work.
constexpr int kEngineWaitMs = 3000;
constexpr const char* kCannotServe = "The flash worker cannot serve this request";

bool ValidIndex(int index, std::size_t count) { return index >= 0 && static_cast<std::size_t>(index) < count; }

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The carrier whose module flash a journal keeps, named as every program on the
// host names it.
std::string CarrierKey(int bus, void* board, int index) {
    if (bus == 0 && board != nullptr) {
        auto* pci = static_cast<IFRuxBoard*>(board);
        return rux::CarrierClaim::PciIdentity(pci->GetBoardType(), pci->GetBoardNumber());
    }
    return std::string(bus == 1 ? "usb-" : "bus-") + std::to_string(index);
}

}  // namespace

CFlash::CFlash(int bus, void* board, int index, int timInfoArg, ffm::FlashHost* host)
    : m_host(host), m_timInfoArg(timInfoArg), m_index(index) {
    m_timLoad = std::make_unique<CRuxTimInfoLoad>();

    m_reg = std::make_unique<CRegEdit>(kRegRoot, kRegKey);
    if (m_reg->IsWritable()) m_reg->WriteDword("Test", 0);

    m_worker = std::thread(&CFlash::WorkerMain, this);
    m_workerId = m_worker.get_id();

    try {
        CRegEdit key(kRegRoot, kRegKey);
        if (key.ReadString("BitstreamPath", &m_bitstreamPath) != 0)
            CEXC_RAISE(43, kUnit);

        m_boardRef.bus = bus;
        m_boardRef.board = board;
        {
            ffm::EngineSession session(&m_boardRef, nullptr, nullptr, nullptr);
            try {
                if (bus == 1)
                    static_cast<IFHwUsb*>(board)->Reset();
                else if (bus == 0)
                    static_cast<IFRuxBoard*>(board)->Init();
            } catch (const RUXExc&) {
                // A carrier that fails its reset shows up as an unreadable flash.
            }
            m_engine = FlashFpgaOpenPort(&ffm::kBoardPort, &m_boardRef);
        }
        // The table is read by the first operation, on the worker: carriers read
        // theirs at the same time, and a carrier that hangs holds up no caller.
    } catch (...) {
        Shutdown();
        throw;
    }
}

CFlash::~CFlash() { Shutdown(); }

void CFlash::Shutdown() {
    // An operation waiting on the device ends at its next transfer, and one
    // that hangs in a transfer is released now rather than by the watchdog.
    m_boardRef.closing.store(true);
    if (m_engine && ffm::kBoardPort.cancel) ffm::kBoardPort.cancel(&m_boardRef);
    if (m_worker.joinable()) {
        m_evQuit.Set();
        m_worker.join();
    }
    if (m_engine) {
        // The engine's watchdog cancels a transfer on its way out: it must reach
        // this carrier only.
        ffm::EngineSession session(&m_boardRef, nullptr, nullptr, nullptr);
        FlashFpgaClose(m_engine);
        m_engine = nullptr;
    }
    // The description object belongs to the library: freed there, before the
    // loader unloads it with this object.
    if (m_tim && m_timLoad && m_timLoad->RuxTimInfoClose) m_timLoad->RuxTimInfoClose(m_tim);
    m_tim = nullptr;
    m_blocks.clear();
}

// ---------------------------------------------------------------- callbacks

int CFlash::Callback(int kind, int a, intptr_t b) {
    FlashCallback cb;
    intptr_t user;
    {
        std::lock_guard<std::mutex> lock(m_callbackLock);
        cb = m_callback;
        user = m_user;
    }
    return cb ? cb(kind, a, b, user) : 0;
}

void CFlash::EngineError(const char* operation, const RUXExc& e) {
    ++m_opErrors;
    ShowEngineError(operation, e);
}

void CFlash::OperationError(const char* text) {
    ++m_opErrors;
    rux::ShowMessage(text, "Error", rux::MB_OK | rux::MB_ICONERROR);
}

int CFlash::Finish(const char* operation, int notWritten) {
    if (m_opErrors == 0) return kFlashResultDone;
    char text[200];
    int n = std::snprintf(text, sizeof text, "%s failed: %d error%s, see the messages", operation, m_opErrors,
                          m_opErrors == 1 ? "" : "s");
    if (notWritten > 0 && n > 0 && static_cast<std::size_t>(n) < sizeof text)
        std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "; %d change%s not written", notWritten,
                      notWritten == 1 ? "" : "s");
    // The record is ready before the program hears of the failure and reads it.
    SetLastError(0, text, __LINE__);
    Message(kFlashMsgFailed, m_opErrors);
    return kFlashResultFailed;
}

void CFlash::ShowEngineError(const char* operation, const RUXExc& e) {
    char text[1200];
    std::snprintf(text, sizeof text, "%s: %.1023s", operation, e.szMessage);
    rux::ShowMessage(text, "Error", rux::MB_OK | rux::MB_ICONERROR);
}

int CFlash::EngineProgress(int kind, int value, int total, void* context) {
    auto* self = static_cast<CFlash*>(context);
    if (!self) return 1;
    if (kind == 1) return self->Ask(kFlashAskOverwrite, value);
    if (kind != 0) return 1;
    int m = self->m_modifiedCount;
    int done = self->m_committedCount;
    int percent = value;
    if (m > 0) {
        percent = 100 / m * done + value / m;
        if (value == 100 && done + 1 == m) percent = 100;
    }
    self->Progress(percent, total);
    return 1;
}

// ---------------------------------------------------------------- requests

int CFlash::MakeRequest(Request request, int* secondValue) {
    rux::Event* events[] = {&m_evReadInfo, &m_evCommit, &m_evSelect, &m_evEraseAll, &m_evSafeErase};
    bool haveCallback;
    {
        std::lock_guard<std::mutex> lock(m_callbackLock);
        haveCallback = m_callback != nullptr;
    }
    // A worker that has ended serves nothing, and a request made from the worker
    // itself without a callback would wait for its own completion.
    bool workerGone = m_evWorkerGone.IsSet();
    bool onWorker = std::this_thread::get_id() == m_workerId;
    if (workerGone || (onWorker && !haveCallback)) {
        SetLastError(7, kCannotServe, __LINE__);
        if (haveCallback) {
            Callback(kFlashCbFinished, kFlashResultFailed, 0);
            return kFlashResultPending;
        }
        return kFlashResultFailed;
    }
    if (haveCallback) {
        rux::Lock lock(m_lock);
        events[request]->Set();
        return kFlashResultPending;
    }

    std::lock_guard<std::mutex> serial(m_requestSerial);
    {
        rux::Lock lock(m_lock);
        m_syncWaiter = true;
        m_evDone.ResetEvent();
        events[request]->Set();
    }
    int which = rux::WaitAny({&m_evDone, &m_evWorkerGone}, rux::kInfinite);
    rux::Lock lock(m_lock);
    m_syncWaiter = false;
    if (which != 0) {
        SetLastError(7, kCannotServe, __LINE__);
        return kFlashResultFailed;
    }
    if (secondValue) *secondValue = m_requestSecond;
    return m_requestResult;
}

void CFlash::Complete(int result, int second) {
    FlashCallback cb;
    intptr_t user;
    {
        rux::Lock lock(m_lock);
        if (m_syncWaiter) {
            // The caller asked without a callback and is waiting for this result,
            // even if a callback was installed meanwhile.
            m_requestResult = result;
            m_requestSecond = second;
            m_evDone.Set();
            return;
        }
        cb = m_callback;
        user = m_user;
        if (!cb) {
            m_requestResult = result;
            m_requestSecond = second;
            m_evDone.Set();
            return;
        }
    }
    cb(kFlashCbFinished, result, second, user);
}

void CFlash::SetLastError(uint32_t code, const char* detail, int line) {
    rux::Lock lock(m_lock);
    m_lastError = CExc();
    m_lastError.nError = code;
    m_lastError.nLine = line;
    rux::CopyFixedText(m_lastError.szFile, kUnit);
    rux::CopyFixedText(m_lastError.szMessage, detail);
}

void CFlash::WorkerMain() {
    std::vector<rux::Event*> events = {&m_evReadInfo, &m_evCommit, &m_evSelect,
                                       &m_evEraseAll, &m_evSafeErase, &m_evQuit};
    for (;;) {
        int which = rux::WaitAny(events, rux::kInfinite);
        if (which < 0 || which == ReqQuit) break;
        int result = kFlashResultFailed;
        try {
            result = RunOperation(static_cast<Request>(which));
        } catch (const CExc& e) {
            rux::Lock lock(m_lock);
            m_lastError = e;
        } catch (TimExc& e) {
            SetLastError(0x10011, e.GetErrorText(), __LINE__);
        } catch (const RUXExc& e) {
            SetLastError(7, e.szMessage, __LINE__);
        } catch (const std::bad_alloc&) {
            SetLastError(0x10008, nullptr, __LINE__);
        }
        Status("");
        Complete(result, 0);
    }
    m_evWorkerGone.Set();
}

// The journal is named after the carrier and the flash's size, which the engine
// learns from the device: so it is attached on the worker, with the engine taken,
// by the first operation that reaches the flash.
void CFlash::AttachJournal() {
    if (m_journal) return;
    int sectors = 0;
    try {
        // The header read makes the engine learn the device first: a journal named
        // after a size the engine merely assumed would never be found again.
        FlashTableHeader header{};
        m_engine->GetHeader(&header);
        m_engine->GetSectorCount(&sectors);
    } catch (const RUXExc&) {
        return;  // the flash does not answer: nothing can be written, and the next operation tries again
    }
    m_journal = std::make_unique<rux::TableJournal>(
        rux::TableJournal::SharedPath(CarrierKey(m_boardRef.bus, m_boardRef.board, m_index), sectors));
    FlashFpgaSetTableJournal(m_engine, &rux::TableJournal::Hook, m_journal.get());
}

int CFlash::RunOperation(Request request) {
    // The engine before this flash's lock, as everywhere: the same order in the
    // worker and in an edit on the window thread, so neither waits on the other
    // holding what the other needs.
    std::optional<ffm::EngineSession> session;
    if (m_engine) {
        session.emplace(&m_boardRef, m_engine, &EngineProgress, this);
        AttachJournal();
    }
    m_opErrors = 0;
    switch (request) {
    case ReqReadInfo: return OpReadFlashInfo();
    case ReqCommit: return OpCommit();
    case ReqSelect: return OpSelectModule();
    case ReqEraseAll: return OpEraseAll();
    case ReqSafeErase: return OpSafeErase();
    default: return kFlashResultFailed;
    }
}

int CFlash::ReadFlashInfo() { return MakeRequest(ReqReadInfo, nullptr); }
int CFlash::Commit() { return MakeRequest(ReqCommit, nullptr); }
int CFlash::EraseAll() { return MakeRequest(ReqEraseAll, nullptr); }
int CFlash::SafeErase() { return MakeRequest(ReqSafeErase, nullptr); }

int CFlash::SelectModule(const char* moduleName, int* secondValue) {
    {
        rux::Lock lock(m_lock);
        m_requestedModule = moduleName ? moduleName : "";
    }
    if (secondValue) *secondValue = 0;
    return MakeRequest(ReqSelect, secondValue);
}

// ---------------------------------------------------------------- queries

bool CFlash::IsModified() {
    rux::Lock lock(m_lock);
    if (m_headerPending) return true;
    return std::any_of(m_blocks.begin(), m_blocks.end(), [](const auto& b) { return b->m_modified; });
}

bool CFlash::IsBlockModified(int index) {
    rux::Lock lock(m_lock);
    return !ValidIndex(index, m_blocks.size()) || m_blocks[index]->m_modified;
}

bool CFlash::IsBlockDeleted(int index) {
    rux::Lock lock(m_lock);
    return !ValidIndex(index, m_blocks.size()) || m_blocks[index]->m_deleted;
}

void CFlash::GetModuleType(int* type) {
    rux::Lock lock(m_lock);
    if (type && m_timData) *type = m_timData->nType;
}

void CFlash::GetFlashState(int* state) {
    rux::Lock lock(m_lock);
    if (state) *state = m_flashState;
}

void CFlash::SetCallback(FlashCallback callback, intptr_t user) {
    rux::Lock lock(m_lock);
    std::lock_guard<std::mutex> callbackLock(m_callbackLock);
    m_callback = callback;
    m_user = user;
}

void CFlash::GetCallback(FlashCallback* callback, intptr_t* user) {
    std::lock_guard<std::mutex> lock(m_callbackLock);
    if (callback) *callback = m_callback;
    if (user) *user = m_user;
}

void CFlash::NotifyChanged() { Callback(kFlashCbChanged, 0, 0); }

void CFlash::Changed() {
    PublishSnapshot();
    NotifyChanged();
}

void CFlash::PublishSnapshot() {
    Snapshot next;
    next.flashSize = m_timData ? m_timData->nSectorCount * m_timData->nSectorSize : 0;
    // The table header, and per live block its entry and its whole sectors.
    int64_t used = sizeof(FlashTableHeader);
    for (const auto& b : m_blocks) {
        if (!b->m_deleted && !b->m_modified)
            used += static_cast<int64_t>(b->m_info.nLastOffset) + sizeof(FlashBlockEntry);
        if (b->m_reconfigure) next.reconfigure = true;
    }
    next.usedSize = static_cast<int>(std::min<int64_t>(used, INT32_MAX));
    std::lock_guard<std::mutex> lock(m_snapshotLock);
    m_snapshot = next;
}

void CFlash::GetBlockCount(int* count) {
    rux::Lock lock(m_lock);
    if (count) *count = static_cast<int>(m_blocks.size());
}

void CFlash::GetBlock(int index, FlashBlockInfo* info, char* reconfigure) {
    rux::Lock lock(m_lock);
    if (!ValidIndex(index, m_blocks.size())) CEXC_RAISE(2, kUnit);
    if (info) *info = m_blocks[index]->m_info;
    if (reconfigure) *reconfigure = m_blocks[index]->m_reconfigure ? 1 : 0;
}

void CFlash::GetBitstreamPath(char* buffer, unsigned* size) {
    rux::Lock lock(m_lock);
    if (!size) CEXC_RAISE(7, kUnit);
    std::size_t length = m_bitstreamPath.size();
    if (*size <= length || !buffer) {
        *size = static_cast<unsigned>(length + 1);
        CEXC_RAISE(21, kUnit);
    }
    std::memcpy(buffer, m_bitstreamPath.c_str(), length + 1);
}

// Read by window threads while an operation may run for a minute: they answer
// from the figures published with the last change of the list, without waiting.
void CFlash::GetFlashSize(int* bytes) {
    std::lock_guard<std::mutex> lock(m_snapshotLock);
    if (bytes) *bytes = m_snapshot.flashSize;
}

void CFlash::GetUsedSize(int* bytes) {
    std::lock_guard<std::mutex> lock(m_snapshotLock);
    if (bytes) *bytes = m_snapshot.usedSize;
}

CFlashExc* CFlash::GetLastError() { return &m_lastError; }

bool CFlash::HasReconfigure() {
    std::lock_guard<std::mutex> lock(m_snapshotLock);
    return m_snapshot.reconfigure;
}

// ---------------------------------------------------------------- editing

void CFlash::Renumber() {
    for (std::size_t i = 0; i < m_blocks.size(); ++i) m_blocks[i]->m_index = static_cast<int>(i);
}

void CFlash::RemoveAt(std::size_t index) {
    m_blocks.erase(m_blocks.begin() + static_cast<std::ptrdiff_t>(index));
    Renumber();
}

void CFlash::AddBlock(int position, int verMajor, int verMinor, const char* fileName, const char* comment, int type,
                      int addrMode, unsigned address) {
    // This runs on the program's window thread. This carrier's operation may
    // hold its engine while it waits for that thread to answer a question:
    // waiting here for ever would stop both. The engine comes before this flash's
    // lock, the order the worker keeps.
    std::optional<ffm::EngineSession> session;
    if (m_engine) {
        session.emplace(&m_boardRef, m_engine, &EngineProgress, this, kEngineWaitMs);
        if (!session->Acquired())
            CEXC_RAISE(3, kUnit, "A flash operation of this module is running");
    }
    rux::Lock lock(m_lock);
    if (position != -1) {
        for (const auto& b : m_blocks) {
            if (!b->m_deleted && b->m_info.nPosition == position) {
                Ask(kFlashAskPositionUsed, position);
                return;
            }
        }
    }
    std::unique_ptr<CBlockFpga> block;
    try {
        block = std::make_unique<CBlockFpga>(this);
    } catch (const std::bad_alloc&) {
        CEXC_RAISE(3, kUnit);
    }

    FlashBlockEntry entry{};
    entry.nType = type;
    entry.nPosition = position;
    entry.nVerMajor = verMajor;
    entry.nVerMinor = verMinor;
    rux::CopyFixedText(entry.szComment, comment);
    rux::CopyFixedText(entry.szFileName, fileName);
    entry.nAddrMode = addrMode;
    entry.nAddress = address;
    // A block whose file cannot be prepared, or that would not fit below the
    // table, is not added: nothing is known of where it goes, so no block may be
    // given up for it.
    if (m_engine) {
        try {
            m_engine->PrepareBitstream(&entry);
        } catch (const RUXExc& e) {
            char text[1400];
            std::snprintf(text, sizeof text, "Prepare Bitstream: %.1023s (%.259s)", e.szMessage, fileName);
            rux::ShowMessage(text, "Error", rux::MB_OK | rux::MB_ICONERROR);
            return;
        }
        if (!FitsBelowTable(entry)) return;
    }

    // Any shared byte counts, also a new block lying wholly inside a stored one:
    // programming into data that is not erased first would damage that block.
    const uint64_t first = entry.nAddress;
    const uint64_t last = first + entry.nLastOffset;
    std::vector<CBlockFpga*> overlapped;
    for (auto& b : m_blocks) {
        if (b->m_deleted) continue;
        const uint64_t bFirst = b->FirstByte();
        const uint64_t bLast = bFirst + b->m_info.nLastOffset;
        if (bFirst > last || bLast < first) continue;
        overlapped.push_back(b.get());
    }
    if (!overlapped.empty()) {
        // The question names the block that matters most: the default bitstream at
        // position 0 when it is among them, so that the program can protect it.
        CBlockFpga* named = overlapped.front();
        for (CBlockFpga* b : overlapped)
            if (b->m_info.nPosition == 0) named = b;
        if (Ask(kFlashAskOverwrite, named->m_index) == 0) return;
    }
    for (CBlockFpga* b : overlapped) {
        b->m_deleted = true;
        b->m_modified = true;
    }

    block->FromEntry(entry);
    block->m_modified = true;
    m_blocks.push_back(std::move(block));
    Renumber();
    Changed();
}

bool CFlash::FitsBelowTable(const FlashBlockEntry& entry) {
    int sectors = 0;
    try {
        m_engine->GetSectorCount(&sectors);
    } catch (const RUXExc&) {
        return true;  // an unread flash: the commit finds out
    }
    if (sectors <= 0) return true;
    const uint64_t table = uint64_t{kFlashSectorSize} * static_cast<uint64_t>(sectors - 1);
    if (uint64_t{entry.nAddress} + entry.nByteCount <= table) return true;
    char text[600];
    std::snprintf(text, sizeof text,
                  "The block does not fit in the flash: %u bytes of %.259s at 0x%08X would end past the flash "
                  "table at 0x%08llX (a %u MiB flash).\nChoose a lower position or address.",
                  entry.nByteCount, entry.szFileName, entry.nAddress, static_cast<unsigned long long>(table),
                  static_cast<unsigned>((table + kFlashSectorSize) >> 20));
    rux::ShowMessage(text, "Error", rux::MB_OK | rux::MB_ICONERROR);
    return false;
}

void CFlash::EditBlock(int index, int position, int verMajor, int verMinor, int type, const char* comment) {
    rux::Lock lock(m_lock);
    if (!ValidIndex(index, m_blocks.size())) CEXC_RAISE(20, kUnit);
    FlashBlockInfo& info = m_blocks[index]->m_info;
    info.nPosition = position;
    info.nVerMajor = verMajor;
    info.nVerMinor = verMinor;
    info.nType = type;
    rux::CopyFixedText(info.szComment, comment);
    m_blocks[index]->m_modified = true;
    Changed();
}

void CFlash::SetReconfigure(int index, bool flag) {
    rux::Lock lock(m_lock);
    if (!ValidIndex(index, m_blocks.size())) return;
    for (auto& b : m_blocks) b->m_reconfigure = false;
    m_blocks[index]->m_reconfigure = flag;
    Changed();
}

void CFlash::SetBlockPosition(int index, int position) {
    rux::Lock lock(m_lock);
    if (!ValidIndex(index, m_blocks.size())) return;
    m_blocks[index]->m_info.nPosition = position;
    m_blocks[index]->m_modified = true;
    Changed();
}

void CFlash::SetBlockVersion(int index, int verMajor, int verMinor) {
    rux::Lock lock(m_lock);
    if (!ValidIndex(index, m_blocks.size())) return;
    m_blocks[index]->m_info.nVerMajor = verMajor;
    m_blocks[index]->m_info.nVerMinor = verMinor;
    m_blocks[index]->m_modified = true;
    Changed();
}

void CFlash::RemoveBlock(int index) {
    rux::Lock lock(m_lock);
    if (!ValidIndex(index, m_blocks.size())) CEXC_RAISE(20, kUnit);
    RemoveAt(static_cast<std::size_t>(index));
    Changed();
}

void CFlash::DeleteBlock(int n) {
    rux::Lock lock(m_lock);
    if (!ValidIndex(n, m_blocks.size())) CEXC_RAISE(20, kUnit);
    int live = 0;
    for (std::size_t i = 0; i < m_blocks.size(); ++i) {
        CBlockFpga& b = *m_blocks[i];
        if (b.m_deleted) continue;
        if (live++ < n) continue;
        b.m_deleted = true;
        b.m_modified = true;
        if (!b.m_stored) RemoveAt(i);
        break;
    }
    Changed();
}

// Commit finds each stored block's table entry by what it holds, not by its
// place in the list, so a move cannot make a commit erase the wrong block.
void CFlash::MoveBlock(int from, int to) {
    rux::Lock lock(m_lock);
    if (!ValidIndex(from, m_blocks.size()) || !ValidIndex(to, m_blocks.size())) CEXC_RAISE(20, kUnit);
    if (from == to) return;
    auto block = std::move(m_blocks[from]);
    m_blocks.erase(m_blocks.begin() + from);
    Renumber();
    m_blocks.insert(m_blocks.begin() + to, std::move(block));
    Renumber();
    Changed();
}

void CFlash::SetDefaultBitstream(const char* fileName) {
    rux::Lock lock(m_lock);
    if (!m_timData) CEXC_RAISE(8, kUnit);
    if (fileName) {
        if (m_blocks.empty()) return;
        rux::CopyFixedText(m_blocks[0]->m_info.szFileName, fileName);
        rux::CopyFixedText(m_blocks[0]->m_info.szComment, "");
        m_blocks[0]->m_modified = true;
        Changed();
        return;
    }
    std::string name = Lower(m_timData->szName);
    rux::CopyFixedText(m_timData->szName, name.c_str());
    DIR* dir = opendir(m_bitstreamPath.c_str());
    if (!dir) CEXC_RAISE(39, kUnit);
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        std::string file = Lower(entry->d_name);
        if (file == "." || file == "..") continue;
        if (file.find(name) != std::string::npos &&
            (file.find(".app") != std::string::npos || file.find(".bit") != std::string::npos)) {
            found = true;
            break;
        }
    }
    closedir(dir);
    if (!found) CEXC_RAISE(39, kUnit);
}
