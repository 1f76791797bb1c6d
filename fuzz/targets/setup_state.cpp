// The setup server's state file: a file that loads saves to a file that loads
// to the same drivers and boards, and saving that changes nothing more; a file
// that does not load names its line and leaves the state as it was.
#include <string>

#include "FuzzSupport.h"
#include "SetupState.h"

namespace {

// Compares drivers and boards position by position, so the same records in another order count as
// different; processors are compared by name and type only, and every shared pointer is
// dereferenced, so no entry may be null.
bool SameState(const ccs::SetupState& a, const ccs::SetupState& b) {
    if (a.drivers.size() != b.drivers.size() || a.boards.size() != b.boards.size()) return false;
    for (size_t i = 0; i < a.drivers.size(); ++i) {
        const auto& x = *a.drivers[i];
        const auto& y = *b.drivers[i];
        if (x.name != y.name || x.file != y.file || x.types != y.types) return false;
    }
    for (size_t i = 0; i < a.boards.size(); ++i) {
        const auto& x = *a.boards[i];
        const auto& y = *b.boards[i];
        if (x.name != y.name || x.driverName != y.driverName || x.driverFile != y.driverFile || x.number != y.number ||
            x.configFile != y.configFile || x.configEnabled != y.configEnabled ||
            x.processors.size() != y.processors.size())
            return false;
        for (size_t p = 0; p < x.processors.size(); ++p)
            if (x.processors[p]->name != y.processors[p]->name || x.processors[p]->type != y.processors[p]->type)
                return false;
    }
    return true;
}

// Built afresh on each call, so a refused load can be compared with an untouched copy; its one
// driver, named "kept", shows whether a load cleared, replaced or added to the state.
ccs::SetupState Sentinel() {
    ccs::SetupState state;
    state.drivers.push_back(std::make_shared<ccs::DriverRecord>());
    state.drivers.back()->name = "kept";
    return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::ScratchFolder() + "/ccs-setup.txt";
    const std::string copy = fuzz::ScratchFolder() + "/ccs-setup-copy.txt";
    fuzz::WriteFile(path, data, size);

    ccs::SetupState state = Sentinel();
    std::string error;
    if (!ccs::LoadState(path, &state, &error)) {
        // rfind with position 0 is a prefix test: the message must start with the file's path
        // followed by ": line ".
        FUZZ_CHECK(error.rfind(path + ": line ", 0) == 0, "a refused state file names no line");
        FUZZ_CHECK(SameState(state, Sentinel()), "a refused state file changed the state");
        return 0;
    }
    FUZZ_CHECK(ccs::SaveState(copy, state, &error), "a loaded state cannot be saved");
    const std::string first = fuzz::ReadFile(copy);
    // Loaded into an empty state, so anything found there came from the saved file alone.
    ccs::SetupState again;
    FUZZ_CHECK(ccs::LoadState(copy, &again, &error), ("a saved state does not load: " + error).c_str());
    FUZZ_CHECK(SameState(state, again), "drivers or boards changed through the file");
    // Saving the reloaded state must give the bytes of the first save exactly.
    FUZZ_CHECK(ccs::SaveState(copy, again, &error) && fuzz::ReadFile(copy) == first, "a second save changed the file");
    return 0;
}
