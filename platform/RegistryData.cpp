// The key/value model: keys in tree order behind an ordered index, values
// behind per-key hashes, names compared without regard to case.
#include <algorithm>

#include "RegText.h"
#include "Registry.h"

namespace rux {

using namespace regtext;

namespace {

constexpr const char* kMachineRoot = "HKEY_LOCAL_MACHINE";

// True when `path` lies strictly below `key`.
bool IsBelow(const std::string& path, const std::string& key) {
    // A path is below a key only when a backslash sits right after the key's length and at least
    // one character follows it, so "a\bc" is not below "a\b". The prefix is compared without
    // regard to case.
    return path.size() > key.size() + 1 && path[key.size()] == '\\' && StartsWithNoCase(path, key);
}

// Tree order: a key comes right before its own sub-keys.
bool TreeLess(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // A backslash ranks as 1, below every character a name may hold, so a key's sub-keys sort
        // right after it. For "a\z" against "a-b", 1 beats '-' (45) and "a\z" comes first; plain
        // byte order would put '-' before '\' (92) and split the subtree.
        const unsigned char ca = a[i] == '\\' ? 1 : static_cast<unsigned char>(Lower(a[i]));
        const unsigned char cb = b[i] == '\\' ? 1 : static_cast<unsigned char>(Lower(b[i]));
        if (ca != cb) return ca < cb;
    }
    // When one path is a prefix of the other, the shorter comes first, so a parent precedes its
    // children.
    return a.size() < b.size();
}

}  // namespace

RegValue RegValue::String(std::string name, const std::string& text) {
    RegValue v;
    v.name = std::move(name);
    v.type = REG_SZ;
    v.data.assign(text.begin(), text.end());
    return v;
}

RegValue RegValue::Dword(std::string name, uint32_t value) {
    RegValue v;
    v.name = std::move(name);
    v.type = REG_DWORD;
    // Little-endian, as in the file format: 0x12345678 is stored as 78 56 34 12.
    v.data = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return v;
}

RegValue RegValue::Binary(std::string name, std::vector<uint8_t> bytes) {
    RegValue v;
    v.name = std::move(name);
    v.type = REG_BINARY;
    v.data = std::move(bytes);
    return v;
}

// ---------------------------------------------------------------- RegistryData

std::string RegistryData::NormalizeKey(const std::string& path) {
    std::vector<std::string> parts;
    std::string cur;
    // Blanks around a name go, as they do around the whole path: otherwise a path
    // with a part "a " would make a parent that the file writes back as "a".
    for (char c : path + "\\") {
        if (c == '\\') {
            cur = Trim(cur);
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    static const struct {
        const char* shortName;
        const char* longName;
    } kRoots[] = {{"HKLM", "HKEY_LOCAL_MACHINE"}, {"HKCU", "HKEY_CURRENT_USER"}, {"HKCR", "HKEY_CLASSES_ROOT"},
                  {"HKU", "HKEY_USERS"},          {"HKCC", "HKEY_CURRENT_CONFIG"}};
    bool rooted = false;
    if (!parts.empty()) {
        for (const auto& root : kRoots) {
            // A root matches by its short or long name without regard to case, so "hkcu" becomes
            // HKEY_CURRENT_USER.
            if (SameName(parts[0], root.shortName) || SameName(parts[0], root.longName)) {
                parts[0] = root.longName;
                rooted = true;
            }
        }
        // Any other first part starting with HKEY_ is taken as a root and upper-cased in ASCII,
        // e.g. hkey_performance_data becomes HKEY_PERFORMANCE_DATA.
        if (!rooted && StartsWithNoCase(parts[0], "HKEY_")) {
            for (char& c : parts[0]) c = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            rooted = true;
        }
    }
    // A path without a root goes under HKEY_LOCAL_MACHINE. An empty or all-backslash path becomes
    // HKEY_LOCAL_MACHINE itself.
    std::string out = rooted ? std::string() : std::string(kMachineRoot);
    for (const std::string& p : parts) {
        if (!out.empty()) out += '\\';
        out += p;
    }
    return out;
}

std::string RegistryData::KeyPathProblem(const std::string& path) {
    // Control characters are checked on the raw path, before normalizing trims the parts.
    if (const size_t bad = FirstControl(path); bad != std::string::npos)
        return "key names cannot hold control characters (" + ShowControl(path[bad]) + " in \"" +
               Shorten(Printable(path)) + "\")";
    const std::string key = NormalizeKey(path);
    size_t depth = 0;
    size_t start = 0;
    bool root = true;
    for (;;) {
        size_t end = key.find('\\', start);
        if (end == std::string::npos) end = key.size();
        const std::string part = key.substr(start, end - start);
        // The root part is not counted, so HKEY_LOCAL_MACHINE plus 512 names passes and 513 is
        // refused. The length limit applies to every part, the root included.
        if (!root && ++depth > kMaxKeyDepth)
            return "key path deeper than " + std::to_string(kMaxKeyDepth) + " levels (\"" + Shorten(key) + "\")";
        if (CountCharacters(part) > kMaxKeyNameLength)
            return "key name longer than " + std::to_string(kMaxKeyNameLength) + " characters (\"" + Shorten(part) +
                   "\")";
        root = false;
        if (end == key.size()) break;
        start = end + 1;
    }
    return std::string();
}

std::string RegistryData::ValueNameProblem(const std::string& name) {
    if (const size_t bad = FirstControl(name); bad != std::string::npos)
        return "value names cannot hold control characters (" + ShowControl(name[bad]) + " in \"" +
               Shorten(Printable(name)) + "\")";
    if (CountCharacters(name) > kMaxValueNameLength)
        return "value name longer than " + std::to_string(kMaxValueNameLength) + " characters (\"" + Shorten(name) +
               "\")";
    return std::string();
}

bool RegistryData::IsRootKey(const std::string& path) {
    // After normalizing, a root is the only path without a backslash. An empty path normalizes to
    // HKEY_LOCAL_MACHINE, so it counts as a root too.
    return NormalizeKey(path).find('\\') == std::string::npos;
}

size_t RegistryData::KeyIndex(const std::string& normalized) const {
    // Expects an already normalized path; folding makes the lookup ignore case.
    const auto it = m_keyIndex.find(Fold(normalized));
    return it == m_keyIndex.end() ? std::string::npos : it->second;
}

bool RegistryData::TreeOrder::operator()(const std::string& a, const std::string& b) const { return TreeLess(a, b); }

void RegistryData::RebuildKeyIndex() {
    m_keyIndex.clear();
    // The end hint is cheap when keys arrive in tree order and is only a hint otherwise. The
    // parallel per-key vectors are reset to the new size, because positions in m_keys may have
    // moved.
    for (size_t i = 0; i < m_keys.size(); ++i) m_keyIndex.emplace_hint(m_keyIndex.end(), Fold(m_keys[i].path), i);
    m_valueIndex.assign(m_keys.size(), {});
    m_valueIndexValid.assign(m_keys.size(), 0);
    m_keyDead.assign(m_keys.size(), 0);
}

bool RegistryData::DropSubtree(const std::string& normalized) {
    // Roots are refused, so DeleteKey can never empty the tree of its roots.
    if (IsRootKey(normalized)) return false;
    const std::string key = Fold(normalized);
    // In tree order a key's sub-keys follow it directly.
    auto it = m_keyIndex.lower_bound(key);
    if (it == m_keyIndex.end() || it->first != key) return false;
    // The subtree is one contiguous range of the index. Keys are only marked dead here, so
    // positions stored in the index stay valid until Compact.
    while (it != m_keyIndex.end() && (it->first == key || IsBelow(it->first, key))) {
        m_keyDead[it->second] = 1;
        it = m_keyIndex.erase(it);
    }
    ++m_changes;
    return true;
}

void RegistryData::Compact() {
    // Nothing dead means nothing to move, and earlier RegKey pointers stay valid.
    if (std::find(m_keyDead.begin(), m_keyDead.end(), 1) == m_keyDead.end()) return;
    std::vector<RegKey> alive;
    alive.reserve(m_keys.size());
    for (size_t i = 0; i < m_keys.size(); ++i)
        if (!m_keyDead[i]) alive.push_back(std::move(m_keys[i]));
    m_keys = std::move(alive);
    RebuildKeyIndex();
}

size_t RegistryData::ValueIndex(size_t key, const std::string& name) const {
    auto& index = m_valueIndex[key];
    if (!m_valueIndexValid[key]) {
        index.clear();
        const auto& values = m_keys[key].values;
        index.reserve(values.size());
        // emplace keeps the first of two names that fold alike, so a key holding "A" and "a"
        // (possible through a key handed out by FindKey) resolves to the earlier one.
        for (size_t i = 0; i < values.size(); ++i) index.emplace(Fold(values[i].name), i);
        m_valueIndexValid[key] = 1;
    }
    const auto it = index.find(Fold(name));
    return it == index.end() ? std::string::npos : it->second;
}

const RegKey* RegistryData::FindKey(const std::string& path) const {
    const size_t i = KeyIndex(NormalizeKey(path));
    return i == std::string::npos ? nullptr : &m_keys[i];
}

RegKey* RegistryData::FindKey(const std::string& path) {
    const size_t i = KeyIndex(NormalizeKey(path));
    if (i == std::string::npos) return nullptr;
    // The caller may add, remove or rename values through the pointer, so the cached hash is
    // dropped. m_maybeChanged makes a transaction write the file even though Changes() did not
    // move.
    m_valueIndexValid[i] = 0;  // the caller may change its values
    m_maybeChanged = true;
    return &m_keys[i];
}

size_t RegistryData::CreateNormalized(const std::string& key) {
    if (const size_t existing = KeyIndex(key); existing != std::string::npos) return existing;
    // Parents below the root first, so that the tree has no holes.
    size_t pos = key.find('\\');
    while (pos != std::string::npos) {
        const size_t next = key.find('\\', pos + 1);
        if (next == std::string::npos) break;
        const std::string parent = key.substr(0, next);
        if (KeyIndex(parent) == std::string::npos) {
            m_keyIndex.emplace(Fold(parent), m_keys.size());
            // m_keys, m_valueIndex, m_valueIndexValid and m_keyDead must always grow together; the
            // other methods index them by the same position. New keys go at the end of m_keys, so
            // only the index is in tree order.
            m_keys.push_back(RegKey{parent, {}});
            ++m_changes;
            m_valueIndex.emplace_back();
            m_valueIndexValid.push_back(0);
            m_keyDead.push_back(0);
        }
        pos = next;
    }
    m_keyIndex.emplace(Fold(key), m_keys.size());
    m_keys.push_back(RegKey{key, {}});
    ++m_changes;
    m_valueIndex.emplace_back();
    m_valueIndexValid.push_back(0);
    m_keyDead.push_back(0);
    return m_keys.size() - 1;
}

RegKey* RegistryData::CreateKey(const std::string& path) {
    if (!KeyPathProblem(path).empty()) return nullptr;
    const size_t i = CreateNormalized(NormalizeKey(path));
    // An existing key is returned without counting a change, but it is still flagged as maybe
    // changed.
    m_valueIndexValid[i] = 0;
    m_maybeChanged = true;  // the caller may change its values
    return &m_keys[i];
}

bool RegistryData::DeleteKey(const std::string& path) {
    const bool found = DropSubtree(NormalizeKey(path));
    // When something was removed, Compact rebuilds m_keys, so RegKey pointers handed out earlier
    // no longer point into it.
    Compact();
    return found;
}

std::vector<std::string> RegistryData::SubKeys(const std::string& path) const {
    const std::string key = NormalizeKey(path);
    std::vector<std::string> names;
    for (const RegKey* k : KeysInTreeOrder(key)) {
        // Only the children: a grandchild follows its parent, which is listed already.
        if (k->path.size() <= key.size() || k->path.find('\\', key.size() + 1) != std::string::npos) continue;
        names.push_back(k->path.substr(key.size() + 1));
    }
    return names;
}

std::vector<const RegKey*> RegistryData::KeysInTreeOrder(const std::string& path) const {
    std::vector<const RegKey*> keys;
    if (path.empty()) {
        keys.reserve(m_keyIndex.size());
        // An empty path walks the whole index, so roots and all keys come out in tree order, not
        // in m_keys order.
        for (const auto& [folded, i] : m_keyIndex) keys.push_back(&m_keys[i]);
        return keys;
    }
    const std::string top = Fold(NormalizeKey(path));
    // The walk starts at the key's own folded path and stops at the first entry outside its
    // subtree.
    for (auto it = m_keyIndex.lower_bound(top); it != m_keyIndex.end() && (it->first == top || IsBelow(it->first, top));
         ++it)
        keys.push_back(&m_keys[it->second]);
    return keys;
}

const RegValue* RegistryData::FindValue(const std::string& path, const std::string& name) const {
    const size_t key = KeyIndex(NormalizeKey(path));
    if (key == std::string::npos) return nullptr;
    const size_t i = ValueIndex(key, name);
    return i == std::string::npos ? nullptr : &m_keys[key].values[i];
}

void RegistryData::SetValueAt(size_t key, const RegValue& value) {
    RegValue stored = value;
    // Text is kept as UTF-8; a caller that hands over bytes of the old ANSI code
    // page gets them converted once, so that the file stays readable.
    if (stored.type == REG_SZ && !IsUtf8(stored.Text())) {
        const std::string text = Cp1252ToUtf8(stored.Text());
        stored.data.assign(text.begin(), text.end());
    }
    auto& values = m_keys[key].values;
    // Builds the hash if it was dropped. Without this, try_emplace below would run against a stale
    // or empty map.
    ValueIndex(key, std::string());  // makes sure the index is current
    // One lookup that finds the value or makes its place.
    const auto [slot, isNew] = m_valueIndex[key].try_emplace(Fold(stored.name), values.size());
    if (!isNew) {
        const size_t i = slot->second;
        stored.name = values[i].name;  // the name keeps the case it was first written in
        // Storing an identical value counts no change, so Update writes nothing for it.
        if (values[i] == stored) return;
        values[i] = std::move(stored);
        ++m_changes;
        return;
    }
    values.push_back(std::move(stored));
    ++m_changes;
}

bool RegistryData::SetValue(const std::string& path, const RegValue& value) {
    // Both names are checked before anything is created, so a refused value leaves no new key
    // behind.
    if (!ValueNameProblem(value.name).empty() || !KeyPathProblem(path).empty()) return false;
    // Creates the key and any missing parents when they are absent.
    SetValueAt(CreateNormalized(NormalizeKey(path)), value);
    return true;
}

bool RegistryData::DeleteValue(const std::string& path, const std::string& name) {
    const size_t key = KeyIndex(NormalizeKey(path));
    if (key == std::string::npos) return false;
    const size_t i = ValueIndex(key, name);
    if (i == std::string::npos) return false;
    auto& values = m_keys[key].values;
    values.erase(values.begin() + std::ptrdiff_t(i));
    // Erasing shifts the later values down by one, so the hash is rebuilt on the next lookup
    // rather than patched.
    m_valueIndexValid[key] = 0;
    ++m_changes;
    return true;
}

}  // namespace rux
