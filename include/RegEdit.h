// The suite's access to its registry values under HKEY_LOCAL_MACHINE.
// Never raises: every operation reports by its result value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace rux {
class RegistryStore;
}

class CRegEdit {
public:
    // The key is rootPath + "\" + subKey. It is created (with its parents) when
    // the registry can be written; otherwise an existing key is opened for
    // reading only, and a missing one leaves the object without a key.
    CRegEdit(const char* rootPath, const char* subKey);
    ~CRegEdit();
    CRegEdit(const CRegEdit&) = delete;
    CRegEdit& operator=(const CRegEdit&) = delete;

    // 0 read; 4 the value is absent or the key is not open; 5 not a 4-byte REG_DWORD.
    int ReadDword(const char* name, uint32_t* value);
    // One REG_BINARY byte, true when non-zero. 0 read; 4 query failed; 5 another type or size.
    int ReadFlag(const char* name, bool* value);
    // 0 read (REG_SZ only); 4 query failed; 5 another type.
    int ReadString(const char* name, std::string* value);
    // 0 written; 1 the key is not writable; 3 the write failed.
    int WriteDword(const char* name, uint32_t value);
    int WriteString(const char* name, const char* text);

    const std::string& GetKeyPath() const { return m_keyPath; }
    bool IsOpen() const { return m_open; }
    bool IsWritable() const { return m_writable; }

private:
    std::string m_keyPath;
    std::unique_ptr<rux::RegistryStore> m_store;
    bool m_open = false;
    bool m_writable = false;
};
