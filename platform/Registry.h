// The registry of the local machine, kept in one text file in the registry
// export format so that users can read it, edit it by hand, and bring in a
// .reg file exported on Windows.
//
// The file is RUX_REGISTRY, else $XDG_CONFIG_HOME/korvella/registry.reg
// (~/.config/korvella/registry.reg). Key paths may be written with or without
// the root ("SOFTWARE\Korvella", "HKLM\SOFTWARE\Korvella" and
// "HKEY_LOCAL_MACHINE\SOFTWARE\Korvella" are one key); key and value names
// compare without regard to case and keep the case they were first written in.
//
// Every change is one transaction: an exclusive flock on "<file>.lock", a fresh
// read of the file, the change, a temporary file in the same folder that is
// synced and renamed over the old one, and a sync of the folder. Two processes
// therefore never lose each other's values and a crash leaves either the old or
// the new file, never half of one.
//
// The folder may be shared with other users (a system-wide registry), so the
// store never follows a link it finds there: the temporary file gets a name of
// its own made with O_EXCL|O_NOFOLLOW, the lock file is opened with O_NOFOLLOW,
// and a folder that belongs to another user, or that anyone may write without
// the sticky bit, is never written to.
//
// Names are limited as on Windows: 512 levels of keys below the root, 255
// characters per key name, 16,383 per value name, and no control characters in
// either (a line break in a name would break the file for every program).
// Loading, finding and writing grow with the size of the file, never with its
// square: values are found through hashes, keys through an ordered index, and
// deletions in a file are gathered and done in one pass.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace rux {

// Value kinds keep their Windows numbers; the file writes them as the export
// format does (REG_SZ "text", REG_DWORD dword:, REG_BINARY hex:, others hex(n):).
constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;
constexpr uint32_t REG_MULTI_SZ = 7;
constexpr uint32_t REG_QWORD = 11;

struct RegValue {
    std::string name;            // "" is the key's default value (@)
    uint32_t type = REG_SZ;
    std::vector<uint8_t> data;   // REG_SZ: UTF-8 text without terminator; others: raw bytes

    static RegValue String(std::string name, const std::string& text);
    static RegValue Dword(std::string name, uint32_t value);
    static RegValue Binary(std::string name, std::vector<uint8_t> bytes);
    std::string Text() const { return std::string(data.begin(), data.end()); }
    bool operator==(const RegValue&) const = default;
};

struct RegKey {
    std::string path;            // full path with its root, e.g. HKEY_LOCAL_MACHINE\SOFTWARE\Korvella
    std::vector<RegValue> values;
};

constexpr size_t kMaxKeyDepth = 512;
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;

// The parsed contents of a registry file. Change the values of a key through
// this class or through the key FindKey hands out; lookups are hashed.
class RegistryData {
public:
    // Full path with the root spelled out; "HKLM\x" and a path without a root
    // both become "HKEY_LOCAL_MACHINE\x". Doubled and trailing backslashes go.
    static std::string NormalizeKey(const std::string& path);
    // Why a key path or value name cannot be stored ("" when it can): a control
    // character, too many levels, or a name that is too long.
    static std::string KeyPathProblem(const std::string& path);
    static std::string ValueNameProblem(const std::string& name);
    // True for a root such as HKEY_LOCAL_MACHINE, which is never deleted.
    static bool IsRootKey(const std::string& path);

    const RegKey* FindKey(const std::string& path) const;
    RegKey* FindKey(const std::string& path);
    // Creates the key and every missing parent, as the registry does; null when
    // KeyPathProblem refuses the path.
    RegKey* CreateKey(const std::string& path);
    // Removes the key and everything below it; false when it did not exist or
    // is a root.
    bool DeleteKey(const std::string& path);
    // Names of the keys directly below path.
    std::vector<std::string> SubKeys(const std::string& path) const;
    // The key at path and every key below it, in tree order (a key right before
    // its own sub-keys); the whole registry when path is empty.
    std::vector<const RegKey*> KeysInTreeOrder(const std::string& path = std::string()) const;
    const RegValue* FindValue(const std::string& path, const std::string& name) const;
    // False (nothing changed) when the key path or the value name is refused.
    bool SetValue(const std::string& path, const RegValue& value);
    bool DeleteValue(const std::string& path, const std::string& name);

    const std::vector<RegKey>& Keys() const { return m_keys; }

    // Counts the changes made through this class; a key handed out for changing
    // (FindKey, CreateKey) counts as maybe changed.
    uint64_t Changes() const { return m_changes; }
    bool MaybeChanged() const { return m_maybeChanged; }

    // Parses a whole file: "Windows Registry Editor Version 5.00" or "REGEDIT4",
    // UTF-16LE with its byte-order mark, UTF-8, or Windows-1252 text, any line
    // ends, hex values continued over lines. Sections [-KEY] and values "x"=-
    // delete, so parsing into existing data merges a file into it. An empty
    // input is an empty registry. On a malformed line parsing goes on with the
    // next one and the first problem is reported ("line 12: ...") in *error.
    bool Merge(const std::string& bytes, std::string* error);
    // Why `bytes` cannot be a file to import ("" when they can): an empty or
    // blank file, one that holds only a byte-order mark, or UTF-16 text that
    // was cut short (half a character, or a last line without its line end).
    // Merge reads all of these as nothing or as a shortened last value.
    static std::string ImportProblem(const std::string& bytes);
    // The file form (UTF-8, LF line ends), keys in tree order; only the keys
    // at or below `under` when it is not empty.
    std::string Serialize(const std::string& under = std::string()) const;

private:
    size_t KeyIndex(const std::string& normalized) const;  // npos when absent
    size_t CreateNormalized(const std::string& normalized);
    void SetValueAt(size_t key, const RegValue& value);
    size_t ValueIndex(size_t key, const std::string& name) const;  // npos when absent
    void RebuildKeyIndex();
    // Takes a key and its sub-keys out of the index and marks them dead; Compact
    // then removes every dead key in one pass.
    bool DropSubtree(const std::string& normalized);
    void Compact();

    // Tree order of folded paths: a key right before its own sub-keys.
    struct TreeOrder {
        bool operator()(const std::string& a, const std::string& b) const;
    };

    std::vector<RegKey> m_keys;
    // Folded (lower-case) path -> position in m_keys, in tree order, so that a
    // key's sub-keys are one range.
    std::map<std::string, size_t, TreeOrder> m_keyIndex;
    std::vector<char> m_keyDead;
    // Per key: folded value name -> position in its values. Built when first
    // needed and dropped whenever a caller gets a key it could change.
    mutable std::vector<std::unordered_map<std::string, size_t>> m_valueIndex;
    mutable std::vector<char> m_valueIndexValid;
    uint64_t m_changes = 0;
    bool m_maybeChanged = false;
};

// One object belongs to one thread at a time; any number of objects, in any
// number of threads and processes, may work on the same file at once.
class RegistryStore {
public:
    // The file named by RUX_REGISTRY, else the user's configuration folder.
    static std::string DefaultPath();

    // Opens the store at path (DefaultPath() when empty). A file or folder that
    // cannot be written, or a file with no write permission bit (read-only on
    // purpose), opens the store read-only: reads work, changes fail.
    explicit RegistryStore(std::string path = std::string());

    const std::string& Path() const { return m_path; }
    bool Writable() const { return m_writable; }

    // The whole file as it is now; false with LastError() set when it cannot
    // be read (data stays empty) or holds a line that does not parse (data
    // holds every other line, as the reads below see it).
    bool Read(RegistryData* data) const;

    // Reads see the file as it is now.
    bool KeyExists(const std::string& key) const;
    std::optional<RegValue> GetValue(const std::string& key, const std::string& name) const;
    std::vector<RegValue> Values(const std::string& key) const;
    std::vector<std::string> SubKeys(const std::string& key) const;
    // The file's contents (the whole registry, or the keys at and below `key`).
    std::string Export(const std::string& key = std::string()) const;

    // Changes; false with LastError() set when the store is read-only, the file
    // holds a line that could not be read (rewriting would lose it), or the file
    // cannot be replaced.
    bool CreateKey(const std::string& key);
    bool SetValue(const std::string& key, const RegValue& value);
    bool DeleteValue(const std::string& key, const std::string& name);
    bool DeleteKey(const std::string& key);
    // Merges a .reg file (as RegistryData::Merge reads it) in one transaction;
    // a file that does not parse changes nothing.
    bool Import(const std::string& bytes);
    // Any change as one transaction: `change` edits the fresh data and returns
    // false to abandon it (nothing is written, Update returns false).
    bool Update(const std::function<bool(RegistryData&)>& change);

    const std::string& LastError() const { return m_lastError; }

    // Why the store is read-only ("" when it is writable).
    const std::string& ReadOnlyReason() const { return m_readOnlyReason; }

    // Called at named points of a transaction ("temporary-written": the new file
    // is synced but not yet renamed). Tests use it to kill a writer there.
    typedef void (*TransactionHook)(const char* point);
    static void SetTransactionHook(TransactionHook hook);

private:
    // parseError tells a file that did not parse from one that could not be read.
    bool Load(RegistryData* data, std::string* error, bool* parseError = nullptr) const;
    bool Refuse(const std::string& why);

    std::string m_path;
    bool m_writable = false;
    std::string m_readOnlyReason;
    mutable std::string m_lastError;
};

}  // namespace rux
