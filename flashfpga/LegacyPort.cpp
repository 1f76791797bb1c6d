/*
 * Carries the engine's word port over the three plain write, read and timeout callbacks. Send
 * scans the word stream: words with FLASH_PORT_READ set are read requests, which collect into runs
 * of consecutive addresses, and any other word starts an address/value pair, which collects into a
 * batch of pairs. Switching from one kind to the other flushes what the first kind has pending, so
 * bus order is kept. Read bytes wait in m_answers until Receive hands them out in FIFO order.
 */
#include "LegacyPort.h"

#include <vector>

namespace rux::flash {

const FlashPortFunctions LegacyPort::kFunctions{&LegacyPort::Send, &LegacyPort::Receive, &LegacyPort::Cancel};

int LegacyPort::FlushWrites() {
    if (m_pairs.empty()) return 0;
    if (m_write == nullptr) return 1;
    // The callback takes a mutable array of its own.
    std::vector<AddressValue> pairs(m_pairs.begin(), m_pairs.end());
    m_pairs.clear();
    // The length passed is in bytes, not pairs.
    return m_write(pairs.data(), static_cast<int>(pairs.size() * sizeof(AddressValue))) == 0 ? 0 : 1;
}

int LegacyPort::FlushReads() {
    if (m_readCount == 0) return 0;
    if (m_read == nullptr) return 1;
    std::vector<unsigned char> bytes(m_readCount);
    const uint32_t start = m_readStart;
    const uint32_t count = m_readCount;
    // Reset before the call, so a failed read is not retried with the next flush.
    m_readCount = 0;
    if (m_read(start, bytes.data(), static_cast<int>(count)) != 0) return 1;
    // Each byte becomes one 32-bit answer.
    for (unsigned char b : bytes) m_answers.push_back(b);
    return 0;
}

int LegacyPort::Send(void* context, const uint32_t* words, int wordCount) {
    auto& self = *static_cast<LegacyPort*>(context);
    const int result = self.SendWords(words, wordCount);
    // Answers of a failed send are not to be taken for those of the next one.
    if (result != 0) self.m_answers.clear();
    return result;
}

int LegacyPort::SendWords(const uint32_t* words, int wordCount) {
    if (words == nullptr && wordCount > 0) return 1;
    // A send that failed part way leaves pending pairs or reads behind; clearing them here keeps
    // them out of this send.
    m_pairs.clear();
    m_readCount = 0;
    for (int i = 0; i < wordCount;) {
        const uint32_t word = words[i];
        if ((word & FLASH_PORT_READ) != 0) {
            if (FlushWrites() != 0) return 1;
            const uint32_t address = word & ~FLASH_PORT_READ;
            // Consecutive bytes are one read call; a repeated address (a status
            // poll) starts a new one.
            if (m_readCount > 0 && address != m_readStart + m_readCount) {
                if (FlushReads() != 0) return 1;
            }
            if (m_readCount == 0) m_readStart = address;
            ++m_readCount;
            ++i;
            continue;
        }
        // A pending read is issued before this write, keeping the order the words were given in.
        if (FlushReads() != 0) return 1;
        if (i + 1 >= wordCount) return 1;  // half a pair
        m_pairs.push_back(AddressValue{word, words[i + 1]});
        i += 2;
    }
    if (FlushWrites() != 0 || FlushReads() != 0) return 1;
    return 0;
}

int LegacyPort::Receive(void* context, uint32_t* answers, int answerCount) {
    auto& self = *static_cast<LegacyPort*>(context);
    // Asking for more answers than are queued discards all of them, so later answers stay aligned
    // with their requests.
    if (answerCount < 0 || static_cast<size_t>(answerCount) > self.m_answers.size()) {
        self.m_answers.clear();
        return 1;
    }
    for (int i = 0; i < answerCount; ++i) {
        answers[i] = self.m_answers.front();
        self.m_answers.pop_front();
    }
    return 0;
}

int LegacyPort::Cancel(void* context) {
    auto& self = *static_cast<LegacyPort*>(context);
    // Without a timeout callback, cancel reports 0.
    return self.m_timeout != nullptr ? self.m_timeout() : 0;
}

}  // namespace rux::flash
