/*
 * Wraps one registry key, named by a root path and a subkey, in typed reads and writes through a
 * rux::RegistryStore that the object owns. The constructor decides once whether the key is open
 * and whether it may be written, and every later call only checks those two flags. Reads return 0
 * on success, 4 when the key, the output pointer or the value is missing, and 5 on a wrong type or
 * size. Writes return 0, 1 when the key is read-only, and 3 when the store refuses.
 */
#include "RegEdit.h"

#include <cstring>

#include "Registry.h"

CRegEdit::CRegEdit(const char* rootPath, const char* subKey)
    : m_keyPath(std::string(rootPath ? rootPath : "") + "\\" + (subKey ? subKey : "")) {
    m_store = std::make_unique<rux::RegistryStore>();
    // Full access first, creating the key; else whatever reading allows.
    if (m_store->Writable() && m_store->CreateKey(m_keyPath)) {
        m_writable = true;
        m_open = true;
    } else {
        // Read-only: the key is open only if it already exists, and nothing is created.
        m_open = m_store->KeyExists(m_keyPath);
    }
}

CRegEdit::~CRegEdit() = default;

int CRegEdit::ReadDword(const char* name, uint32_t* value) {
    if (!m_open || !value) return 4;
    const auto v = m_store->GetValue(m_keyPath, name ? name : "");
    if (!v) return 4;
    // A DWORD must be exactly four bytes; a value of any other length is refused rather than
    // padded or cut.
    if (v->type != rux::REG_DWORD || v->data.size() != 4) return 5;
    *value = v->data[0] | (v->data[1] << 8) | (v->data[2] << 16) | (uint32_t(v->data[3]) << 24);
    return 0;
}

int CRegEdit::ReadFlag(const char* name, bool* value) {
    if (!m_open || !value) return 4;
    const auto v = m_store->GetValue(m_keyPath, name ? name : "");
    if (!v) return 4;
    // A flag is a one-byte binary value, and any nonzero byte reads as true.
    if (v->type != rux::REG_BINARY || v->data.size() != 1) return 5;
    *value = v->data[0] != 0;
    return 0;
}

int CRegEdit::ReadString(const char* name, std::string* value) {
    if (!m_open || !value) return 4;
    const auto v = m_store->GetValue(m_keyPath, name ? name : "");
    if (!v) return 4;
    if (v->type != rux::REG_SZ) return 5;
    *value = v->Text();
    return 0;
}

int CRegEdit::WriteDword(const char* name, uint32_t value) {
    if (!m_writable) return 1;
    return m_store->SetValue(m_keyPath, rux::RegValue::Dword(name ? name : "", value)) ? 0 : 3;
}

int CRegEdit::WriteString(const char* name, const char* text) {
    if (!m_writable) return 1;
    return m_store->SetValue(m_keyPath, rux::RegValue::String(name ? name : "", text ? text : "")) ? 0 : 3;
}
