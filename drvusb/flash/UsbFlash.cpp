/*
 * Drives a board's module flash through a flash engine opened on kPort, with the board as the
 * engine's context, so each engine's words reach only that board's pipes. Every operation first
 * checks for a missing engine, which happens with a null board or a failed open. Each one catches
 * the engine's RUXExc and returns a code instead of letting the exception escape. GetBlockText
 * also formats the block's table entry as text for the caller.
 */
#include "UsbFlash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BoardWordPort.h"
#include "FixedText.h"
#include "RuxExc.h"

namespace rux::usb {
namespace {

// The engine's context is the board itself.
int Send(void* context, const uint32_t* words, int count) {
    // The cast works because the constructor gives FlashFpgaOpenPort the IFHwUsb board as the
    // context.
    return rux::port::SendWords(static_cast<IFHwUsb*>(context), words, count);
}
int Receive(void* context, uint32_t* answers, int count) {
    return rux::port::ReceiveWords(static_cast<IFHwUsb*>(context), answers, count);
}
int Cancel(void* context) {
    rux::port::Cancel(static_cast<IFHwUsb*>(context));
    // The port's cancel result is not passed on: the engine always sees 0.
    return 0;
}

// Engine codes end in 2 when the flash could not be read.
bool IsReadFailure(const RUXExc& e) { return (e.nError & 0xF) == 2; }

}  // namespace

const FlashPortFunctions CFlash::kPort{&Send, &Receive, &Cancel};

CFlash::CFlash(IFHwUsb* board) : m_board(board) {
    // With a null board no engine is opened, and the other methods then either do nothing or
    // report failure.
    if (m_board) m_engine = FlashFpgaOpenPort(&kPort, m_board);
}

CFlash::~CFlash() {
    if (m_engine) FlashFpgaClose(m_engine);
}

int CFlash::Erase() {
    if (!m_engine) return 1;
    try {
        m_engine->Erase();
        return 0;
    } catch (const RUXExc&) {
        return 1;
    }
}

int CFlash::EraseBlock(int position) {
    if (!m_engine) return 1;
    try {
        // When no block has the position, FindBlock's exception ends the call with 1 before
        // anything is erased.
        int index = -1;
        m_engine->FindBlock(position, &index);
        m_engine->EraseBitstream(index);
        return 0;
    } catch (const RUXExc&) {
        return 1;
    }
}

int CFlash::ProgramBlock(const char* fileName, int position, int versionMajor, int versionMinor) {
    if (!m_engine || !fileName) return 1;
    FlashBlockEntry entry{};
    entry.nType = 0;
    entry.nPosition = position;
    entry.nAddrMode = 0;
    entry.nVerMajor = versionMajor;
    entry.nVerMinor = versionMinor;
    // The field's own size is passed, so the copied name is limited to the fixed field.
    CopyFixedText(entry.szFileName, sizeof entry.szFileName, fileName);
    try {
        m_engine->Program(&entry, 0);
        return 0;
    } catch (const RUXExc&) {
        return 1;
    }
}

void CFlash::SetProgressCallback(FlashProgressCallback callback, void* context) {
    if (!m_engine) return;
    try {
        m_engine->SetProgressCallback(callback, context);
    } catch (const RUXExc&) {
    }
}

void CFlash::GetProgressCallback(FlashProgressCallback* callback, void** context) {
    if (!m_engine) return;
    try {
        m_engine->GetProgressCallback(callback, context);
    } catch (const RUXExc&) {
    }
}

int CFlash::GetBlockText(int position, char* buffer, unsigned* size) {
    if (!m_engine || !size) return 2;
    FlashBlockEntry entry{};
    try {
        // A position no block has describes the first block.
        int index = 0;
        try {
            m_engine->FindBlock(position, &index);
        } catch (const RUXExc&) {
            // Falling back to index 0 makes an unknown position describe the first block instead
            // of failing.
            index = 0;
        }
        m_engine->GetBlock(index, &entry);
    } catch (const RUXExc& e) {
        // A read failure (engine code ending in 2) gives 3; any other engine error gives 2.
        return IsReadFailure(e) ? 3 : 2;
    }
    // An entry without the magic is taken as no block at all.
    if (entry.nMagic != kFlashEntryMagic) return 2;
    const std::string name = FixedText(entry.szFileName, sizeof entry.szFileName);
    char text[512];
    const int length = std::snprintf(
        text, sizeof text,
        "Programmed bitstream: %s\r\nBitstream size: %d bytes\r\nBitstream version: %d.%d\r\n"
        "Programmed on the %02d\\%02d\\%02d at %02d:%02d:%02d\r\n",
        name.c_str(), static_cast<int>(entry.nByteCount), entry.nVerMajor, entry.nVerMinor, entry.stDate.wDay,
        entry.stDate.wMonth, entry.stDate.wYear, entry.stDate.wHour, entry.stDate.wMinute, entry.stDate.wSecond);
    if (length < 0) return 2;
    // snprintf returns the untruncated length, so it is capped at what text holds: a 600-character
    // result gives needed 511, and only those 511 characters are copied.
    const unsigned needed = static_cast<unsigned>(std::min<int>(length, static_cast<int>(sizeof text) - 1));
    // A null buffer works as a size query: *size gets the length and 1 is returned.
    if (*size < needed || !buffer) {
        *size = needed;
        return 1;
    }
    std::memcpy(buffer, text, needed);
    // The terminator is written only when the buffer has room past the text; with *size equal to
    // needed, the bytes arrive without one.
    if (*size > needed) buffer[needed] = '\0';
    return 0;
}

const char* CFlash::GetStatusText() {
    // The same fallback text covers both a missing engine and an engine error.
    if (!m_engine) return "unknown";
    try {
        return m_engine->GetStatusText();
    } catch (const RUXExc&) {
        return "unknown";
    }
}

}  // namespace rux::usb
