// Module descriptions read from text files, one per module type (*.tim, INI
// text). The [Module] section holds the keys; numbered sections such as
// [Memory0], [Memory1] are the records of that kind.
#include "RuxTimInfo.h"

#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FixedText.h"
#include "RuxBuildInfo.h"
#include "IniReader.h"

namespace fs = std::filesystem;
using rux::sim::Lower;

namespace {

constexpr int kVersion = 0x0100;
constexpr const char* kModuleSection = "Module";
// Keys whose values callers read as numbers: a file that spells one wrongly is
// refused as a whole, with its line, rather than failing later in a caller.
const char* const kIntegerKeys[] = {"TimType", "Flash_Addr", "Flash_Offset", "Bit_Offset", "Flash_SecSize",
                                    "ResetDelay"};

// Decimal (optionally negative) or 0x hex, into 32 bits.
bool ParseInt(const std::string& text, int* value) {
    // Accepts one optional '-', then "0x" or "0X" for hex, then digits up to the end of the text.
    // The isxdigit test refuses empty text, spaces and a '+', all of which strtoull alone would
    // let through. Example "-0x10": the sign and prefix are skipped, strtoull gives 16, and the
    // negation below turns it into -16.
    const char* p = text.c_str();
    bool negative = *p == '-';
    if (negative) ++p;
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        base = 16;
    }
    if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    // strtoull sets errno only when it overflows, so a stale value left by an earlier call must be
    // cleared first.
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(p, &end, base);
    if (errno != 0 || *end != '\0') return false;
    // Negative values may reach 0x80000000 (INT_MIN), while positive ones may use all 32 bits. A
    // value such as 0xFFFFFFFF is kept as the same bit pattern, which GetRecord casts back to
    // uint32_t.
    if (negative ? v > 0x80000000ull : v > 0xFFFFFFFFull) return false;
    uint32_t u = static_cast<uint32_t>(v);
    // Negating in unsigned arithmetic keeps 0x80000000 from overflowing a signed int.
    if (negative) u = ~u + 1;
    *value = static_cast<int>(u);
    return true;
}

struct Value {
    std::string text;
    int line = 0;
};
using Section = std::map<std::string, Value>;  // keys lower-cased

// Strings this returns point into the module itself, which TimInfo owns until it is deleted.
class Module final : public IFTimModule {
public:
    int GetIndex() override { return m_index; }
    const char* GetName() override { return m_name.c_str(); }
    const char* GetFileName() override { return m_file.c_str(); }

    // Returns 0 after filling record from section n of that kind. It returns 1 for a null
    // argument, a negative n, an unknown kind or an n past the last record. ReadModule already
    // refused records with a missing or non-numeric Start or Length, and a missing Flags reads as
    // 0.
    int GetRecord(const char* name, TIMRec* record, int n) override {
        if (!name || !record || n < 0) return 1;
        auto kind = m_records.find(Lower(name));
        if (kind == m_records.end() || static_cast<size_t>(n) >= kind->second.size()) return 1;
        const Section& s = kind->second[static_cast<size_t>(n)];
        record->nStart = static_cast<uint32_t>(IntOf(s, "start"));
        record->nLength = static_cast<uint32_t>(IntOf(s, "length"));
        record->nFlags = s.count("flags") ? static_cast<uint32_t>(IntOf(s, "flags")) : 0;
        rux::CopyFixedText(record->szName, TextOf(s, "name").c_str());
        rux::CopyFixedText(record->szType, TextOf(s, "type").c_str());
        rux::CopyFixedText(record->szComment, TextOf(s, "comment").c_str());
        return 0;
    }

    // The second argument is ignored. Keys in kIntegerKeys were checked at load, so only other
    // keys can reach the "not a number" throw.
    int GetInt(const char* key, int) override {
        if (!key) throw except_int_not_found();
        auto it = m_keys.find(Lower(key));
        if (it == m_keys.end()) throw except_int_not_found();
        int v = 0;
        if (!ParseInt(it->second.text, &v)) throw Error(it->second.line, std::string("'") + key + "' is not a number");
        return v;
    }

    // A null or missing key reads as an empty string.
    const char* GetString(const char* key, int) override {
        if (!key) return "";
        auto it = m_keys.find(Lower(key));
        return it == m_keys.end() ? "" : it->second.text.c_str();
    }

    int HasKey(const char* key) override { return key && m_keys.count(Lower(key)) ? 1 : 0; }

    // Builds a message like "name.tim:12: reason", using the file name without its folder.
    TimExc Error(int line, const std::string& reason) const {
        return TimExc((fs::path(m_file).filename().string() + ":" + std::to_string(line) + ": " + reason).c_str());
    }

    int IntOf(const Section& s, const char* key) const {
        int v = 0;
        auto it = s.find(key);
        if (it == s.end() || !ParseInt(it->second.text, &v)) return 0;
        return v;
    }
    static std::string TextOf(const Section& s, const char* key) {
        auto it = s.find(key);
        return it == s.end() ? std::string() : it->second.text;
    }

    // Set by Load when the module is accepted, so GetModule(m_index) returns this module.
    int m_index = 0;
    std::string m_name;
    std::string m_file;
    int m_type = 0;
    Section m_keys;
    // A record's position in the vector equals its number, because ReadModule accepts only records
    // numbered 0, 1, 2 ... without gaps.
    std::map<std::string, std::vector<Section>> m_records;  // kind (lower-cased) -> by number
};

// What one file holds while it is read.
struct FileParse {
    std::string file;        // name shown in errors
    rux::sim::IniReader* reader;  // counts lines, keeps the first problem
    Section module;
    bool sawModule = false;
    // kind -> number -> (section, line of its first key)
    std::map<std::string, std::map<int, std::pair<Section, int>>> records;
    std::map<std::string, std::string> kindNames;  // lower-cased kind -> as spelled
};

int Fail(FileParse* p, const std::string& reason) { return p->reader->Fail(reason); }

// Called once per key. Keys are lower-cased and sections are not, and each value keeps the line
// the reader is on. Returning 1 lets parsing go on.
int Handle(void* user, const char* section, const char* name, const char* value) {
    auto* p = static_cast<FileParse*>(user);
    std::string sec = section ? section : "";
    std::string key = Lower(name ? name : "");
    Value v{value ? value : "", p->reader->Line()};
    if (sec.empty()) return Fail(p, "'" + key + "' lies outside a section");
    if (strcasecmp(sec.c_str(), kModuleSection) == 0) {
        p->sawModule = true;
        // Because keys are lower-cased first, "Name" and "NAME" in one section count as the same
        // key, and the second is refused.
        if (!p->module.emplace(key, v).second) return Fail(p, "'" + key + "' appears twice");
        return 1;
    }
    // A record section: a kind followed by its number, as in Memory0.
    size_t digits = sec.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(sec[digits - 1]))) --digits;
    if (digits == 0 || digits == sec.size() || sec.size() - digits > 4)
        return Fail(p, "section [" + sec + "] is neither [Module] nor a numbered record");
    std::string kind = sec.substr(0, digits);
    // Leading zeros are allowed, so [Memory07] and [Memory7] fill the same record, and a key
    // repeated across them fails.
    int number = std::atoi(sec.c_str() + digits);
    p->kindNames.emplace(Lower(kind), kind);
    auto& rec = p->records[Lower(kind)][number];
    if (rec.second == 0) rec.second = p->reader->Line();
    if (!rec.first.emplace(key, v).second) return Fail(p, "'" + key + "' appears twice in [" + sec + "]");
    return 1;
}

// Reads one description; throws TimExc naming the file and line.
std::unique_ptr<Module> ReadModule(const fs::path& path) {
    auto m = std::make_unique<Module>();
    m->m_file = path.string();
    rux::sim::IniReader reader(path);
    FileParse p;
    p.file = path.filename().string();
    p.reader = &reader;
    auto fail = [&](int line, const std::string& reason) { return m->Error(line, reason); };
    // Throws with the line the reader recorded for its first problem, including any reason Handle
    // gave.
    if (!reader.Parse(Handle, &p)) throw fail(reader.ErrorLine(), reader.Error());
    if (!p.sawModule) throw fail(reader.Line(), "has no [Module] section");

    m->m_keys = std::move(p.module);
    // Only keys that are present are checked here; TimType, the one key that must exist, is
    // demanded next.
    for (const char* key : kIntegerKeys) {
        auto it = m->m_keys.find(Lower(key));
        int v = 0;
        if (it != m->m_keys.end() && !ParseInt(it->second.text, &v))
            throw fail(it->second.line, std::string("'") + key + "' is not a number: '" + it->second.text + "'");
    }
    auto type = m->m_keys.find("timtype");
    if (type == m->m_keys.end()) throw fail(reader.Line(), "has no 'TimType'");
    ParseInt(type->second.text, &m->m_type);
    auto name = m->m_keys.find("name");
    // A missing or empty Name falls back to the file's stem, so dsp.tim without a Name is known as
    // "dsp".
    m->m_name = name != m->m_keys.end() && !name->second.text.empty() ? name->second.text : path.stem().string();

    // Example: [Memory0] followed by [Memory2] throws "[Memory2] follows no [Memory1]", pointing
    // at the first key of [Memory2].
    for (auto& [kind, byNumber] : p.records) {
        std::vector<Section> list;
        // Callers walk records 0, 1, 2 ... until one is missing, so a gap would hide the rest.
        int expected = 0;
        for (auto& [number, rec] : byNumber) {
            const std::string sec = p.kindNames[kind] + std::to_string(number);
            if (number != expected)
                throw fail(rec.second, "[" + sec + "] follows no [" + p.kindNames[kind] + std::to_string(expected) + "]");
            // Start and Length must exist and Flags may be missing, but any of the three that is
            // present must parse.
            for (const char* key : {"start", "length", "flags"}) {
                auto it = rec.first.find(key);
                int v = 0;
                if (it == rec.first.end()) {
                    if (std::strcmp(key, "flags") == 0) continue;
                    throw fail(rec.second, "[" + sec + "] has no '" + (key[0] == 's' ? "Start" : "Length") + "'");
                }
                if (!ParseInt(it->second.text, &v))
                    throw fail(it->second.line, "'" + it->second.text + "' is not a number");
            }
            list.push_back(std::move(rec.first));
            ++expected;
        }
        m->m_records[kind] = std::move(list);
    }
    return m;
}

// The folder with the shipped descriptions: beside an installed library, else the source tree.
fs::path DefaultPath() {
    // dladdr on this function's own address finds the file of the library or program holding this
    // code. The folder derived from it is used only if it exists; otherwise RUX_TIM_DEFAULT_PATH
    // is used without a check.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&DefaultPath), &info) && info.dli_fname) {
        std::error_code ec;
        fs::path installed = fs::path(info.dli_fname).parent_path() / RUX_LIB_TO_DATA / "tim";
        if (fs::is_directory(installed, ec)) return installed;
    }
    return fs::path(RUX_TIM_DEFAULT_PATH);
}

class TimInfo final : public IFTimInfo {
public:
    // A non-empty RUX_TIM_PATH replaces the default folder. A broken file does not make the
    // constructor throw; Broken records it instead.
    TimInfo() {
        const char* env = std::getenv("RUX_TIM_PATH");
        m_path = env && *env ? fs::path(env) : DefaultPath();
        Load();
    }

    int GetVersion() override { return kVersion; }
    const char* GetPath() override { return m_pathText.c_str(); }
    int GetModuleCount() override { return static_cast<int>(m_modules.size()); }

    // Names compare without regard to case. When no loaded module matches but a broken description
    // was recorded under that name, its message is thrown.
    IFTimModule* GetModuleByName(const char* name) override {
        if (!name) return nullptr;
        for (auto& m : m_modules)
            if (strcasecmp(m->m_name.c_str(), name) == 0) return m.get();
        auto bad = m_broken.find(Lower(name));
        if (bad != m_broken.end()) throw TimExc(bad->second.c_str());
        return nullptr;
    }

    IFTimModule* GetModule(int index) override {
        if (index < 0 || static_cast<size_t>(index) >= m_modules.size()) return nullptr;
        return m_modules[static_cast<size_t>(index)].get();
    }

    const char* GetLoadError() override { return m_loadError.c_str(); }

    const char* GetTypeName(int type) override {
        IFTimModule* m = GetModuleByType(type);
        return m ? m->GetName() : "Unknown";
    }

    // Load refuses a TimType that is already taken, so at most one module matches.
    IFTimModule* GetModuleByType(int type) override {
        for (auto& m : m_modules)
            if (m->m_type == type) return m.get();
        return nullptr;
    }

private:
    // A folder that cannot be listed is reported under an empty name, so GetModuleByName never
    // throws for it. Files must end in exactly ".tim", compared case-sensitively.
    void Load() {
        m_pathText = m_path.string();
        std::error_code ec;
        std::vector<fs::path> files;
        for (fs::directory_iterator it(m_path, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".tim") files.push_back(it->path());
        if (ec) Broken("", m_pathText + ": " + ec.message());
        // Directory order is arbitrary; indexes must not change between runs.
        std::sort(files.begin(), files.end());
        std::set<int> types;
        for (const fs::path& f : files) {
            std::unique_ptr<Module> m;
            try {
                m = ReadModule(f);
            } catch (TimExc& e) {
                // Recorded under the file's stem, so asking for that name throws this message.
                Broken(f.stem().string(), e.GetErrorText());
                continue;
            }
            // Only the modules read so far: a broken file of that name must not stop the reading.
            if (std::any_of(m_modules.begin(), m_modules.end(),
                            [&](const auto& other) { return strcasecmp(other->m_name.c_str(), m->m_name.c_str()) == 0; })) {
                // Recorded under an empty name, so asking for the name still finds the first
                // module instead of throwing.
                Broken("", m->Error(m->m_keys["name"].line, "module " + m->m_name + " is described twice").m_szText);
                continue;
            }
            if (!types.insert(m->m_type).second) {
                // No accepted module has this name, so asking for it throws this message.
                Broken(m->m_name, m->Error(m->m_keys["timtype"].line,
                                           "TimType " + std::to_string(m->m_type) + " is taken by another module")
                                      .m_szText);
                continue;
            }
            // Indexes count only accepted modules, so files that were skipped leave no gaps.
            m->m_index = static_cast<int>(m_modules.size());
            m_modules.push_back(std::move(m));
        }
    }

    // A broken description is left out of the list, said once on standard error,
    // and raised again when someone asks for that module by name.
    void Broken(const std::string& name, const std::string& text) {
        // Later messages still reach standard error. With a name they also enter m_broken, where
        // emplace keeps the first text for each lower-cased name.
        std::fprintf(stderr, "RuxTimInfo: %s\n", text.c_str());
        if (m_loadError.empty()) m_loadError = text;
        if (!name.empty()) m_broken.emplace(Lower(name), text);
    }

    fs::path m_path;
    std::string m_pathText;
    std::string m_loadError;
    std::vector<std::unique_ptr<Module>> m_modules;
    std::map<std::string, std::string> m_broken;
};

}  // namespace

// The argument is ignored. Only std::bad_alloc becomes nullptr; any other exception leaves this
// function.
RUX_EXTERN_C IFTimInfo* RuxTimInfoOpen(int) {
    try {
        return new TimInfo();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

RUX_EXTERN_C void RuxTimInfoClose(IFTimInfo* info) { delete info; }

RUX_EXTERN_C void* RuxModLibOpen(const char*) { return nullptr; }
RUX_EXTERN_C void RuxModLibClose(void*) {}
