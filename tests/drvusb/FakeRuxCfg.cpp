// A configuration store with one board, for board objects before the real
// library is at hand: RUX_FAKE_CFG_BOARD="board name|module type" describes it;
// unset, the store is empty.
#include <cstdlib>
#include <cstring>
#include <string>

#include "IFCfg.h"
#include "IFCfgCCS.h"

namespace {

// Copies text and its terminating NUL into buffer and sets *size to the bytes written. When buffer
// is null or too small, it returns 1 and sets *size to the length needed, so a caller can ask for
// the size first and then call again. For example, "RUX400" needs 7; with *size 5 nothing is
// copied and *size becomes 7. A null size returns 1 and changes nothing.
int32_t CopyOut(const std::string& text, char* buffer, uint32_t* size) {
    if (!size) return 1;
    const uint32_t needed = static_cast<uint32_t>(text.size() + 1);
    if (!buffer || *size < needed) {
        *size = needed;
        return 1;
    }
    std::memcpy(buffer, text.c_str(), needed);
    *size = needed;
    return 0;
}

class OneBoardStore final : public IFCfg {
public:
    // The text before the first '|' is the board name and the text after it is the module type.
    // With no bar, the whole text is the name and the module stays empty. When the variable is
    // unset, m_boards stays 0, so every per-board getter returns 1.
    OneBoardStore() {
        const char* env = std::getenv("RUX_FAKE_CFG_BOARD");
        if (!env) return;
        std::string text = env;
        const size_t bar = text.find('|');
        m_name = text.substr(0, bar);
        m_module = bar == std::string::npos ? "" : text.substr(bar + 1);
        m_boards = 1;
    }
    // The store cannot be changed: each setter here and below returns 1. ClearAll is the exception
    // and returns 0.
    int32_t SetBoardCount(uint32_t) override { return 1; }
    int32_t GetBoardCount(uint32_t* count) override {
        *count = m_boards;
        return 0;
    }
    int32_t ClearBoard(uint32_t, bool) override { return 1; }
    int32_t SetBoardType(uint32_t, int32_t) override { return 1; }
    int32_t GetBoardType(uint32_t, int32_t*) override { return 1; }
    int32_t SetBoardName(uint32_t, const char*) override { return 1; }
    int32_t GetBoardName(uint32_t board, char* buffer, uint32_t* size) override {
        return board < m_boards ? CopyOut(m_name, buffer, size) : 1;
    }
    int32_t AddTim(uint32_t, const char*, uint32_t) override { return 1; }
    // The module count is 1 only when a module type followed the bar; an empty type gives 0
    // modules.
    int32_t GetTimCount(uint32_t board, uint32_t* count) override {
        if (board >= m_boards) return 1;
        *count = m_module.empty() ? 0 : 1;
        return 0;
    }
    int32_t GetProcCount(uint32_t, uint32_t*) override { return 1; }
    int32_t SetProcCcsDriver(uint32_t, uint32_t, const char*) override { return 1; }
    int32_t GetProcCcsDriver(uint32_t, uint32_t, char*, uint32_t*) override { return 1; }
    int32_t SetProcCcsInternal(uint32_t, uint32_t, const char*) override { return 1; }
    int32_t GetProcCcsInternal(uint32_t, uint32_t, char*, uint32_t*) override { return 1; }
    int32_t SetProcCcsType(uint32_t, uint32_t, const char*) override { return 1; }
    int32_t GetProcCcsType(uint32_t, uint32_t, char*, uint32_t*) override { return 1; }
    int32_t SetProcName(uint32_t, uint32_t, const char*) override { return 1; }
    int32_t GetProcName(uint32_t, uint32_t, char*, uint32_t*) override { return 1; }
    int32_t GetTimName(uint32_t board, uint32_t module, char* buffer, uint32_t* size) override {
        // Only module 0 exists, and only when a module type was given. Any other board or module
        // index gets 1.
        return board < m_boards && module == 0 && !m_module.empty() ? CopyOut(m_module, buffer, size) : 1;
    }
    int32_t ClearAll(bool) override { return 0; }
    int32_t SetMaster(uint32_t, int32_t) override { return 1; }
    // Reports 0 for any board index, including one with no board behind it.
    int32_t GetMaster(uint32_t) override { return 0; }
    int32_t SaveStack(const char*) override { return 1; }
    int32_t LoadStack(const char*) override { return 1; }

private:
    uint32_t m_boards = 0;
    std::string m_name;
    std::string m_module;
};

}  // namespace

// Each open allocates a new store, which reads RUX_FAKE_CFG_BOARD again at that moment. The
// pointer must be handed back to RuxCfgClose, which deletes it.
RUX_EXTERN_C IFCfg* RuxCfgOpen() { return new OneBoardStore(); }
RUX_EXTERN_C void RuxCfgClose(IFCfg* cfg) { delete cfg; }
// There is no CCS interface: opening one always yields null, and closing does nothing.
RUX_EXTERN_C IFCfgCCS* RuxCfgCCSOpen(CfgCCSCallback, uint32_t) { return nullptr; }
RUX_EXTERN_C void RuxCfgCCSClose(IFCfgCCS*) {}
