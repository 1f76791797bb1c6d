// The engine's block list: the table entries in table order, owned by the list.
// A circular doubly linked list with a sentinel, so removal by index never moves
// the entries other callers were handed.
#pragma once

#include "FlashTable.h"

namespace rux::flash {

class CMyList {
public:
    CMyList();
    ~CMyList();
    CMyList(const CMyList&) = delete;
    CMyList& operator=(const CMyList&) = delete;

    // Takes a copy; beyond kMaxCount raises std::length_error "list<T> too long".
    FlashBlockEntry* Append(const FlashBlockEntry& entry);
    // Frees the entry; false when index is beyond the end.
    bool Remove(int index);
    // Null beyond the end.
    FlashBlockEntry* At(int index) const;
    int Count() const { return m_count; }
    void Clear();

    static constexpr int kMaxCount = 0x15555554;

private:
    struct Node {
        Node* prev;
        Node* next;
        FlashBlockEntry* entry;
    };
    Node* NodeAt(int index) const;

    Node m_sentinel;
    int m_count = 0;
};

}  // namespace rux::flash
