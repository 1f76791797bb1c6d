// A first-in first-out list of byte items, and the stack file that holds one.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "StackException.h"

class CStack {
public:
    // Appends a copy of n bytes as one item at the back.
    void Push(const void* data, uint32_t n);
    // Takes the front item, which must be exactly n bytes long, into data;
    // otherwise raises "Read from stack failed" and keeps the item.
    void Pop(void* data, uint32_t n);

    // A number is one 4-byte little-endian item; a text its length, then its characters.
    void PushNumber(uint32_t value);
    uint32_t PopNumber();
    void PushText(const std::string& text);
    std::string PopText();

    size_t Count() const { return m_items.size(); }

    // The file: version, item count, items (length and bytes), CRC-16 of all before it.
    // Writing goes to a temporary file renamed over the old one, so a failed save
    // never costs the copy that was there.
    void WriteFile(const std::string& path, uint32_t version) const;
    // Replaces the items with the file's; raises CStackException when the file is
    // missing, too small, of another version or fails its check value.
    void ReadFile(const std::string& path, uint32_t version);

    // The file's bytes, and their parse (used by WriteFile and ReadFile).
    std::vector<uint8_t> Serialize(uint32_t version) const;
    void Parse(const std::vector<uint8_t>& bytes, uint32_t version);

private:
    std::deque<std::vector<uint8_t>> m_items;
};
