// What went over a simulated PCI carrier's flash port, for the benchmarks: the
// stand-in driver counts it and hands it out by RuxSimPortCounts (found by name
// in the stand-in only; a real driver has no such entry point).
#pragma once

#include <cstdint>

struct RuxSimPortCounts {
    uint64_t sends = 0;           // write transfers
    uint64_t receives = 0;        // read transfers
    uint64_t bursts = 0;          // write-buffer commands sent
    uint64_t distinctBursts = 0;  // of those, different addresses: the bursts needed
    uint64_t sectorErases = 0;
};
// Counts of carrier `index` since its last reset; reset != 0 starts them again.
// 0 done, 1 no such carrier.
typedef int (*PFN_RuxSimPortCounts)(int index, RuxSimPortCounts* out, int reset);
