// Driver description files: one that is taken lists at least one processor
// type, each a non-empty name without surrounding blanks and found on a
// "type" line of the file; one that is refused says where and keeps the list
// the caller had.
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "SetupState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::ScratchFolder() + "/rux510.dvr";
    fuzz::WriteFile(path, data, size);
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::vector<std::string> types = {"kept"};
    std::string error;
    if (!ccs::ReadDriverDescription(path, &types, &error)) {
        FUZZ_CHECK(error.rfind(path + ": ", 0) == 0, "a refused description names no file");
        FUZZ_CHECK(types == std::vector<std::string>{"kept"}, "a refused description changed the list");
        return 0;
    }
    FUZZ_CHECK(!types.empty(), "a description taken without processor types");
    size_t from = 0;
    for (const std::string& type : types) {
        FUZZ_CHECK(!type.empty(), "an empty processor type");
        for (char c : {type.front(), type.back()}) FUZZ_CHECK(c != ' ' && c != '\t' && c != '\r', "a type keeps its blanks");
        // In file order, each after the one before.
        const size_t at = text.find(type, from);
        FUZZ_CHECK(at != std::string::npos, "a type the file does not hold");
        from = at + type.size();
    }
    return 0;
}
