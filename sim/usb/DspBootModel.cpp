/*
 * Follows a boot stream word by word through the states of DspBootModel::State and queues the
 * network's answers as little-endian bytes. Word records every word and advances the state. It
 * calls StartHeader when a 0xBBBB header begins and EndCodeRecord when a code record ends. Through
 * EndCodeRecord it calls QueueReport once the program starts. Reset returns the model to Idle and
 * forgets the history.
 */
#include "DspBootModel.h"

#include <cstring>

namespace rux::sim {

namespace {
constexpr uint32_t kRootOk = 0xAA000003;
constexpr uint32_t kRootNak = 0x55000003;
}  // namespace

// Least significant byte first: 0x11223344 is queued as 44 33 22 11.
void PutWord(std::deque<uint8_t>& queue, uint32_t word) {
    for (int b = 0; b < 4; ++b) queue.push_back(static_cast<uint8_t>(word >> (8 * b)));
}

void DspBootModel::Reset() {
    m_state = State::Idle;
    m_rootChecked = false;
    m_left = 0;
    m_codeWords = 0;
    m_received.clear();
}

// The carrier consumes the two magic words as an address/value pair, so they are added here to
// keep the history whole. In Raw state, later words are only recorded.
void DspBootModel::BeginBootTable() {
    m_received.push_back(kBootTableMagic0);
    m_received.push_back(kBootTableMagic1);
    m_state = State::Raw;
}

// The low 16 bits count the header words, this one included. 0xBBBB0003 leaves two header words
// before RecordCount, while 0xBBBB0001 goes straight to RecordCount.
void DspBootModel::StartHeader(uint32_t word) {
    m_left = word & 0xFFFF;
    if (m_left == 0) {
        m_state = State::Raw;  // a boot loader would reject it; nothing more is understood
        return;
    }
    --m_left;
    m_state = m_left ? State::Header : State::RecordCount;
}

void DspBootModel::Word(uint32_t word, std::deque<uint8_t>& answers) {
    m_received.push_back(word);
    switch (m_state) {
        case State::Idle:
            if (word == kRootCheck) m_state = State::RootType;
            else StartHeader(word);
            break;
        case State::RootType: {
            m_rootChecked = true;
            m_state = State::AfterRoot;
            // A non-zero configured rootType replaces the echoed type. Any Root setting other than
            // Ok or Nak queues no answer.
            const uint32_t type = m_config.rootType ? m_config.rootType : word;
            if (m_config.root == DspNetworkConfig::Root::Ok) {
                PutWord(answers, kRootOk);
                PutWord(answers, type);
            } else if (m_config.root == DspNetworkConfig::Root::Nak) {
                PutWord(answers, kRootNak);
                PutWord(answers, type);
            }
            break;
        }
        case State::AfterRoot:
            if ((word >> 16) == 0xBBBB) StartHeader(word);
            else m_state = State::Raw;
            break;
        case State::Header:
            if (--m_left == 0) m_state = State::RecordCount;
            break;
        case State::RecordCount:
            m_count = static_cast<int32_t>(word);
            m_state = State::RecordWord;
            break;
        // The word after the count is consumed here. A count of 0 starts the code records, and a
        // negative count brings no data. A count of k bytes takes (k + 3) / 4 words, so 10 bytes
        // need 3.
        case State::RecordWord:
            if (m_count == 0) {
                m_state = State::Code;
                m_codeWords = 0;
            } else if (m_count < 0) {
                m_state = State::RecordCount;
            } else {
                m_left = (static_cast<uint32_t>(m_count) + 3u) / 4;
                m_state = State::RecordData;
            }
            break;
        case State::RecordData:
            if (--m_left == 0) m_state = State::RecordCount;
            break;
        case State::Code:
            if (m_codeWords < 4) {
                m_code[m_codeWords++] = word;
                if (m_codeWords == 4) {
                    // Widened to 64 bits so that a w2 near 0xFFFFFFFF cannot wrap to 0. A w2 of 0
                    // ends the record right at its header.
                    m_left = static_cast<uint32_t>((static_cast<uint64_t>(m_code[2]) + 3) / 4);
                    if (m_left == 0) EndCodeRecord(answers);
                }
            } else if (--m_left == 0) {
                EndCodeRecord(answers);
            }
            break;
        case State::Running:
        case State::Raw:
            break;
    }
}

void DspBootModel::EndCodeRecord(std::deque<uint8_t>& answers) {
    m_codeWords = 0;
    // A non-zero w0 ends the record silently, and another code record follows.
    if (m_code[0] != 0) return;
    if (m_code[1] & 0x80000000u) {
        PutWord(answers, 0);  // acknowledgement
        return;
    }
    m_state = State::Running;
    // The report goes out only after a root check was seen.
    if (m_rootChecked) QueueReport(answers);
}

// Layout: the byte count, then the four configured words, then each name followed by a NUL. Names
// "A" and "BC" give 16 + 2 + 3 = 21, so the count word is 21.
void DspBootModel::QueueReport(std::deque<uint8_t>& answers) {
    std::vector<uint8_t> report;
    for (uint32_t w : {m_config.status, m_config.link, m_config.expectedType, m_config.foundType})
        for (int b = 0; b < 4; ++b) report.push_back(static_cast<uint8_t>(w >> (8 * b)));
    for (const std::string* name : {&m_config.name0, &m_config.name1}) {
        report.insert(report.end(), name->begin(), name->end());
        report.push_back(0);
    }
    PutWord(answers, static_cast<uint32_t>(report.size()));
    answers.insert(answers.end(), report.begin(), report.end());
}

}  // namespace rux::sim
