/*
 * Keeps the board configuration in the registry: a board count and board types under Boards, and
 * per board a key BoardN holding its name, master, module names (TIMn with TimCount) and
 * per-processor values (PROCn and three PROCCCS values with ProcCount). Every per-board call first
 * checks the index against the stored board count, so SetBoardCount must come before a board can
 * be filled. Counts are the only bound: clearing lowers them but leaves old values stored, which
 * AddTim relies on. SaveStack flattens all of this into a stack file in a fixed order, which
 * LoadStack decodes and applies in one registry transaction.
 */
#include "Cfg.h"

#include <cstring>
#include <string>
#include <vector>

#include "RegEdit.h"
#include "Registry.h"
#include "Stack.h"

using rux::cfg::kCfgRoot;

namespace {

// Stored as Master by a full clear; read back through GetMaster's int32_t it becomes -1, the same
// value a failed read returns.
constexpr uint32_t kNoMaster = 0xFFFFFFFF;
// Buffer size SaveStack lends each getter, so a value needing more than 1024 bytes with its NUL
// goes into the stack file as an empty text.
constexpr uint32_t kStackTextSize = 1024;

constexpr const char* kBoards = "Boards";
constexpr const char* kCount = "Count";
constexpr const char* kBoardName = "BoardName";
constexpr const char* kMaster = "Master";
constexpr const char* kTimCount = "TimCount";
constexpr const char* kProcCount = "ProcCount";
constexpr const char* kTim = "TIM";
constexpr const char* kProc = "PROC";
constexpr const char* kProcDriver = "PROCCCSDRIVER";
constexpr const char* kProcInternal = "PROCCCSINTERNAL";
constexpr const char* kProcType = "PROCCCSTYPE";

std::string BoardKey(uint32_t board) { return "Board" + std::to_string(board); }
// Value names are the prefix followed by the decimal index: Indexed(kProc, 2) is PROC2 and
// Indexed(kTim, 0) is TIM0.
std::string Indexed(const char* name, uint32_t index) { return name + std::to_string(index); }

// A missing value, or one that cannot be read as a DWORD, counts as zero; every count and the
// board type are read through this.
uint32_t ReadCount(CRegEdit& key, const char* name) {
    uint32_t value = 0;
    return key.ReadDword(name, &value) == 0 ? value : 0;
}

// A value of another type, or one that holds a NUL, reads as far as a C caller would see it.
std::string ReadText(CRegEdit& key, const std::string& name) {
    std::string text;
    // A value that cannot be read yields an empty text, which GiveText then reports as a failure.
    if (key.ReadString(name.c_str(), &text) != 0) return std::string();
    return std::string(text.c_str());
}

// Board name and processor values: an empty text is a failure that leaves the size alone.
int32_t GiveText(const std::string& text, char* buffer, uint32_t* size) {
    if (text.empty() || size == nullptr) return 1;
    // need counts the terminating NUL: "Board0" needs 7.
    const uint32_t need = static_cast<uint32_t>(text.size() + 1);
    const uint32_t have = *size;
    *size = need;
    // *size already holds the needed length here, so a caller passing 4 for "Board0" gets 1 back
    // with *size set to 7 and can retry with a big enough buffer.
    if (buffer == nullptr || have < need) return 1;
    std::memcpy(buffer, text.c_str(), need);
    return 0;
}

// Any getter failure, including an empty value or a too-small buffer, becomes an empty text in the
// stack file.
std::string TextOrEmpty(int32_t result, const char* buffer) { return result == 0 ? std::string(buffer) : std::string(); }

// One board as a stack file holds it.
struct StackBoard {
    std::string name;
    uint32_t master = kNoMaster;
    std::vector<std::string> modules;
    struct Processor {
        std::string name, driver, internal, type;
    };
    // Four texts per processor in the order the file holds them: name, driver, internal, type.
    std::vector<Processor> processors;
};

// Every item is taken before anything is written, so a file that ends early
// fails with nothing changed.
std::vector<StackBoard> DecodeBoards(CStack& stack) {
    std::vector<StackBoard> boards;
    // Nothing is reserved from the count: a damaged count runs out of items and Pop throws at the
    // first missing one.
    const uint32_t count = stack.PopNumber();
    for (uint32_t b = 0; b < count; ++b) {
        StackBoard board;
        board.name = stack.PopText();
        board.master = stack.PopNumber();
        // Counts are popped straight into the loop variables, so the order of pops here must match
        // the order of pushes in SaveStack exactly.
        for (uint32_t t = stack.PopNumber(); t > 0; --t) board.modules.push_back(stack.PopText());
        for (uint32_t p = stack.PopNumber(); p > 0; --p) {
            StackBoard::Processor proc;
            proc.name = stack.PopText();
            proc.driver = stack.PopText();
            proc.internal = stack.PopText();
            proc.type = stack.PopText();
            board.processors.push_back(std::move(proc));
        }
        boards.push_back(std::move(board));
    }
    return boards;
}

// Reads a DWORD from the transaction's copy the way ReadCount reads a live key: absent, of another
// type or not 4 bytes gives 0; bytes are little-endian, so 03 00 00 00 is 3.
uint32_t DataCount(const rux::RegistryData& data, const std::string& key, const char* name) {
    const rux::RegValue* v = data.FindValue(key, name);
    if (!v || v->type != rux::REG_DWORD || v->data.size() != 4) return 0;
    return v->data[0] | (v->data[1] << 8) | (v->data[2] << 16) | (uint32_t(v->data[3]) << 24);
}

// The registry after restoring: what clearing each board in full and then
// entering it again leaves behind. Boards beyond the file's count keep their
// keys, module names beyond a board's count stay, as they would have.
void ApplyBoards(rux::RegistryData& data, const std::vector<StackBoard>& boards) {
    const std::string root = kCfgRoot;
    // The count goes in first, as it would through SetBoardCount; boards at or above it keep their
    // keys but are no longer counted.
    data.SetValue(root + "\\" + kBoards, rux::RegValue::Dword(kCount, static_cast<uint32_t>(boards.size())));
    for (uint32_t b = 0; b < boards.size(); ++b) {
        const StackBoard& board = boards[b];
        const std::string key = root + "\\" + BoardKey(b);
        // The key may not exist yet when the file holds more boards than the registry did.
        data.CreateKey(key);
        // Blanks the names of the processors the board had before, as a full ClearBoard does;
        // their driver, internal and type values stay as they were.
        for (uint32_t p = DataCount(data, key, kProcCount); p > 0; --p)
            data.SetValue(key, rux::RegValue::String(Indexed(kProc, p - 1), ""));
        // Name and master from the file replace the blank name and kNoMaster a full clear would
        // have written.
        data.SetValue(key, rux::RegValue::String(kBoardName, board.name));
        data.SetValue(key, rux::RegValue::Dword(kMaster, board.master));
        // Only TIM0 to TIMn-1 are written: a board that had five modules and gets two keeps TIM2
        // to TIM4 behind a TimCount of 2.
        for (uint32_t t = 0; t < board.modules.size(); ++t)
            data.SetValue(key, rux::RegValue::String(Indexed(kTim, t), board.modules[t]));
        data.SetValue(key, rux::RegValue::Dword(kTimCount, static_cast<uint32_t>(board.modules.size())));
        data.SetValue(key, rux::RegValue::Dword(kProcCount, static_cast<uint32_t>(board.processors.size())));
        for (uint32_t p = 0; p < board.processors.size(); ++p) {
            const auto& proc = board.processors[p];
            data.SetValue(key, rux::RegValue::String(Indexed(kProc, p), proc.name));
            data.SetValue(key, rux::RegValue::String(Indexed(kProcDriver, p), proc.driver));
            data.SetValue(key, rux::RegValue::String(Indexed(kProcInternal, p), proc.internal));
            data.SetValue(key, rux::RegValue::String(Indexed(kProcType, p), proc.type));
        }
    }
}

}  // namespace

bool CCfg::IsBoard(uint32_t board) {
    uint32_t count = 0;
    GetBoardCount(&count);
    return board < count;
}

int32_t CCfg::SetBoardCount(uint32_t count) {
    CRegEdit key(kCfgRoot, kBoards);
    // Only the count changes; keys of boards at or above a lowered count stay and come back into
    // view if the count is raised again.
    key.WriteDword(kCount, count);
    return 0;
}

int32_t CCfg::GetBoardCount(uint32_t* count) {
    CRegEdit key(kCfgRoot, kBoards);
    const uint32_t value = ReadCount(key, kCount);
    if (count) *count = value;
    return 0;
}

int32_t CCfg::ClearBoard(uint32_t board, bool full) {
    if (!IsBoard(board)) return 1;
    CRegEdit key(kCfgRoot, BoardKey(board).c_str());
    // Processor names are blanked before ProcCount drops to 0, since SetProcName refuses indexes
    // at or above it.
    if (full) {
        uint32_t processors = 0;
        GetProcCount(board, &processors);
        for (uint32_t p = 0; p < processors; ++p) SetProcName(board, p, "");
        key.WriteString(kBoardName, "");
        key.WriteDword(kMaster, kNoMaster);
    }
    // Both kinds of clear zero the counts but leave TIMn and the PROCCCS values stored, so AddTim
    // can find the same module again at its site.
    key.WriteDword(kTimCount, 0);
    key.WriteDword(kProcCount, 0);
    return 0;
}

int32_t CCfg::SetBoardType(uint32_t board, int32_t type) {
    if (!IsBoard(board)) return 1;
    CRegEdit key(kCfgRoot, kBoards);
    // Types live under the Boards key as Type0, Type1 and so on, not in the board's own key, so
    // ClearBoard leaves them.
    key.WriteDword(Indexed("Type", board).c_str(), static_cast<uint32_t>(type));
    return 0;
}

int32_t CCfg::GetBoardType(uint32_t board, int32_t* type) {
    if (!IsBoard(board)) return 1;
    CRegEdit key(kCfgRoot, kBoards);
    // A board whose type was never set reads as 0.
    const uint32_t value = ReadCount(key, Indexed("Type", board).c_str());
    if (type) *type = static_cast<int32_t>(value);
    return 0;
}

int32_t CCfg::SetBoardName(uint32_t board, const char* name) {
    if (!IsBoard(board)) return 1;
    CRegEdit key(kCfgRoot, BoardKey(board).c_str());
    // A null name is stored as an empty one, which GetBoardName then reports as a failure.
    key.WriteString(kBoardName, name ? name : "");
    return 0;
}

int32_t CCfg::GetBoardName(uint32_t board, char* buffer, uint32_t* size) {
    if (!IsBoard(board)) return 1;
    CRegEdit key(kCfgRoot, BoardKey(board).c_str());
    return GiveText(ReadText(key, kBoardName), buffer, size);
}

int32_t CCfg::AddTim(uint32_t board, const char* moduleName, uint32_t processorCount) {
    if (!IsBoard(board)) return 1;
    const std::string name = moduleName ? moduleName : "";
    CRegEdit key(kCfgRoot, BoardKey(board).c_str());
    // Modules are appended: the new one takes the site after the last counted one.
    const uint32_t site = ReadCount(key, kTimCount);
    const std::string siteValue = Indexed(kTim, site);
    // The same module back at the same site keeps the processor names stored for it.
    std::string stored;
    // blank is true when no TIM value is at the site or it names another module; TIM values left
    // by a clear are what make a match possible.
    const bool blank = key.ReadString(siteValue.c_str(), &stored) != 0 || stored != name;
    key.WriteString(siteValue.c_str(), name.c_str());
    key.WriteDword(kTimCount, site + 1);
    // Each processor extends ProcCount by one, reading it anew each time. Example: TimCount 1 and
    // ProcCount 2, adding "X" with 2 processors writes TIM1, sets TimCount 2, and gives PROC2 and
    // PROC3 with ProcCount 4; they are blanked only when blank is set.
    for (uint32_t i = 0; i < processorCount; ++i) {
        const uint32_t p = ReadCount(key, kProcCount);
        if (blank) key.WriteString(Indexed(kProc, p).c_str(), "");
        key.WriteDword(kProcCount, p + 1);
    }
    return 0;
}

int32_t CCfg::GetTimCount(uint32_t board, uint32_t* count) {
    if (!IsBoard(board)) return 1;
    CRegEdit key(kCfgRoot, BoardKey(board).c_str());
    const uint32_t value = ReadCount(key, kTimCount);
    if (count) *count = value;
    return 0;
}

int32_t CCfg::GetProcCount(uint32_t board, uint32_t* count) {
    if (!IsBoard(board)) return 1;
    CRegEdit key(kCfgRoot, BoardKey(board).c_str());
    const uint32_t value = ReadCount(key, kProcCount);
    if (count) *count = value;
    return 0;
}

int32_t CCfg::SetProcValue(uint32_t board, uint32_t processor, const char* value, const char* text) {
    if (!IsBoard(board)) return 1;
    CRegEdit key(kCfgRoot, BoardKey(board).c_str());
    // Return 1 means no such board, 2 no such processor on it.
    if (processor >= ReadCount(key, kProcCount)) return 2;
    key.WriteString(Indexed(value, processor).c_str(), text ? text : "");
    return 0;
}

int32_t CCfg::GetProcValue(uint32_t board, uint32_t processor, const char* value, char* buffer, uint32_t* size) {
    if (!IsBoard(board)) return 1;
    CRegEdit key(kCfgRoot, BoardKey(board).c_str());
    if (processor >= ReadCount(key, kProcCount)) return 2;
    // An empty or absent value fails with the size untouched, as GiveText does for board names.
    return GiveText(ReadText(key, Indexed(value, processor)), buffer, size);
}

int32_t CCfg::SetProcCcsDriver(uint32_t b, uint32_t p, const char* t) { return SetProcValue(b, p, kProcDriver, t); }
int32_t CCfg::GetProcCcsDriver(uint32_t b, uint32_t p, char* buf, uint32_t* size) {
    return GetProcValue(b, p, kProcDriver, buf, size);
}
int32_t CCfg::SetProcCcsInternal(uint32_t b, uint32_t p, const char* t) { return SetProcValue(b, p, kProcInternal, t); }
int32_t CCfg::GetProcCcsInternal(uint32_t b, uint32_t p, char* buf, uint32_t* size) {
    return GetProcValue(b, p, kProcInternal, buf, size);
}
int32_t CCfg::SetProcCcsType(uint32_t b, uint32_t p, const char* t) { return SetProcValue(b, p, kProcType, t); }
int32_t CCfg::GetProcCcsType(uint32_t b, uint32_t p, char* buf, uint32_t* size) {
    return GetProcValue(b, p, kProcType, buf, size);
}
int32_t CCfg::SetProcName(uint32_t b, uint32_t p, const char* t) { return SetProcValue(b, p, kProc, t); }
int32_t CCfg::GetProcName(uint32_t b, uint32_t p, char* buf, uint32_t* size) { return GetProcValue(b, p, kProc, buf, size); }

int32_t CCfg::GetTimName(uint32_t board, uint32_t module, char* buffer, uint32_t* size) {
    if (!IsBoard(board)) return 1;
    CRegEdit key(kCfgRoot, BoardKey(board).c_str());
    // Unlike the processor getters, an index past the module count returns 1, not 2.
    if (module >= ReadCount(key, kTimCount)) return 1;
    const std::string text = ReadText(key, Indexed(kTim, module));
    if (size == nullptr) return 1;
    // A module without a name is an empty name, not a failure.
    const uint32_t need = static_cast<uint32_t>(text.size() + 1);
    const uint32_t have = *size;
    *size = need;
    if (buffer == nullptr || have < need) return 1;
    std::memcpy(buffer, text.c_str(), need);
    return 0;
}

// Only a full clear also sets the board count to 0; a partial one keeps every board addressable
// with empty module and processor lists.
int32_t CCfg::ClearAll(bool full) {
    uint32_t count = 0;
    GetBoardCount(&count);
    for (uint32_t b = 0; b < count; ++b) ClearBoard(b, full);
    if (full) SetBoardCount(0);
    return 0;
}

int32_t CCfg::SetMaster(uint32_t board, int32_t master) {
    if (!IsBoard(board)) return 1;
    CRegEdit key(kCfgRoot, BoardKey(board).c_str());
    // Stored as the raw bits, so -1 is written as 0xFFFFFFFF, the same as kNoMaster.
    key.WriteDword(kMaster, static_cast<uint32_t>(master));
    return 0;
}

int32_t CCfg::GetMaster(uint32_t board) {
    if (!IsBoard(board)) return -1;
    CRegEdit key(kCfgRoot, BoardKey(board).c_str());
    uint32_t value = kNoMaster;
    // A missing Master value and a stored kNoMaster both return -1.
    if (key.ReadDword(kMaster, &value) != 0) return -1;
    return static_cast<int32_t>(value);
}

int32_t CCfg::SaveStack(const char* path) {
    CStack stack;
    uint32_t boards = 0;
    GetBoardCount(&boards);
    // Pushed in the order DecodeBoards pops: board count, then per board its name, master, module
    // count and names, processor count and four texts per processor.
    stack.PushNumber(boards);
    std::vector<char> text(kStackTextSize);
    // Each getter gets a fresh size of kStackTextSize and writes into the one shared buffer; the
    // text is copied out before the next call.
    auto getText = [&](auto get) {
        uint32_t size = kStackTextSize;
        return TextOrEmpty(get(text.data(), &size), text.data());
    };
    for (uint32_t b = 0; b < boards; ++b) {
        stack.PushText(getText([&](char* buf, uint32_t* size) { return GetBoardName(b, buf, size); }));
        // A -1 from GetMaster is pushed as 0xFFFFFFFF, so a board without a master is restored
        // with kNoMaster.
        stack.PushNumber(static_cast<uint32_t>(GetMaster(b)));
        uint32_t modules = 0;
        GetTimCount(b, &modules);
        stack.PushNumber(modules);
        for (uint32_t t = 0; t < modules; ++t)
            stack.PushText(getText([&](char* buf, uint32_t* size) { return GetTimName(b, t, buf, size); }));
        uint32_t processors = 0;
        GetProcCount(b, &processors);
        stack.PushNumber(processors);
        for (uint32_t p = 0; p < processors; ++p) {
            stack.PushText(getText([&](char* buf, uint32_t* size) { return GetProcName(b, p, buf, size); }));
            stack.PushText(getText([&](char* buf, uint32_t* size) { return GetProcCcsDriver(b, p, buf, size); }));
            stack.PushText(getText([&](char* buf, uint32_t* size) { return GetProcCcsInternal(b, p, buf, size); }));
            stack.PushText(getText([&](char* buf, uint32_t* size) { return GetProcCcsType(b, p, buf, size); }));
        }
    }
    // A null path is passed on as an empty one; WriteFile throws when no file is created.
    stack.WriteFile(path ? path : "", rux::cfg::kStackVersion);
    return 0;
}

int32_t CCfg::LoadStack(const char* path) {
    CStack stack;
    // Throws before any registry change when the file is missing, of another version or fails its
    // check value.
    stack.ReadFile(path ? path : "", rux::cfg::kStackVersion);
    const std::vector<StackBoard> boards = DecodeBoards(stack);
    // One registry transaction: a reader sees the old system or the restored one,
    // and a registry that cannot be written is a failure, not a silent success.
    rux::RegistryStore registry;
    if (!registry.Update([&](rux::RegistryData& data) {
            ApplyBoards(data, boards);
            return true;
        }))
        throw CStackException("Registry could not be written: " + registry.LastError());
    return 0;
}
