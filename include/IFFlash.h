// The flash of the module on one carrier: an editable copy of its table of contents
// and the long operations (read, module selection, commit, erase) run by a worker
// thread that reports through one callback.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FlashExc.h"
#include "FlashTable.h"

// One block as the manager hands it to the program. Same meanings as the flash
// table entry, without its magic and checksum.
struct FlashBlockInfo {
    int32_t nType;          // 0 = bitstream, other = data
    int32_t nAddrMode;      // 0 basic, 1 optimized, 2 user
    uint32_t nAddress;
    uint32_t nByteCount;
    uint32_t nLastOffset;   // size in flash minus one
    int32_t nPosition;      // -1 = none
    uint32_t nFlags;        // kFlashBlockDamaged, or 0
    int32_t nVerMajor;
    int32_t nVerMinor;
    char szComment[1024];
    char szFileName[260];
    FlashDate stDate;
};
static_assert(sizeof(FlashBlockInfo) == 1336);
static_assert(offsetof(FlashBlockInfo, nFlags) == 24);
// nFlags: the table lists the block, but its data in the flash fails its checksum
// (a cut left it half erased or half written). Deleting it is safe.
constexpr uint32_t kFlashBlockDamaged = 1;
static_assert(offsetof(FlashBlockInfo, szComment) == 36);
static_assert(offsetof(FlashBlockInfo, szFileName) == 1060);
static_assert(offsetof(FlashBlockInfo, stDate) == 1320);

// Callback kinds.
constexpr int kFlashCbFinished = 0;  // a = 0 done, 1 cancelled by the user, 2 failed (GetLastError)
constexpr int kFlashCbProgress = 1;  // a = percentage, b = total
constexpr int kFlashCbMessage = 2;   // a = message code, b = argument
constexpr int kFlashCbQuestion = 3;  // a = question code, b = argument; the result is the answer
constexpr int kFlashCbChanged = 4;   // the block list or a block changed

// Status message codes (kind 2).
constexpr int kFlashMsgText = 0;        // b = const char* text
constexpr int kFlashMsgModuleType = 1;  // b = module type number
constexpr int kFlashMsgNoTable = 2;
constexpr int kFlashMsgCommitted = 3;
constexpr int kFlashMsgNoHeader = 5;
// The operation showed b error boxes and did not do all it was asked; it ends
// with result 2. Sent before the operation's last text and its completion.
constexpr int kFlashMsgFailed = 6;

// Question codes (kind 3).
constexpr int kFlashAskModuleType = 1;  // b = type in the flash; non-zero answer stops the selection
constexpr int kFlashAskPositionUsed = 4;  // b = position; answer ignored
constexpr int kFlashAskOverwrite = 5;   // b = block index; 0 = no
// The flash holds no sound table, but the table kept on the host before the last
// table write holds b blocks that are all still intact in the flash: non-zero
// writes it back, 0 leaves the flash as it is.
constexpr int kFlashAskRestoreTable = 6;

// Flash states.
constexpr int kFlashStateUnread = 0;
constexpr int kFlashStateValid = 1;
constexpr int kFlashStateNoTable = 2;

// Request results when no callback is installed; with one, requests return -1 and
// the result arrives as kind 0.
constexpr int kFlashResultDone = 0;
constexpr int kFlashResultCancelled = 1;
constexpr int kFlashResultFailed = 2;
constexpr int kFlashResultPending = -1;

// b and user are pointer-wide: b carries a text for message code 0, user a
// program object.
typedef int (*FlashCallback)(int kind, int a, intptr_t b, intptr_t user);

// Operations in slot order. Edits raise CExc (unit "Flash") on the caller's thread;
// requests never raise, their failures arrive as result 2.
class IFFlash {
public:
    virtual ~IFFlash() {}
    virtual int ReadFlashInfo() = 0;
    virtual bool IsModified() = 0;
    virtual bool IsBlockModified(int index) = 0;  // true also for no such block
    virtual bool IsBlockDeleted(int index) = 0;   // true also for no such block
    virtual int Commit() = 0;
    virtual int SelectModule(const char* moduleName, int* secondValue) = 0;
    virtual void GetModuleType(int* type) = 0;  // untouched when no module is selected
    virtual void GetFlashState(int* state) = 0;
    virtual int EraseAll() = 0;
    virtual int SafeErase() = 0;
    virtual void SetCallback(FlashCallback callback, intptr_t user) = 0;
    virtual void GetCallback(FlashCallback* callback, intptr_t* user) = 0;
    virtual void NotifyChanged() = 0;
    virtual void GetBlockCount(int* count) = 0;  // blocks marked deleted included
    virtual void AddBlock(int position, int verMajor, int verMinor, const char* fileName,
                          const char* comment, int type, int addrMode, unsigned address) = 0;
    virtual void EditBlock(int index, int position, int verMajor, int verMinor, int type,
                           const char* comment) = 0;
    virtual void SetReconfigure(int index, bool flag) = 0;
    virtual void GetBlock(int index, FlashBlockInfo* info, char* reconfigure) = 0;
    virtual void SetBlockPosition(int index, int position) = 0;
    virtual void SetBlockVersion(int index, int verMajor, int verMinor) = 0;
    virtual void RemoveBlock(int index) = 0;
    virtual void DeleteBlock(int n) = 0;  // n-th block among those not marked deleted
    virtual void MoveBlock(int from, int to) = 0;
    virtual void SetDefaultBitstream(const char* fileName) = 0;
    virtual void GetBitstreamPath(char* buffer, unsigned* size) = 0;
    virtual void GetFlashSize(int* bytes) = 0;
    virtual void GetUsedSize(int* bytes) = 0;
    virtual CFlashExc* GetLastError() = 0;
    virtual bool HasReconfigure() = 0;
};
