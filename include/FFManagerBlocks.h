// What a program needs, beyond IFFlash, to compare a module flash with what it
// should hold: the checksum of each stored block as its table entry gives it, and
// a read back of a block's data. Exported by the flash-file manager by name.
#pragma once

#include "FlashTable.h"
#include "RuxExport.h"

class IFFlash;

// Block `index` of the flash's list as its entry was read from the flash (only a
// stored block that was read has one): 0 filled, 1 no such entry.
RUX_EXTERN_C int RuxFFManagerGetStoredEntry(IFFlash* flash, int index, FlashBlockEntry* entry);
// Reads block `index`'s data back from the flash and compares it with its table
// entry: 1 it checks out, 0 it does not, -1 no stored block there or no answer
// (an operation of this flash still runs, or the flash cannot be read).
RUX_EXTERN_C int RuxFFManagerCheckStoredBlock(IFFlash* flash, int index);

typedef int (*PFN_RuxFFManagerGetStoredEntry)(IFFlash*, int, FlashBlockEntry*);
typedef int (*PFN_RuxFFManagerCheckStoredBlock)(IFFlash*, int);
