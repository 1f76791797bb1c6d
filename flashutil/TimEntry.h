// One FPGA module found at discovery, as the program tracks it.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "IFFlash.h"

class CRuxFlashUtilDlg;
class QTreeWidgetItem;

enum class TimState : int { New = 0, Reading = 1, Analysing = 2, Ready = 3, Writing = 4 };

struct BlockEntry {
    FlashBlockInfo info{};
    bool reconfigure = false;
    bool pending = false;  // changed here, not written to the flash yet
};

struct TimEntry {
    std::string name;
    IFFlash* flash = nullptr;  // owned by the manager
    std::atomic<int32_t> timType{0};
    std::atomic<bool> timTypeKnown{false};
    CRuxFlashUtilDlg* owner = nullptr;
    std::string status;  // guarded by lock: written by the worker, read by the window
    std::atomic<uint32_t> progress{0};
    // Being written by the write run under way (or erased), not finished yet.
    std::atomic<bool> writeRun{false};
    std::atomic<TimState> state{TimState::New};
    TimEntry* next = nullptr;
    std::list<BlockEntry> blocks;
    uint32_t flashSize = 0;
    uint32_t usedBytes = 0;
    std::atomic<bool> reconfigurePending{false};
    bool contentsRead = false;
    std::atomic<bool> modified{false};
    std::atomic<bool> readable{true};
    // Why the flash could not be read (under lock), for the tooltip and status line.
    std::string unreadable;
    // The last operation showed errors; `failure` (under lock) says so in a line.
    std::atomic<bool> failed{false};
    std::string failure;
    QTreeWidgetItem* treeItem = nullptr;
    // Re-entrant: the manager may raise contents-changed from inside a call made
    // while the same thread already reads the entry.
    std::recursive_mutex lock;
};
