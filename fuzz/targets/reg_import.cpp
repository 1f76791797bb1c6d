// Importing a .reg file into a registry that holds values: a file that is
// refused leaves the registry file byte for byte as it was; one that is taken
// leaves exactly what merging it into the old contents gives.
#include <sys/stat.h>

#include "FuzzSupport.h"
#include "Registry.h"

namespace {

const std::string kBase =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvella\\RUX8002\\RuxFlashUtil]\n"
    "\"BitstreamPath\"=\"/opt/korvella/bitstreams\"\n"
    "\"RUX4xxSafe\"=hex:01\n"
    "\"Count\"=dword:0000000a\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvella\\RuxCfg\\Board0]\n"
    "@=\"default\"\n"
    "\"Blob\"=hex(7):61,00,00,00\n\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::ScratchFolder() + "/registry.reg";
    fuzz::WriteFile(path, reinterpret_cast<const uint8_t*>(kBase.data()), kBase.size());
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    rux::RegistryStore store(path);
    FUZZ_CHECK(store.Writable(), store.ReadOnlyReason().c_str());
    const bool taken = store.Import(bytes);
    const std::string after = fuzz::ReadFile(path);
    if (!taken) {
        FUZZ_CHECK(!store.LastError().empty(), "a refused import says why");
        FUZZ_CHECK(after == kBase, "a refused import changed the registry");
        return 0;
    }
    rux::RegistryData base, expected;
    FUZZ_CHECK(base.Merge(kBase, nullptr) && expected.Merge(kBase, nullptr), "the base registry loads");
    FUZZ_CHECK(expected.Merge(bytes, nullptr), "an import the store took does not merge");
    // A change that changes nothing need not be written at all.
    const bool same = expected.Serialize() == base.Serialize();
    FUZZ_CHECK(after == expected.Serialize() || (same && after == kBase), "the imported registry differs from the merge");
    return 0;
}
