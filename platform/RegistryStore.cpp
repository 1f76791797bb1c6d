// The registry file on disk: where it lives, whether we may write there, and
// every change as one locked transaction that replaces the whole file.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Registry.h"
#include "SafeWrite.h"

namespace rux {

namespace {

std::atomic<RegistryStore::TransactionHook> g_hook{nullptr};

bool MakeDirectories(const std::string& dir) {
    if (dir.empty()) return false;
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::string parent = FolderOf(dir);
    if (parent != dir && !MakeDirectories(parent)) return false;
    return mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

// Writable for us and not marked read-only: a file without any write bit is
// read-only on purpose, even for a superuser whom the permissions do not stop.
bool CanWrite(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    if ((st.st_mode & 0222) == 0) return false;
    return access(path.c_str(), W_OK) == 0;
}

// The home folder of the account running us, from the user database.
std::string AccountHome() {
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return std::string();
    const std::string home = found->pw_dir;
    return home == "/" || home.empty() ? std::string() : home;
}

// Why the registry must not be written in dir ("" when it may): another user
// could swap the files in it under us.
std::string UnsafeFolder(const std::string& dir) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return dir + ": " + std::strerror(errno);
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return dir + " belongs to another user (uid " + std::to_string(st.st_uid) +
               "); the registry is not written there";
    if ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX))
        return dir + " may be changed by any user; the registry is not written there";
    return std::string();
}

// The temporary file of a change: a fresh name that nobody could have planted

bool ReadFile(const std::string& path, std::string& out, bool* missing) {
    *missing = false;
    out.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *missing = errno == ENOENT;
        return *missing;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buffer, size_t(n));
    }
    close(fd);
    return true;
}


}  // namespace

std::string RegistryStore::DefaultPath() {
    if (const char* path = std::getenv("RUX_REGISTRY"); path && *path) return path;
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.config";
    } else {
        // No shared folder under /tmp: whoever made it first would own every
        // user's settings. The account's own home, or no registry at all.
        const std::string account = AccountHome();
        if (account.empty()) return std::string();
        base = account + "/.config";
    }
    return base + "/korvella/registry.reg";
}

RegistryStore::RegistryStore(std::string path) : m_path(path.empty() ? DefaultPath() : std::move(path)) {
    m_writable = false;
    if (m_path.empty()) {
        m_readOnlyReason = "no folder for the registry: set RUX_REGISTRY, XDG_CONFIG_HOME or HOME";
        return;
    }
    const std::string dir = FolderOf(m_path);
    if (!MakeDirectories(dir)) {
        m_readOnlyReason = "cannot create the registry's folder " + dir + ": " + std::strerror(errno);
        return;
    }
    if (std::string why = UnsafeFolder(dir); !why.empty()) {
        m_readOnlyReason = why;
        return;
    }
    struct stat st;
    const bool fileExists = stat(m_path.c_str(), &st) == 0;
    // The new file is renamed into the folder, so the folder must take it too.
    m_writable = CanWrite(dir) && (!fileExists || CanWrite(m_path));
    if (!m_writable) m_readOnlyReason = m_path + ": the registry is read-only";
}

bool RegistryStore::Load(RegistryData* data, std::string* error, bool* parseError) const {
    if (parseError) *parseError = false;
    std::string bytes;
    bool missing = false;
    if (!ReadFile(m_path, bytes, &missing)) {
        if (error) *error = m_path + ": " + std::strerror(errno);
        return false;
    }
    std::string why;
    if (!data->Merge(bytes, &why)) {
        if (error) *error = m_path + ": " + why;
        if (parseError) *parseError = true;
        return false;
    }
    return true;
}

bool RegistryStore::Read(RegistryData* data) const {
    m_lastError.clear();
    return Load(data, &m_lastError);
}

bool RegistryStore::KeyExists(const std::string& key) const {
    RegistryData data;
    Read(&data);
    return data.FindKey(key) != nullptr;
}

std::optional<RegValue> RegistryStore::GetValue(const std::string& key, const std::string& name) const {
    RegistryData data;
    Read(&data);
    if (const RegValue* v = data.FindValue(key, name)) return *v;
    return std::nullopt;
}

std::vector<RegValue> RegistryStore::Values(const std::string& key) const {
    RegistryData data;
    Read(&data);
    const RegKey* k = data.FindKey(key);
    return k ? k->values : std::vector<RegValue>();
}

std::vector<std::string> RegistryStore::SubKeys(const std::string& key) const {
    RegistryData data;
    Read(&data);
    return data.SubKeys(key);
}

std::string RegistryStore::Export(const std::string& key) const {
    RegistryData data;
    Read(&data);
    return data.Serialize(key);
}

bool RegistryStore::Refuse(const std::string& why) {
    m_lastError = why;
    return false;
}

bool RegistryStore::CreateKey(const std::string& key) {
    if (std::string why = RegistryData::KeyPathProblem(key); !why.empty()) return Refuse(why);
    // Opening an existing key must not cost a rewrite of the file.
    if (m_writable && KeyExists(key)) return true;
    return Update([&](RegistryData& d) { return d.CreateKey(key) != nullptr; });
}

bool RegistryStore::SetValue(const std::string& key, const RegValue& value) {
    if (std::string why = RegistryData::KeyPathProblem(key); !why.empty()) return Refuse(why);
    if (std::string why = RegistryData::ValueNameProblem(value.name); !why.empty()) return Refuse(why);
    return Update([&](RegistryData& d) { return d.SetValue(key, value); });
}

bool RegistryStore::DeleteValue(const std::string& key, const std::string& name) {
    bool found = false;
    const bool ok = Update([&](RegistryData& d) {
        found = d.DeleteValue(key, name);
        return found;
    });
    if (!ok && !found && m_lastError.empty()) m_lastError = "no value \"" + name + "\" in " + key;
    return ok;
}

bool RegistryStore::DeleteKey(const std::string& key) {
    if (RegistryData::IsRootKey(key))
        return Refuse("a root key cannot be deleted: " + RegistryData::NormalizeKey(key));
    bool found = false;
    const bool ok = Update([&](RegistryData& d) {
        found = d.DeleteKey(key);
        return found;
    });
    if (!ok && !found && m_lastError.empty()) m_lastError = "no key " + RegistryData::NormalizeKey(key);
    return ok;
}

bool RegistryStore::Import(const std::string& bytes) {
    // Read as a registry file these would import nothing, or a value with its
    // end cut off, and still report success.
    if (std::string why = RegistryData::ImportProblem(bytes); !why.empty()) return Refuse(why);
    // A file with a bad line abandons the transaction, so it changes nothing.
    std::string why;
    bool parsed = true;
    const bool ok = Update([&](RegistryData& d) { return parsed = d.Merge(bytes, &why); });
    if (!parsed) m_lastError = why;
    return ok;
}

void RegistryStore::SetTransactionHook(TransactionHook hook) { g_hook.store(hook); }

bool RegistryStore::Update(const std::function<bool(RegistryData&)>& change) {
    m_lastError.clear();
    if (!m_writable) return Refuse(m_readOnlyReason);
    const std::string lockPath = m_path + ".lock";
    // A link planted in place of the lock file would have us create or open a
    // file of the planter's choosing.
    const int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (lockFd < 0) {
        if (errno == ELOOP) return Refuse(lockPath + ": is a symbolic link; the registry does not follow it");
        return Refuse(lockPath + ": " + std::strerror(errno));
    }
    while (flock(lockFd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            m_lastError = lockPath + ": " + std::strerror(errno);
            close(lockFd);
            return false;
        }
    }
    // Closing the lock file releases the lock, also when this process dies.
    struct LockGuard {
        int fd;
        ~LockGuard() { close(fd); }
    } guard{lockFd};

    RegistryData data;
    std::string why;
    bool parseError = false;
    if (!Load(&data, &why, &parseError)) {
        if (parseError) why += " (fix that line first; changing the file now would lose it)";
        return Refuse(why);
    }
    const uint64_t changesBefore = data.Changes();
    if (!change(data)) return false;
    if (data.Changes() == changesBefore && !data.MaybeChanged()) return true;  // nothing to write, nothing to risk
    const std::string text = data.Serialize();

    // Only the holder of the lock writes a temporary, so while we hold it every
    // one left in the folder is stale.
    RemoveStaleTemporaries(m_path);
    SafeWriter writer(m_path);
    if (!writer.Open() || !writer.Write(text) || !writer.Sync()) return Refuse(writer.Error());
    if (TransactionHook hook = g_hook.load()) hook("temporary-written");
    if (!writer.Commit()) return Refuse(writer.Error());
    return true;
}

}  // namespace rux