// The DSP network behind a carrier while a boot stream comes down the bulk OUT
// pipe: the root processor answers its check, code records that ask for it get
// an acknowledgement, and once the application runs the network report follows.
//
// The streams, as the carrier's firmware tells them from flash traffic:
//   root check        0xCC000002, expected type                  -> 8-byte answer
//   application       0xBBBBhhhh, h-1 header words, records (count k, word, k
//                     bytes) up to one with k = 0, then code records (w0 w1 w2 w3,
//                     w2 bytes); w0 = 0 with bit 31 of w1 asks for a 4-byte
//                     acknowledgement, w0 = 0 without it starts the program
//   relocating COFF   0xBBBB0002, boot loader address, sections as records, 0, entry
//   boot table        0x00003779, 0x3E39FFF0, ... (taken whole)
// After a boot the pipes belong to the DSP until the carrier is reset (request 0xB0).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "UsbCarrierConfig.h"

namespace rux::sim {

class DspBootModel {
public:
    explicit DspBootModel(const DspNetworkConfig& config) : m_config(config) {}

    static bool StartsStream(uint32_t word) { return word == kRootCheck || (word >> 16) == 0xBBBB; }
    static constexpr uint32_t kBootTableMagic0 = 0x00003779;
    static constexpr uint32_t kBootTableMagic1 = 0x3E39FFF0;

    // True while the pipes carry DSP traffic.
    bool Active() const { return m_state != State::Idle; }
    void BeginBootTable();
    // One word of a stream; answers go to the IN queue.
    void Word(uint32_t word, std::deque<uint8_t>& answers);
    void Reset();
    // Every word the DSP side received since the last Reset, for inspection.
    const std::vector<uint32_t>& Received() const { return m_received; }
    bool Started() const { return m_state == State::Running; }

private:
    static constexpr uint32_t kRootCheck = 0xCC000002;
    enum class State { Idle, RootType, AfterRoot, Header, RecordCount, RecordWord, RecordData, Code, Running, Raw };
    void StartHeader(uint32_t word);
    void EndCodeRecord(std::deque<uint8_t>& answers);
    void QueueReport(std::deque<uint8_t>& answers);

    DspNetworkConfig m_config;
    State m_state = State::Idle;
    bool m_rootChecked = false;
    uint32_t m_left = 0;          // words still to come in the current part
    int32_t m_count = 0;
    uint32_t m_code[4] = {};
    int m_codeWords = 0;
    std::vector<uint32_t> m_received;
};

void PutWord(std::deque<uint8_t>& queue, uint32_t word);

}  // namespace rux::sim
