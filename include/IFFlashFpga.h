// The flash/FPGA engine: knows the module flash's table, command set and stored
// file forms, and reaches the flash only through the three transfer callbacks.
#pragma once

#include <cstdint>

#include "FlashTable.h"
#include "RuxExport.h"

// pairs: one flash bus write each, in order; byteCount = 8 x pairs. 0 = success.
typedef int (*FlashWriteCallback)(AddressValue* pairs, int byteCount);
// count consecutive flash bytes from address into buffer. 0 = success.
typedef int (*FlashReadCallback)(unsigned address, unsigned char* buffer, int count);
// Abandon a transfer that has hung; the result is ignored.
typedef int (*FlashTimeoutCallback)();
// kind 0: progress (value = percent, total = work units); kind 1: may table block
// number value be erased? (0 refuses).
typedef int (*FlashProgressCallback)(int kind, int value, int total, void* context);

// Failures are raised as RuxExcept (caught as RUXExc&).
class IFFlashFpga {
public:
    virtual ~IFFlashFpga() {}
    virtual void Erase() = 0;
    virtual void EraseRegion(unsigned address, unsigned size, int moduleType) = 0;
    virtual void EraseBitstream(int index) = 0;
    virtual void Program(FlashBlockEntry* entry, int moduleType) = 0;
    virtual void PrepareBitstream(FlashBlockEntry* entry) = 0;
    virtual void GetBlock(int index, FlashBlockEntry* entry) = 0;
    virtual void GetHeader(FlashTableHeader* header) = 0;
    virtual void FindBlock(int position, int* index) = 0;
    virtual void GetBlockPosition(int index, int* position) = 0;
    virtual const char* GetStatusText() = 0;
    virtual void SetProgressCallback(FlashProgressCallback callback, void* context) = 0;
    virtual void GetProgressCallback(FlashProgressCallback* callback, void** context) = 0;
    virtual void GetSectorCount(int* count) = 0;
    virtual void GetSectorSize(int* size) = 0;
    virtual void SetPositionStep(int step) = 0;
    virtual void UpdateHeader(int moduleType) = 0;
    virtual uint32_t GetFileCrc(const char* fileName) = 0;
};

RUX_EXTERN_C IFFlashFpga* FlashFpgaOpen(FlashWriteCallback write, FlashReadCallback read,
                                        FlashTimeoutCallback timeout);
RUX_EXTERN_C void FlashFpgaClose(IFFlashFpga* engine);

// ---- The carrier's flash word port, one engine per carrier ----
//
// A carrier's flash port moves 32-bit words, the same on every bus:
//  - a pair (address, value), address bit 31 clear, is one flash bus write
//    (the flash takes the value's low byte);
//  - a word (address | FLASH_PORT_READ) is a read request: the carrier reads the
//    flash byte at that address and queues one answer word, whose low byte is
//    the byte. Answers come back in the order of the requests.
// The engine batches: a whole write-buffer burst, its status reads and the reads
// that check the previous burst go as one send; answers are fetched in one
// receive. Every call is watched: one that has not returned after the watchdog
// time (3000 ms) is abandoned through cancel, on the engine's watchdog thread.
#define FLASH_PORT_READ 0x80000000u
// The most words the engine puts in one send, and the most answers it leaves
// waiting on the carrier before it receives them.
#define FLASH_PORT_MAX_WORDS 8192
#define FLASH_PORT_MAX_ANSWERS 4096

struct FlashPortFunctions {
    // Send wordCount words in one write transfer. 0 = every word was taken.
    int (*send)(void* context, const uint32_t* words, int wordCount);
    // Receive answerCount queued answers in one read transfer, in request order.
    // 0 = all of them arrived.
    int (*receive)(void* context, uint32_t* answers, int answerCount);
    // Abandon the send or receive under way (it then fails); the result is ignored.
    // Called on the watchdog thread, also once when the engine closes.
    int (*cancel)(void* context);
    // Optional: what this port is like, FLASH_PORT_* flags; null means none.
    unsigned (*traits)(void* context) = nullptr;
};
// A status read costs next to nothing (a PCI carrier's port): the engine polls
// the chip instead of sleeping for its time. Without it (USB, where every read
// is a round trip) the engine paces by the time it has seen the chip take.
#define FLASH_PORT_CHEAP_STATUS 1u
// Write transfers are posted (a PCI bridge's writes): send returns once the
// port has taken them, and the port carries them one after the other, each on
// the link for as long as a receive. Where that is longer than the chip's
// time for a burst, the link alone spaces the bursts and the engine sends
// without waiting.
#define FLASH_PORT_POSTED_WRITES 2u

// An engine whose transfers all go through port with this context, so engines of
// different carriers run at the same time, each reaching only its own carrier.
// The functions are copied; context must outlive the engine. Null if port, send
// or receive is missing or memory is short.
RUX_EXTERN_C IFFlashFpga* FlashFpgaOpenPort(const FlashPortFunctions* port, void* context);

// The engine measures erase time and waits on this clock. A simulated bench or a
// test installs its own so that minutes of device time pass without real waiting;
// null members restore the real clock.
struct FlashFpgaClock {
    uint64_t (*nowMs)();
    void (*sleepMs)(unsigned ms);
    // Optional, for waits as short as one write-buffer program; without them
    // those are measured and slept in whole milliseconds of the clock above.
    uint64_t (*nowUs)() = nullptr;
    void (*sleepUs)(uint64_t us) = nullptr;
};
RUX_EXTERN_C void FlashFpgaSetClock(const FlashFpgaClock* clock);

// The table is rewritten by erasing its sector first, so a cut between the erase
// and the last entry leaves a flash without a table. Before every such erase the
// engine hands its journal hook the table as it last stood sound on the flash
// (size 0 when it knows none) and the table it is about to write, each as the
// bytes the table sector holds: the 28-byte header, then the 1340-byte entries.
typedef void (*FlashTableJournalHook)(const unsigned char* current, unsigned currentSize, const unsigned char* next,
                                      unsigned nextSize, void* context);
RUX_EXTERN_C void FlashFpgaSetTableJournal(IFFlashFpga* engine, FlashTableJournalHook hook, void* context);

// What the engine found in the table sector (or left there, after a table write
// that did not finish).
enum FlashTableState : int {
    kFlashTableSound = 0,
    kFlashTableMissing = 1,     // readable, no table magic
    kFlashTableDamaged = 2,     // table magic, but a header or an entry that cannot be right
    kFlashTableUnreadable = 3,  // the header could not be read
};
RUX_EXTERN_C int FlashFpgaGetTableState(IFFlashFpga* engine);
// A saved table (bytes as handed to the journal hook) checked against the flash:
// the number of its blocks when the table fits this device and every block's
// data is there as its entry describes it (magic, sizes, checksum of the data);
// -1 otherwise.
RUX_EXTERN_C int FlashFpgaCheckTable(IFFlashFpga* engine, const unsigned char* table, unsigned size);
// Writes a saved table back after checking it again: 0 written, 1 it does not
// check out (nothing written). A device failure is raised as RUXExc.
RUX_EXTERN_C int FlashFpgaRestoreTable(IFFlashFpga* engine, const unsigned char* table, unsigned size);
// Reads the data of the table's block number index back: 1 when it is there as
// the entry describes it (sizes, checksum of the data), 0 when it is not (a cut
// erase or write left it damaged), -1 when there is no such block or the flash
// cannot be read. Costs one read of the block's data.
RUX_EXTERN_C int FlashFpgaCheckBlock(IFFlashFpga* engine, int index);
