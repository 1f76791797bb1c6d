// The carrier word port on top of the three plain transfer functions that
// FlashFpgaOpen takes: runs of bus-write pairs go to the write function, runs of
// read requests for consecutive addresses to the read function, and the answers
// wait here until the engine receives them.
#pragma once

#include <cstdint>
#include <deque>

#include "IFFlashFpga.h"

namespace rux::flash {

class LegacyPort {
public:
    LegacyPort(FlashWriteCallback write, FlashReadCallback read, FlashTimeoutCallback timeout)
        : m_write(write), m_read(read), m_timeout(timeout) {}

    // The port functions; their context is the LegacyPort.
    static const FlashPortFunctions kFunctions;

private:
    static int Send(void* context, const uint32_t* words, int wordCount);
    static int Receive(void* context, uint32_t* answers, int answerCount);
    static int Cancel(void* context);

    int SendWords(const uint32_t* words, int wordCount);
    int FlushWrites();
    int FlushReads();

    FlashWriteCallback m_write;
    FlashReadCallback m_read;
    FlashTimeoutCallback m_timeout;
    std::deque<uint32_t> m_answers;
    // Collected while one send is split into calls.
    std::deque<AddressValue> m_pairs;
    uint32_t m_readStart = 0;
    uint32_t m_readCount = 0;
};

}  // namespace rux::flash
