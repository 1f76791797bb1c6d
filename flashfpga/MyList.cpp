/*
 * A circular doubly linked list of heap copies of FlashBlockEntry, built around a sentinel node
 * whose next and prev are the head and tail. An empty list is the sentinel pointing to itself.
 * Append copies an entry in, while Remove and Clear free both node and entry. Pointers from Append
 * or At stay owned by the list and are invalid once their entry is removed or cleared.
 */
#include "MyList.h"

#include <memory>
#include <stdexcept>

namespace rux::flash {

CMyList::CMyList() : m_sentinel{&m_sentinel, &m_sentinel, nullptr} {}

CMyList::~CMyList() { Clear(); }

FlashBlockEntry* CMyList::Append(const FlashBlockEntry& entry) {
    // Reaching kMaxCount throws std::length_error instead of linking another node.
    if (m_count >= kMaxCount) throw std::length_error("list<T> too long");
    auto copy = std::make_unique<FlashBlockEntry>(entry);
    // The node owns nothing until it is linked; the entry is freed if it cannot be made.
    Node* node = new Node{m_sentinel.prev, &m_sentinel, copy.get()};
    m_sentinel.prev->next = node;
    m_sentinel.prev = node;
    ++m_count;
    // The linked node now holds the entry, so ownership leaves the unique_ptr; the caller gets a
    // pointer it must not free.
    return copy.release();
}

CMyList::Node* CMyList::NodeAt(int index) const {
    // Out of range gives nullptr, so Remove returns false and At returns null.
    if (index < 0 || index >= m_count) return nullptr;
    Node* node = m_sentinel.next;
    while (index-- > 0) node = node->next;
    return node;
}

bool CMyList::Remove(int index) {
    Node* node = NodeAt(index);
    if (node == nullptr) return false;
    node->prev->next = node->next;
    node->next->prev = node->prev;
    delete node->entry;
    delete node;
    --m_count;
    return true;
}

FlashBlockEntry* CMyList::At(int index) const {
    Node* node = NodeAt(index);
    return node != nullptr ? node->entry : nullptr;
}

void CMyList::Clear() {
    Node* node = m_sentinel.next;
    while (node != &m_sentinel) {
        Node* next = node->next;
        delete node->entry;
        delete node;
        node = next;
    }
    // Restores the empty self-loop so the list can be reused.
    m_sentinel.prev = m_sentinel.next = &m_sentinel;
    m_count = 0;
}

}  // namespace rux::flash
