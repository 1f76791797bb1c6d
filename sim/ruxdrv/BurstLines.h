// The different addresses write-buffer bursts were sent to, for counting the
// bursts a programming needed apart from those sent again. Nearly every burst
// starts a 32-byte line and takes a bit of a map of lines, so the millionth
// costs what the first did (a hash set of every address stopped the sender for
// milliseconds each time it grew, and the link went idle); the few that start
// inside a line, at a range's start, are kept by address.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace rux::sim {

class BurstLines {
public:
    void Add(uint32_t address) {
        if (address % kLine != 0) {
            if (m_inside.insert(address).second) ++m_count;
            return;
        }
        const size_t line = address / kLine;
        if (line >= m_starts.size()) m_starts.resize(std::max(line + 1, m_starts.size() * 2));
        if (m_starts[line]) return;
        m_starts[line] = true;
        ++m_count;
    }
    uint64_t Count() const { return m_count; }
    void Clear() {
        m_starts.clear();
        m_inside.clear();
        m_count = 0;
    }

private:
    static constexpr uint32_t kLine = 32;
    std::vector<bool> m_starts;  // a burst started line n
    std::set<uint32_t> m_inside;
    uint64_t m_count = 0;
};

}  // namespace rux::sim
