// The registry file: whatever loads holds only names the file can carry, and
// writes back into a file that loads to the same keys and values, unchanged by
// a second round.
#include "FuzzSupport.h"
#include "Registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    rux::RegistryData first;
    std::string why;
    if (!first.Merge(bytes, &why)) FUZZ_CHECK(!why.empty(), "a failed load says why");

    // Reads go on past a bad line, so even a partial load must write back whole.
    for (const rux::RegKey& key : first.Keys()) {
        FUZZ_CHECK(rux::RegistryData::KeyPathProblem(key.path).empty(), "a loaded key path breaks the limits");
        for (const rux::RegValue& value : key.values)
            FUZZ_CHECK(rux::RegistryData::ValueNameProblem(value.name).empty(), "a loaded value name breaks the limits");
    }
    const std::string text = first.Serialize();
    rux::RegistryData second;
    FUZZ_CHECK(second.Merge(text, &why), ("the written file does not load: " + why).c_str());
    FUZZ_CHECK(second.Keys().size() == first.Keys().size(), "keys lost or gained through the file");
    for (const rux::RegKey& key : first.Keys()) {
        const rux::RegKey* back = second.FindKey(key.path);
        FUZZ_CHECK(back != nullptr, "a key lost through the file");
        FUZZ_CHECK(back->path == key.path, "a key renamed through the file");
        FUZZ_CHECK(back->values == key.values, "values changed through the file");
    }
    FUZZ_CHECK(second.Serialize() == text, "a second round changed the file");
    return 0;
}
