/*
 * Builds the setup server's configuration from the stored board configuration in CCfg and the
 * carriers RuxDrv reports. Open reconciles the stored board count with the carriers present, reads
 * each carrier's info and connects to the server. WriteSetup first validates driver types and JTAG
 * master links, then clears the setup, registers drivers and writes one Wizard file per board. It
 * adds each chain master as a setup board with its own and its slaves' processors, then saves.
 * CheckSetup compares the server's setup with what WriteSetup would write. Each public step runs
 * inside Guarded, so setup-server failures become RUX errors with kErrSetup.
 */
#include "CfgCCS.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "Cfg.h"
#include "MessageService.h"
#include "Registry.h"
#include "RuxExc.h"
#include "SetupPaths.h"

namespace {

// Error codes for CFG_RAISE. kErrSetup is the one Guarded gives every setup-server failure.
constexpr uint32_t kErrNoHandle = 0x70001;
constexpr uint32_t kErrBoardInfo = 0x70002;
constexpr uint32_t kErrDriverTypes = 0x70003;
constexpr uint32_t kErrSetup = 0x70004;
constexpr uint32_t kErrDriver = 0x70005;
constexpr uint32_t kErrAdd = 0x70006;

constexpr const char* kNoHandle = "No handle to the config library";
constexpr const char* kCannotOpen = "Could not open CCS setup";
constexpr const char* kWizardError = "There was an error while creating the CCS configuration file";

// StoreText allocates this many bytes and passes the same value as the in/out size.
constexpr uint32_t kDriverBuffer = 64;
constexpr uint32_t kNameBuffer = 64;
constexpr uint32_t kCheckBuffer = 256;
// The carrier type value that selects the rux520 libraries in WriteWizardFiles. Any other value,
// including the 0 CarrierType gives an unopened board, selects rux510.
constexpr uint32_t kCarrierRux520 = 2;
// The Wizard files end their lines with a line feed, then a carriage return.
constexpr const char* kWizardLineEnd = "\n\r";

// Records the raising file and line along with the code and text.
#define CFG_RAISE(code, text) RaiseRuxExceptText((code), (text), __FILE__, __LINE__)

std::string Upper(std::string s) {
    // The cast to unsigned char keeps toupper and tolower defined for bytes above 127.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A setup server failure becomes "CCS setup error"; the suite's own records pass unchanged.
template <class Step>
auto Guarded(Step step) -> decltype(step()) {
    // The return type follows the step, so the same guard serves void and value steps. Only RUXExc
    // and CCException are caught; any other exception passes through unchanged.
    try {
        return step();
    } catch (const RUXExc& e) {
        RethrowCopy(e);
    } catch (const CCException&) {
        CFG_RAISE(kErrSetup, "CCS setup error");
    }
}

}  // namespace

CCfgCCS::CCfgCCS(CfgCCSCallback callback, uint32_t value) : m_callback(callback), m_value(value) {
    // The carriers are listed only while the driver is open.
    m_drvOpened = m_drv.RuxOpen() == 0;
}

// Teardown runs in reverse order. Wizard files are closed, the setup connection goes before the
// store, and the driver is closed only if the constructor opened it.
CCfgCCS::~CCfgCCS() {
    CloseWizardFiles();
    m_setup.reset();
    m_cfg.reset();
    if (m_drvOpened) m_drv.RuxClose();
}

void CCfgCCS::Open() {
    Guarded([&] {
        // A new store is made on every Open, and a failed allocation is reported as no handle.
        m_cfg.reset(new (std::nothrow) CCfg());
        if (!m_cfg) CFG_RAISE(kErrNoHandle, kNoHandle);
        const uint32_t stored = BoardCount();
        const int found = m_drv.RuxGetBoardCount();
        // A negative count from the driver counts as no carriers.
        const uint32_t present = found > 0 ? static_cast<uint32_t>(found) : 0;
        // Example: a store written for 3 boards with 2 carriers present calls ResetStore(3, 2).
        if (stored != present) ResetStore(stored, present);
        // One record per carrier present, whatever the store holds. Records start with opened
        // false and default info.
        m_boards.assign(present, BoardRecord{});
        for (uint32_t i = 0; i < present; ++i) {
            BoardRecord& b = m_boards[i];
            // A carrier that does not open keeps opened false, so CarrierType gives 0 and
            // BoardNumber gives -1 for it.
            b.opened = m_drv.RuxOpenBoard(static_cast<int>(i)) != nullptr;
            if (b.opened && m_drv.RuxGetBoardInfo(static_cast<int>(i), &b.info) != 0)
                CFG_RAISE(kErrBoardInfo, "Could not access board information");
        }
        // OpenSetup fails only on allocation. An unreachable server leaves the setup unopened, to
        // be tried again on the next request.
        if (!OpenSetup()) CFG_RAISE(kErrNoHandle, kCannotOpen);
    });
}

// The stored configuration belongs to another set of carriers; it goes, but only
// after a copy of it is kept where the user can restore it from.
void CCfgCCS::ResetStore(uint32_t stored, uint32_t present) {
    // With nothing stored there is nothing to keep, so the store is cleared and resized without a
    // message.
    if (stored > 0) {
        const std::filesystem::path registry(rux::RegistryStore::DefaultPath());
        // The backup sits beside the registry store's default path.
        const std::string backup = (registry.parent_path() / "ruxcfg-before-reset.stk").string();
        std::string text;
        try {
            m_cfg->SaveStack(backup.c_str());
            text = "The number of boards changed from " + std::to_string(stored) + " to " + std::to_string(present) +
                   ", so the stored board configuration was reset. The previous one is kept in " + backup +
                   " (restore it with: ruxcfg restore " + backup + ").";
        } catch (const CStackException& e) {
            // When the copy cannot be made the store is left untouched and its count stays at
            // stored, while m_boards is already sized to present.
            text = "The number of boards changed from " + std::to_string(stored) + " to " + std::to_string(present) +
                   ", but the stored board configuration could not be kept in " + backup + " (" + e.GetMessage() +
                   "), so it was left as it is.";
            rux::ShowMessage(text.c_str(), "RuxCfg", rux::MB_OK | rux::MB_ICONWARNING);
            return;
        }
        rux::ShowMessage(text.c_str(), "RuxCfg", rux::MB_OK | rux::MB_ICONINFORMATION);
    }
    // Reached only when nothing was stored or the copy was saved.
    m_cfg->ClearAll(true);
    m_cfg->SetBoardCount(present);
}

bool CCfgCCS::OpenSetup() {
    // An open connection is reused; a closed or absent one is replaced by a new CCSSetup.
    if (m_setup && m_setup->IsOpen()) return true;
    m_setup.reset();
    m_setup.reset(new (std::nothrow) CCSSetup(m_callback, m_value));
    if (!m_setup) return false;
    m_setup->Open();
    // True whenever the object exists, whether or not Open connected.
    return true;
}

// Both the setup object and the store must exist before any write.
void CCfgCCS::RequireSetup() {
    if (!OpenSetup()) CFG_RAISE(kErrNoHandle, kCannotOpen);
    if (!m_cfg) CFG_RAISE(kErrNoHandle, kNoHandle);
}

int CCfgCCS::InvokeSetup() {
    return Guarded([&] {
        if (!OpenSetup()) CFG_RAISE(kErrNoHandle, kCannotOpen);
        // true shows the setup, and the server's result is returned as it is.
        return static_cast<int>(m_setup->InvokeSetup(true));
    });
}

void CCfgCCS::WriteSetup() {
    Guarded([&] {
        RequireSetup();
        // Both checks run before Clear, so a rejected configuration leaves the server's setup as
        // it was.
        if (!CheckDriverTypes())
            CFG_RAISE(kErrDriverTypes, "The processors on one of the boards don't have the same driver type");
        const std::string masters = MasterCycle();
        if (!masters.empty()) CFG_RAISE(kErrAdd, masters.c_str());
        m_setup->Clear();
        // Drivers are registered first because AddBoard looks its driver up by name among the
        // registered ones. The Wizard files must be open before AddProcessors appends lines to
        // them.
        RegisterDrivers();
        WriteWizardFiles();
        const uint32_t boards = BoardCount();
        // First pass: each board with no master and a non-empty chain becomes a setup board
        // carrying its own processors.
        for (uint32_t i = 0; i < boards; ++i) {
            // A chain without processors (an FPGA-only carrier) has nothing to set up.
            if (m_cfg->GetMaster(i) != -1 || ChainProcCount(i) == 0) continue;
            const std::string name = BoardSetupName(i);
            // chainDriver was set by WriteWizardFiles from processor 0. A board past the carrier
            // records passes an empty name.
            const std::string driver = i < m_boards.size() ? m_boards[i].chainDriver : std::string();
            if (AddBoard(driver, name) != 0) CFG_RAISE(kErrAdd, "Could not add board to the setup");
            if (AddProcessors(name, i, true) != 0)
                CFG_RAISE(kErrAdd, "Could not add processor to the JTAG chain for the JTAG master");
        }
        // Second pass: each slave's processors are appended to its master's setup board in board
        // order, the order ChainPosition expects.
        for (uint32_t j = 0; j < boards; ++j) {
            const int32_t master = m_cfg->GetMaster(j);
            if (master < 0) continue;
            if (AddProcessors(BoardSetupName(static_cast<uint32_t>(master)), j, false) != 0)
                CFG_RAISE(kErrAdd, "Could not add processor to the JTAG chain for the JTAG slave");
        }
        m_setup->Save();
        // Closed only after Save. A throw earlier leaves the files open until the next
        // WriteWizardFiles or the destructor.
        CloseWizardFiles();
    });
}

// A board that is its own JTAG master, directly or through others, has no
// chain to join: the setup would leave it out without a word. Empty when none is.
std::string CCfgCCS::MasterCycle() {
    const uint32_t boards = BoardCount();
    for (uint32_t i = 0; i < boards; ++i) {
        int32_t at = m_cfg->GetMaster(i);
        // The walk is bounded by boards+1 steps, so a loop that never returns to i still ends.
        // Example with 3 boards where 0 names 1 and 1 names 0: from board 0, at is 1 at step 0 and
        // 0 at step 1, which is a cycle. A board 2 that names itself is found at step 0.
        for (uint32_t steps = 0; at >= 0 && steps <= boards; ++steps) {
            if (static_cast<uint32_t>(at) == i) {
                return steps == 0 ? "Board " + std::to_string(i) + " is its own JTAG master"
                                  : "The JTAG masters of board " + std::to_string(i) + " form a cycle";
            }
            // A master number past the stored boards ends the walk without an error.
            if (static_cast<uint32_t>(at) >= boards) break;
            at = m_cfg->GetMaster(static_cast<uint32_t>(at));
        }
    }
    return std::string();
}

bool CCfgCCS::CheckDriverTypes() {
    const uint32_t boards = BoardCount();
    // Every processor of the board must have a driver equal to driver, ignoring case. A processor
    // whose driver cannot be read fails the check.
    auto sameDriver = [&](uint32_t board, const std::string& driver) {
        const uint32_t n = ProcCount(board);
        for (uint32_t p = 0; p < n; ++p) {
            std::string d;
            if (!StoreText(&IFCfg::GetProcCcsDriver, board, p, kDriverBuffer, &d) || Lower(d) != Lower(driver))
                return false;
        }
        return true;
    };
    for (uint32_t i = 0; i < boards; ++i) {
        std::string driver;
        // A board whose first processor has no driver is skipped, together with the check of its
        // master.
        if (!StoreText(&IFCfg::GetProcCcsDriver, i, 0, kDriverBuffer, &driver)) continue;
        if (!sameDriver(i, driver)) return false;
        const int32_t master = m_cfg->GetMaster(i);
        // A slave must also match every processor of its master, since they share one chain.
        if (master >= 0 && !sameDriver(static_cast<uint32_t>(master), driver)) return false;
    }
    return true;
}

void CCfgCCS::RegisterDrivers() {
    CCBoardDeviceDrivers drivers;
    m_setup->Drivers(drivers);
    const uint32_t boards = BoardCount();
    for (uint32_t i = 0; i < boards; ++i) {
        uint32_t n = 0;
        // A board whose processor count cannot be read is skipped.
        if (m_cfg->GetProcCount(i, &n) != 0) continue;
        for (uint32_t p = 0; p < n; ++p) {
            std::string driver;
            if (!StoreText(&IFCfg::GetProcCcsDriver, i, p, kDriverBuffer, &driver))
                CFG_RAISE(kErrDriver, "No driver specified");
            const std::string path = rux::cfg::LocateDriverFile(driver);
            if (path.empty()) CFG_RAISE(kErrDriver, ("Cannot find the file\n" + driver).c_str());
            // Added once per processor, even when several processors share a driver.
            drivers.Add(path, driver);
        }
    }
}

void CCfgCCS::WriteWizardFiles() {
    if (!m_cfg) CFG_RAISE(kErrNoHandle, kNoHandle);
    const char* tiDir = std::getenv("TI_DIR");
    // An unset or empty TI_DIR gives the generic Wizard error.
    if (!tiDir || !*tiDir) CFG_RAISE(kErrDriver, kWizardError);
    const std::string folder = rux::cfg::WizardDirectory(tiDir);
    // Only boards with both a stored entry and a carrier record get a file.
    const uint32_t boards = std::min<uint32_t>(BoardCount(), static_cast<uint32_t>(m_boards.size()));
    for (uint32_t i = 0; i < boards; ++i) {
        BoardRecord& b = m_boards[i];
        // A file left open by an earlier write is closed before it is recreated.
        if (b.wizard) {
            std::fclose(b.wizard);
            b.wizard = nullptr;
        }
        std::string driver;
        // A board whose first processor has no driver gets no file and keeps its earlier
        // chainDriver and wizardPath.
        if (!StoreText(&IFCfg::GetProcCcsDriver, i, 0, kDriverBuffer, &driver)) continue;
        b.chainDriver = driver;
        b.wizardPath = folder + "/Wizard" + std::to_string(i) + ".dat";
        // O_TRUNC rewrites an existing file, O_NOFOLLOW refuses a symbolic link as the last path
        // part, and O_CLOEXEC keeps the descriptor from child processes.
        const int fd = open(b.wizardPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        // If fdopen fails the descriptor is closed here; once it succeeds, fclose owns the
        // descriptor.
        if (fd < 0 || !(b.wizard = fdopen(fd, "wb"))) {
            if (fd >= 0) close(fd);
            CFG_RAISE(kErrDriver, kWizardError);
        }
        const bool rux520 = CarrierType(i) == kCarrierRux520;
        // Example: board 1 of type 2 that no other board names as master gets rux520on20.dll. A
        // type 0 board that another board names as master gets rux510off20.dll.
        const char* library = IsChainMaster(i) ? (rux520 ? "rux520off20.dll" : "rux510off20.dll")
                                               : (rux520 ? "rux520on20.dll" : "rux510on20.dll");
        // The header is written first; AddProcessors appends one line for each processor it adds.
        std::fprintf(b.wizard, ";CFG-2.0%s[POD_DRVR] '%s'%s", kWizardLineEnd, library, kWizardLineEnd);
        if (std::ferror(b.wizard)) CFG_RAISE(kErrDriver, kWizardError);
    }
}

int CCfgCCS::AddBoard(const std::string& driverName, const std::string& boardName) {
    CCBoardDeviceDrivers drivers;
    m_setup->Drivers(drivers);
    const int32_t n = drivers.Count();
    for (int32_t k = 0; k < n; ++k) {
        CCBoardDeviceDriver driver;
        drivers.Item(k, driver);
        // Driver names match ignoring case. The first match is used, and a return of 1 means no
        // registered driver has the name.
        if (Lower(driver.Name()) != Lower(driverName)) continue;
        CCBoards boards;
        m_setup->Boards(boards);
        boards.Add(driver, boardName);
        return 0;
    }
    return 1;
}

bool CCfgCCS::FindBoardDriver(CCBoard& board, CCBoardDeviceDriver& driver) {
    const std::string file = board.DriverFile();
    CCBoardDeviceDrivers drivers;
    m_setup->Drivers(drivers);
    const int32_t n = drivers.Count();
    for (int32_t k = 0; k < n; ++k) {
        CCBoardDeviceDriver candidate;
        drivers.Item(k, candidate);
        // Files must match exactly. With no match, driver stays empty, and its first call in
        // AddProcessors throws CCException, which Guarded reports as a setup error.
        if (candidate.File() == file) {
            driver = candidate;
            return true;
        }
    }
    return false;
}

int CCfgCCS::AddProcessors(const std::string& setupName, uint32_t board, bool master) {
    RequireSetup();
    CCBoards boards;
    m_setup->Boards(boards);
    const int32_t count = boards.Count();
    for (int32_t s = 0; s < count; ++s) {
        CCBoard setupBoard;
        boards.Item(s, setupBoard);
        // Every setup board with this name is filled, not only the first.
        if (setupBoard.Name() != setupName) continue;
        CCProcessors processors;
        setupBoard.Processors(processors);
        const int32_t m = processors.Count();
        const uint32_t n = ProcCount(board);
        for (uint32_t j = 0; j < n; ++j) {
            // Positions continue after the processors already on the board. Example: a master with
            // 2 processors fills positions 0 and 1, and its slave's 3 processors then get 2, 3 and
            // 4. A stored processor that is left out still takes its position.
            const int32_t position = static_cast<int32_t>(j) + m;
            std::string name, internal, type;
            if (!StoreText(&IFCfg::GetProcName, board, j, kNameBuffer, &name)) name = "CPU_" + std::to_string(position);
            // A processor without an internal name or a type has nothing to match: it is left out.
            if (!StoreText(&IFCfg::GetProcCcsInternal, board, j, kNameBuffer, &internal) ||
                !StoreText(&IFCfg::GetProcCcsType, board, j, kNameBuffer, &type))
                continue;
            // Types match ignoring case against the driver's processor types. The first match is
            // added and the rest are not examined.
            type = Upper(type);
            CCBoardDeviceDriver driver;
            FindBoardDriver(setupBoard, driver);
            CCProcessorTypes types;
            driver.ProcessorTypes(types);
            const int32_t typeCount = types.Count();
            for (int32_t t = 0; t < typeCount; ++t) {
                CCProcessorType candidate;
                types.Item(t, candidate);
                if (Upper(candidate.Name()) != type) continue;
                // The Wizard line is written only when the carrier record has an open file, and
                // before the processor is added.
                if (board < m_boards.size() && m_boards[board].wizard)
                    std::fprintf(m_boards[board].wizard, "\"cpu_%d\"   %s%s", position, internal.c_str(), kWizardLineEnd);
                processors.Add(candidate, name);
                break;
            }
        }
        // Only a master's board gets the board number and its Wizard file as configuration; the
        // slave pass leaves them as the master set them.
        if (master) {
            setupBoard.SetNumber(BoardNumber(board));
            setupBoard.SetConfigFile(true, board < m_boards.size() ? m_boards[board].wizardPath : std::string());
        }
    }
    // Always 0; failures arrive as exceptions.
    return 0;
}

std::string CCfgCCS::BoardSetupName(uint32_t board) {
    char name[kNameBuffer];
    uint32_t size = sizeof name;
    // size carries the capacity in. When the call fails the board is named Board_<index>.
    if (m_cfg->GetBoardName(board, name, &size) == 0) return name;
    return "Board_" + std::to_string(board);
}

bool CCfgCCS::IsChainMaster(uint32_t board) {
    const uint32_t boards = BoardCount();
    for (uint32_t j = 0; j < boards; ++j)
        if (j != board && m_cfg->GetMaster(j) == static_cast<int32_t>(board)) return true;
    return false;
}

uint32_t CCfgCCS::ChainProcCount(uint32_t board) {
    uint32_t total = ProcCount(board);
    const uint32_t boards = BoardCount();
    for (uint32_t j = 0; j < boards; ++j)
        if (j != board && m_cfg->GetMaster(j) == static_cast<int32_t>(board)) total += ProcCount(j);
    return total;
}

// Chain position k: the master's processors, then each slave's in board order. A
// processor without a stored name carries the name the writer gave it.
bool CCfgCCS::ChainPosition(uint32_t master, uint32_t k, std::string* name, std::string* type) {
    uint32_t board = master, index = k;
    const uint32_t own = ProcCount(master);
    // Example with that chain: k = 4 passes board 0's 2, leaving index 2. Board 1 has 1, leaving
    // 1, and board 2 has 3, so position 4 is board 2's processor 1.
    if (k >= own) {
        index = k - own;
        const uint32_t boards = BoardCount();
        bool found = false;
        for (uint32_t j = 0; j < boards && !found; ++j) {
            if (j == master || m_cfg->GetMaster(j) != static_cast<int32_t>(master)) continue;
            const uint32_t n = ProcCount(j);
            if (index < n) {
                board = j;
                found = true;
            } else {
                index -= n;
            }
        }
        // k lies past the whole chain.
        if (!found) return false;
    }
    // The CPU_k fallback matches the CPU_position name AddProcessors gives when the positions
    // agree.
    if (!StoreText(&IFCfg::GetProcName, board, index, kCheckBuffer, name)) *name = "CPU_" + std::to_string(k);
    // A processor without a type cannot be checked, so the result is false.
    return StoreText(&IFCfg::GetProcCcsType, board, index, kCheckBuffer, type);
}

bool CCfgCCS::CheckSetup() {
    return Guarded([&] {
        if (!OpenSetup()) CFG_RAISE(kErrNoHandle, kCannotOpen);
        if (!m_cfg) CFG_RAISE(kErrNoHandle, kNoHandle);
        CCBoards boards;
        m_setup->Boards(boards);
        const int32_t n = boards.Count();
        int32_t matched = 0;
        const uint32_t stored = BoardCount();
        // Such a board is in no setup the writer makes.
        if (!MasterCycle().empty()) return false;
        for (uint32_t i = 0; i < stored; ++i) {
            // These are the same boards as WriteSetup's first pass, visited in the same order.
            if (m_cfg->GetMaster(i) != -1 || ChainProcCount(i) == 0) continue;
            // There are more chain masters than setup boards, so the setup lacks one.
            if (matched >= n) return false;
            CCBoard setupBoard;
            bool found = false;
            for (int32_t s = 0; s < n && !found; ++s) {
                boards.Item(s, setupBoard);
                // The setup board is found by number, not by name. When none matches, setupBoard
                // holds the last one tried and the check fails below.
                found = setupBoard.Number() == BoardNumber(i);
            }
            if (!found) return false;
            CCProcessors processors;
            setupBoard.Processors(processors);
            const int32_t count = processors.Count();
            // The processor count must equal that of the whole chain.
            if (count != static_cast<int32_t>(ChainProcCount(i))) return false;
            for (int32_t k = 0; k < count; ++k) {
                std::string name, type;
                if (!ChainPosition(i, static_cast<uint32_t>(k), &name, &type)) return false;
                bool named = false;
                // Each chain position must appear under its name somewhere on the board, and a
                // name found with another type fails at once.
                for (int32_t q = 0; q < count && !named; ++q) {
                    CCProcessor processor;
                    processors.Item(q, processor);
                    if (Upper(processor.Name()) != Upper(name)) continue;
                    if (Upper(processor.Type()) != Upper(type)) return false;
                    named = true;
                }
                if (!named) return false;
            }
            std::string driver;
            if (!StoreText(&IFCfg::GetProcCcsDriver, i, 0, kCheckBuffer, &driver)) return false;
            // The board's driver file must contain the name of processor 0's driver, ignoring
            // case.
            if (Lower(setupBoard.DriverFile()).find(Lower(driver)) == std::string::npos) return false;
            ++matched;
        }
        // Every setup board must have been matched, so the setup holds no extra boards.
        return matched == n;
    });
}

void CCfgCCS::CloseWizardFiles() {
    for (BoardRecord& b : m_boards)
        if (b.wizard) {
            std::fclose(b.wizard);
            b.wizard = nullptr;
        }
}

uint32_t CCfgCCS::BoardCount() {
    // n starts at 0, and the call's status is not read.
    uint32_t n = 0;
    m_cfg->GetBoardCount(&n);
    return n;
}

uint32_t CCfgCCS::ProcCount(uint32_t board) {
    uint32_t n = 0;
    // A count that cannot be read is 0.
    return m_cfg->GetProcCount(board, &n) == 0 ? n : 0;
}

bool CCfgCCS::StoreText(int32_t (IFCfg::*get)(uint32_t, uint32_t, char*, uint32_t*), uint32_t board, uint32_t proc,
                        uint32_t size, std::string* text) {
    std::vector<char> buffer(size);
    uint32_t inOut = size;
    // inOut carries the capacity in, and a nonzero status means no text.
    if ((m_cfg.get()->*get)(board, proc, buffer.data(), &inOut) != 0) return false;
    *text = buffer.data();
    return true;
}

uint32_t CCfgCCS::CarrierType(uint32_t board) const {
    // Unlisted or unopened boards have type 0.
    return board < m_boards.size() && m_boards[board].opened ? m_boards[board].info.nType : 0;
}

// A board that could not be opened has no number: -1, which is never sent.
int32_t CCfgCCS::BoardNumber(uint32_t board) const {
    return board < m_boards.size() && m_boards[board].opened ? static_cast<int32_t>(m_boards[board].info.nBoardNumber) : -1;
}
