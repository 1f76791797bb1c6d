// ruxcfg: sees and changes the board configuration store, saves and restores it as
// a stack file, and writes the Code Composer Studio setup from it.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "InstallLayout.h"
#include "Listing.h"
#include "Registry.h"
#include "RuxCfgLoad.h"
#include "RuxExc.h"
#include "SetupState.h"

namespace {

const char* const kUsage =
    "Usage:\n"
    "  ruxcfg list [--json]                     stored boards, their modules and processors\n"
    "  ruxcfg save FILE                         save the stored boards to a stack file\n"
    "  ruxcfg restore FILE                      replace the stored boards by a stack file's\n"
    "  ruxcfg set-count N                       number of boards\n"
    "  ruxcfg board B [--name TEXT] [--type N] [--master M|none]\n"
    "  ruxcfg add-tim B MODULE [--processors N] append a module (and its processors) to board B\n"
    "  ruxcfg processor B P [--name TEXT] [--driver FILE] [--internal TEXT] [--type TYPE]\n"
    "  ruxcfg clear-board B [--full]            no modules or processors; --full also drops\n"
    "                                           the name, the JTAG master and processor names\n"
    "  ruxcfg clear [--full]                    clear-board for every board; --full leaves none\n"
    "  ruxcfg setup write                       write the Code Composer Studio setup and the\n"
    "                                           Wizard files (in TI_DIR's last folder)\n"
    "  ruxcfg setup check                       exit 0 when the setup matches the store, 1 when not\n"
    "  ruxcfg setup show [--json]               the setup server's saved configuration\n"
    "\n"
    "Sees and changes the board configuration store, saves and restores it as a\n"
    "stack file, and writes the Code Composer Studio setup from it.\n"
    "\n"
    "Numbers are decimal or 0x hex. The store lives in the registry file (RUX_REGISTRY);\n"
    "the setup server keeps its configuration in RUX_CCS_SETUP (default\n"
    "~/.config/korvella/ccs-setup.txt); drivers are found in TI_DIR's folders (separated\n"
    "by ';'), ./SpecialCCSDrivers and $Korvella/Wizard/SpecialCCSDrivers.\n"
    "\n"
    "Exit status: 0 done, 1 failed (or the setup differs), 2 wrong usage.\n";

// kFailed covers both errors and a setup check that differs. kUsageError comes only from a
// UsageError caught in main.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;

// main turns this into exit status 2 plus a hint to run --help. Failure below gives status 1.
struct UsageError {
    std::string text;
};
struct Failure {
    std::string text;
};

// Positional words and --options; `valued` names the options that take a value.
struct Arguments {
    std::vector<std::string> words;
    std::map<std::string, std::string> options;

    // An argument longer than two characters that starts with -- is an option. Anything else,
    // including a bare -- or -x, is a word. An option takes its value after '=', or from the next
    // argument when its name is in valued; any other option gets an empty value. For example,
    // --name=A and --name A both store name=A, and a repeated option keeps the last value.
    Arguments(int argc, char** argv, const std::vector<std::string>& valued) {
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
                std::string name = a.substr(2), value;
                if (const size_t eq = name.find('='); eq != std::string::npos) {
                    value = name.substr(eq + 1);
                    name.resize(eq);
                } else if (std::find(valued.begin(), valued.end(), name) != valued.end()) {
                    if (i + 1 >= argc) throw UsageError{"--" + name + " needs a value"};
                    value = argv[++i];
                }
                options[name] = value;
            } else {
                words.push_back(a);
            }
        }
    }
    bool Has(const std::string& name) const { return options.count(name) != 0; }
    std::optional<std::string> Value(const std::string& name) const {
        auto it = options.find(name);
        return it == options.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    // Exactly wordCount words are required, counting the command word. Run guarantees words[0]
    // exists.
    void Allow(const std::vector<std::string>& names, size_t wordCount) const {
        for (const auto& [name, value] : options)
            if (std::find(names.begin(), names.end(), name) == names.end())
                throw UsageError{"unknown option --" + name + " for " + words[0]};
        if (words.size() != wordCount) throw UsageError{"wrong number of arguments for " + words[0]};
    }
};

// Base 0 reads a 0x prefix as hex, so "0x10" gives 16. errno is cleared so that ERANGE, the only
// sign of an out-of-range value, can be seen. An empty text leaves end on its terminator and would
// pass as 0 without the empty check. "12a" fails the end check.
int64_t Number(const std::string& text, const char* what, int64_t low, int64_t high) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || errno != 0 || v < low || v > high)
        throw UsageError{"invalid " + std::string(what) + " '" + text + "'"};
    return v;
}

// A change needs a registry that takes it: the store itself reports none of its write failures.
void RequireWritableRegistry() {
    rux::RegistryStore registry;
    // Callers run this before touching cfg, so an unwritable registry stops the command before
    // anything is attempted.
    if (!registry.Writable()) throw Failure{"the registry " + registry.Path() + " cannot be written"};
}

// With 3 boards, "2" is accepted and "3" throws a Failure (exit 1). Text that is not a number
// fails earlier, as a UsageError (exit 2).
uint32_t Board(IFCfg& cfg, const std::string& text) {
    const auto b = static_cast<uint32_t>(Number(text, "board index", 0, UINT32_MAX));
    uint32_t count = 0;
    cfg.GetBoardCount(&count);
    if (b >= count) throw Failure{"no board " + text + " (the store has " + std::to_string(count) + ")"};
    return b;
}

uint32_t ProcessorIndex(IFCfg& cfg, uint32_t board, const std::string& text) {
    const auto p = static_cast<uint32_t>(Number(text, "processor index", 0, UINT32_MAX));
    uint32_t count = 0;
    cfg.GetProcCount(board, &count);
    if (p >= count)
        throw Failure{"board " + std::to_string(board) + " has no processor " + text + " (it has " + std::to_string(count) + ")"};
    return p;
}

// The setup names a board by its name: blanks around it would not survive there.
void CheckBoardName(const std::string& name) {
    // An empty name and blanks inside a name both pass. Only a leading or trailing blank is
    // rejected.
    if (!name.empty() && (std::isspace(static_cast<unsigned char>(name.front())) ||
                          std::isspace(static_cast<unsigned char>(name.back()))))
        throw UsageError{"board name '" + name + "' starts or ends with a blank"};
}

// A board's JTAG chain leads to a board without a master: a board that would be
// its own master, directly or through others, has no place in the setup.
void CheckMasterChain(IFCfg& cfg, uint32_t board, int32_t master) {
    // Walks the master links, starting at the proposed master, and fails if it reaches board.
    // Example: board 0 has master 1 and board 1 has master 2. Setting board 2's master to 0 visits
    // 0, then 1, then 2, and throws. The walk ends at -1, at an index past the count, or after
    // count+1 steps, so a cycle elsewhere cannot loop forever.
    uint32_t count = 0;
    cfg.GetBoardCount(&count);
    int32_t at = master;
    for (uint32_t steps = 0; at >= 0 && steps <= count; ++steps) {
        if (static_cast<uint32_t>(at) == board) {
            throw Failure{"board " + std::to_string(board) + " cannot have board " + std::to_string(master) +
                          " as its JTAG master: " +
                          (master == static_cast<int32_t>(board) ? std::string("a board is not its own master")
                                                                  : std::string("the masters would form a cycle"))};
        }
        if (static_cast<uint32_t>(at) >= count) break;
        at = cfg.GetMaster(static_cast<uint32_t>(at));
    }
}

// "CCS setup error" says only that the server failed; its state file is the usual reason.
std::string SetupFailure(const RUXExc& e) {
    // The code is shown in uppercase hex: an nError of 1234 reads "(0x4D2)".
    std::string text = std::string(e.szMessage) + " (0x" + [&] {
        char code[16];
        std::snprintf(code, sizeof code, "%X", e.nError);
        return std::string(code);
    }() + ")";
    ccs::SetupState state;
    std::string why;
    // The state file is loaded again only for this one code. Its reason is added only when that
    // load fails.
    if (e.nError == 0x70004 && !ccs::LoadState(ccs::StateFilePath(), &state, &why)) text += ": " + why;
    return text;
}

// show only reads the state file. write and check open the setup through CRuxCfgLoad and close it
// on both the normal and the RUXExc path.
int SetupCommand(const Arguments& a) {
    if (a.words.size() < 2) throw UsageError{"setup needs write, check or show"};
    const std::string& what = a.words[1];
    if (what == "show") {
        a.Allow({"json"}, 2);
        ccs::SetupState state;
        std::string why;
        if (!ccs::LoadState(ccs::StateFilePath(), &state, &why)) throw Failure{why};
        std::cout << (a.Has("json") ? ruxcfg::SetupJson(state) : ruxcfg::SetupText(state));
        return kOk;
    }
    if (what != "write" && what != "check") throw UsageError{"unknown setup command '" + what + "'"};
    a.Allow({}, 2);
    if (what == "write") RequireWritableRegistry();
    CRuxCfgLoad lib;
    IFCfgCCS* setup = nullptr;
    try {
        setup = lib.RuxCfgCCSOpen(nullptr, 0);
        int result = kOk;
        if (what == "write") {
            setup->WriteSetup();
            std::cout << "Setup written to " << ccs::StateFilePath() << "\n";
        } else if (setup->CheckSetup()) {
            std::cout << "The setup matches the stored boards.\n";
        } else {
            std::cout << "The setup differs from the stored boards.\n";
            // A differing setup prints its line and returns 1, which lets scripts use setup check
            // as a test.
            result = kFailed;
        }
        lib.RuxCfgCCSClose(setup);
        return result;
    } catch (const RUXExc& e) {
        if (setup) lib.RuxCfgCCSClose(setup);
        throw Failure{SetupFailure(e)};
    }
}

// cfg is opened and closed by Run. list and save only read it, and restore and every later command
// change it.
int StoreCommand(const Arguments& a, IFCfg& cfg) {
    const std::string& command = a.words[0];
    if (command == "list") {
        a.Allow({"json"}, 1);
        const auto boards = ruxcfg::ReadBoards(cfg);
        std::cout << (a.Has("json") ? ruxcfg::BoardsJson(boards) : ruxcfg::BoardsText(boards));
        return kOk;
    }
    if (command == "save") {
        a.Allow({}, 2);
        try {
            cfg.SaveStack(a.words[1].c_str());
        } catch (const CStackException& e) {
            throw Failure{a.words[1] + ": " + e.GetMessage()};
        }
        return kOk;
    }
    if (command == "restore") {
        a.Allow({}, 2);
        RequireWritableRegistry();
        try {
            cfg.LoadStack(a.words[1].c_str());
        } catch (const CStackException& e) {
            throw Failure{a.words[1] + ": " + e.GetMessage() + " (the stored boards are unchanged)"};
        }
        return kOk;
    }
    // Every remaining command writes, so the registry is checked once here, before their arguments
    // are parsed.
    RequireWritableRegistry();
    if (command == "set-count") {
        a.Allow({}, 2);
        cfg.SetBoardCount(static_cast<uint32_t>(Number(a.words[1], "board count", 0, 4096)));
    } else if (command == "board") {
        a.Allow({"name", "type", "master"}, 2);
        // The whole command line is checked before anything is written.
        const uint32_t b = Board(cfg, a.words[1]);
        const auto name = a.Value("name");
        if (name) CheckBoardName(*name);
        std::optional<int32_t> type;
        if (auto text = a.Value("type")) type = static_cast<int32_t>(Number(*text, "board type", INT32_MIN, INT32_MAX));
        std::optional<int32_t> master;
        if (auto text = a.Value("master")) {
            // "none" becomes -1, which CheckMasterChain passes without a walk. All checks run
            // before any setter, so a rejected master leaves the name and type unchanged too.
            master = *text == "none" ? -1 : static_cast<int32_t>(Board(cfg, *text));
            CheckMasterChain(cfg, b, *master);
        }
        if (name) cfg.SetBoardName(b, name->c_str());
        if (type) cfg.SetBoardType(b, *type);
        if (master) cfg.SetMaster(b, *master);
    } else if (command == "add-tim") {
        a.Allow({"processors"}, 3);
        const uint32_t b = Board(cfg, a.words[1]);
        // Without --processors, the module gets 0 processors. At most 256 are allowed.
        const auto n = static_cast<uint32_t>(Number(a.Value("processors").value_or("0"), "processor count", 0, 256));
        cfg.AddTim(b, a.words[2].c_str(), n);
    } else if (command == "processor") {
        a.Allow({"name", "driver", "internal", "type"}, 3);
        const uint32_t b = Board(cfg, a.words[1]);
        const uint32_t p = ProcessorIndex(cfg, b, a.words[2]);
        // Only the indices are checked. The values go through as text.
        if (auto v = a.Value("name")) cfg.SetProcName(b, p, v->c_str());
        if (auto v = a.Value("driver")) cfg.SetProcCcsDriver(b, p, v->c_str());
        if (auto v = a.Value("internal")) cfg.SetProcCcsInternal(b, p, v->c_str());
        if (auto v = a.Value("type")) cfg.SetProcCcsType(b, p, v->c_str());
    } else if (command == "clear-board") {
        a.Allow({"full"}, 2);
        cfg.ClearBoard(Board(cfg, a.words[1]), a.Has("full"));
    } else if (command == "clear") {
        a.Allow({"full"}, 1);
        cfg.ClearAll(a.Has("full"));
    } else {
        throw UsageError{"unknown command '" + command + "'"};
    }
    return kOk;
}

int Run(int argc, char** argv) {
    // The valued list covers all commands, so --name VALUE is read as a pair even where Allow
    // later rejects --name.
    const Arguments a(argc, argv, {"name", "type", "master", "processors", "driver", "internal"});
    // --help and --version are checked before the command, so they work in any position.
    if (a.Has("help")) {
        std::cout << kUsage;
        return kOk;
    }
    if (a.Has("version")) {
        std::cout << rux::VersionText("ruxcfg") << "\n";
        return kOk;
    }
    if (a.words.empty()) throw UsageError{"no command given"};
    if (a.words[0] == "setup") return SetupCommand(a);

    CRuxCfgLoad lib;
    IFCfg* cfg = lib.RuxCfgOpen();
    if (!cfg) throw Failure{"the board configuration store could not be opened"};
    // The catch-all closes the store and rethrows, so main still sees the original exception type.
    try {
        const int result = StoreCommand(a, *cfg);
        lib.RuxCfgClose(cfg);
        return result;
    } catch (...) {
        lib.RuxCfgClose(cfg);
        throw;
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // Only UsageError yields exit status 2. Every other caught type falls through to kFailed.
        return Run(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << "ruxcfg: " << e.text << "\nTry 'ruxcfg --help'.\n";
        return kUsageError;
    } catch (const Failure& e) {
        std::cerr << "ruxcfg: " << e.text << "\n";
    } catch (const CStackException& e) {
        std::cerr << "ruxcfg: " << e.GetMessage() << "\n";
    } catch (const RUXExc& e) {
        std::cerr << "ruxcfg: " << e.szMessage << "\n";
    } catch (const std::exception& e) {
        std::cerr << "ruxcfg: " << e.what() << "\n";
    }
    return kFailed;
}
