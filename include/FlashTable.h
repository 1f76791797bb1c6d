// The table of contents in the last sector of a module flash, and the pairs the
// engine hands to its write callback.
#pragma once

#include <cstddef>
#include <cstdint>

struct AddressValue {
    uint32_t nAddress;  // flash byte address
    uint32_t nValue;    // the flash uses the low byte
};
static_assert(sizeof(AddressValue) == 8);

constexpr uint32_t kFlashTableMagic = 0x91827364;
constexpr uint32_t kFlashEntryMagic = 0x34566543;
constexpr uint32_t kFlashSectorSize = 0x20000;
constexpr uint32_t kFlashDefaultSectorCount = 256;
constexpr uint32_t kFlashDefaultPositionStep = 0x800000;

enum FlashAddressMode : int32_t { AddrModeBasic = 0, AddrModeOptimized = 1, AddrModeUser = 2 };

struct FlashTableHeader {
    uint32_t nFormat;       // always 1 when written
    uint32_t nMagic;        // kFlashTableMagic
    uint32_t nSectorSize;
    uint32_t nSectorCount;
    uint32_t nModuleType;   // TIM type number; 0 = none
    uint32_t nFirstEntry;   // header address + 28
    uint32_t nEntryCount;
};
static_assert(sizeof(FlashTableHeader) == 28);
static_assert(offsetof(FlashTableHeader, nEntryCount) == 24);

// Local time, field for field as the flash stores it.
struct FlashDate {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};
static_assert(sizeof(FlashDate) == 16);

struct FlashBlockEntry {
    int32_t nType;          // 0 = bitstream, other = data
    int32_t nPosition;      // the block's ID; -1 = none
    uint32_t nMagic;        // kFlashEntryMagic
    uint32_t nAddress;
    int32_t nAddrMode;      // FlashAddressMode; other values count as basic
    uint32_t nLastOffset;   // size in flash rounded up to whole sectors, minus 1
    uint32_t nByteCount;    // length of the stored form
    uint32_t nCrc;          // CRC-32 of the stored form
    int32_t nVerMajor;
    int32_t nVerMinor;
    FlashDate stDate;
    char szComment[1024];
    char szFileName[260];
};
static_assert(sizeof(FlashBlockEntry) == 1340);
static_assert(offsetof(FlashBlockEntry, stDate) == 40);
static_assert(offsetof(FlashBlockEntry, szComment) == 56);
static_assert(offsetof(FlashBlockEntry, szFileName) == 1080);
